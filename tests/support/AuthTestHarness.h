#pragma once

#include "Account/ApiSession.h"
#include "Account/AuthError.h"
#include "Account/AuthManager.h"
#include "Account/NetworkReachability.h"
#include "Core/NotificationCenter.h"
#include "FakeAnalyticsClient.h"
#include "FakeClock.h"
#include "FakeNetworkPathSource.h"
#include "FakeSystemWakeSource.h"
#include "FakeUrlOpener.h"
#include "Installed.h"
#include "TaskOutcome.h"

#include <QCoroTask>

#include <memory>
#include <optional>

/** The outcome of a token task, filled in when it finishes. */
using TokenOutcome = TaskOutcome<QString>;

/**
 * @brief An AuthManager wired to a fake clock, a fake network path and wake source, and a real ApiSession, with
 * the token file at tokenPath and the identity service (and API server) at identityOrigin. The authorisation URL of
 * a sign-in goes to `opener`. Its NotificationCenter is installed as shared() while it lives; the settings suites are
 * the test's to install.
 */
class AuthTestHarness
{
public:
    AuthTestHarness(const QString &tokenPath, const QString &identityOrigin,
                    const QString &clientId = QStringLiteral("zantocdevclient000001"));

    /** Starts a token task and records its outcome. */
    static std::shared_ptr<TokenOutcome> start(QCoro::Task<QString> task)
    {
        return TaskOutcomes::start(std::move(task));
    }
    /**
     * Runs the event loop until outcome is done, moving the fake clock over short waits (the refresh's 2 s retry)
     * whenever nothing else happens. Returns false after timeoutMs of real time.
     */
    bool settle(const std::shared_ptr<TokenOutcome> &outcome, qint64 maxClockStepMs = 2000, int timeoutMs = 20000);

    /**
     * Signs in through the real path: login() opens the authorisation URL, the browser's callback brings code and
     * the state back, and the code is exchanged at the identity service. Returns false when the sign-in failed or
     * did not finish within timeoutMs.
     */
    bool signIn(const QString &code = QStringLiteral("code-1"), int timeoutMs = 20000);

    /** Writes a token file whose bearer expires secondsLeft from the fake clock's now. */
    void writeTokens(const QString &bearer, const QString &refreshToken, qint64 secondsLeft,
                     const QString &email = QStringLiteral("old@zantoc.test"));

    NotificationCenter notifications;
    Installed<NotificationCenter> installedNotifications{&notifications};
    FakeClock clock;
    FakeNetworkPathSource *path; // owned by reachability
    NetworkReachability reachability;
    ApiSession api;
    FakeSystemWakeSource wake;
    FakeUrlOpener opener;
    AuthManager manager;
    FakeAnalyticsClient analytics;
};
