#pragma once

#include "Account/AnalyticsClient.h"
#include "Account/ApiSession.h"
#include "Account/AuthError.h"
#include "Account/AuthManager.h"
#include "Account/NetworkReachability.h"
#include "FakeClock.h"
#include "FakeNetworkPathSource.h"
#include "FakeSystemWakeSource.h"

#include <QCoroTask>

#include <memory>
#include <optional>

/** @brief Records analytics events for assertions. */
class RecordingAnalyticsClient : public AnalyticsClient
{
public:
    void capture(const QString &event, const QVariantMap &properties) override { events.append({event, properties}); }
    [[nodiscard]] QList<QVariantMap> named(const QString &event) const
    {
        QList<QVariantMap> result;
        for (const auto &[name, properties] : events) {
            if (name == event)
                result.append(properties);
        }
        return result;
    }
    QList<std::pair<QString, QVariantMap>> events;
};

/** @brief The outcome of a token task, filled in when it finishes. */
struct TokenOutcome {
    bool done = false;
    std::optional<QString> token;
    std::optional<AuthError> error;
};

/**
 * @brief An AuthManager wired to a fake clock, a fake network path and wake source, and a real ApiSession, with
 * the token file at tokenPath and the identity service at identityOrigin.
 */
class AuthTestHarness
{
public:
    AuthTestHarness(const QString &tokenPath, const QString &identityOrigin,
                    const QString &clientId = QStringLiteral("zantocdevclient000001"));
    ~AuthTestHarness();

    /** Starts a token task and records its outcome. */
    std::shared_ptr<TokenOutcome> start(QCoro::Task<QString> task);
    /**
     * Runs the event loop until outcome is done, moving the fake clock over short waits (the refresh's 2 s retry)
     * whenever nothing else happens. Returns false after timeoutMs of real time.
     */
    bool settle(const std::shared_ptr<TokenOutcome> &outcome, qint64 maxClockStepMs = 2000, int timeoutMs = 20000);

    /** Writes a token file whose bearer expires secondsLeft from the fake clock's now. */
    void writeTokens(const QString &bearer, const QString &refreshToken, qint64 secondsLeft,
                     const QString &email = QStringLiteral("old@zantoc.test"));

    FakeClock clock;
    FakeNetworkPathSource *path; // owned by reachability
    NetworkReachability reachability;
    ApiSession api;
    FakeSystemWakeSource wake;
    AuthManager manager;
    RecordingAnalyticsClient analytics;
};
