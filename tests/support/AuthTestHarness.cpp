#include "AuthTestHarness.h"

#include "Account/AnalyticsTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace {
QCoro::Task<> record(QCoro::Task<QString> taskParameter, std::shared_ptr<TokenOutcome> outcomeParameter)
{
    QCoro::Task<QString> task = std::move(taskParameter);
    const std::shared_ptr<TokenOutcome> outcome = std::move(outcomeParameter);
    try {
        QString token = co_await task;
        outcome->token = token;
    } catch (const AuthError &error) {
        outcome->error = error;
    }
    outcome->done = true;
}

AuthManager::Dependencies dependencies(const QString &tokenPath, const QString &origin, const QString &clientId,
                                       Clock *clock, ApiSession *api, NetworkReachability *reachability,
                                       ISystemWakeSource *wake)
{
    AuthManager::Dependencies d{AuthTokenStore(tokenPath)};
    d.clock = clock;
    d.apiSession = api;
    d.reachability = reachability;
    d.wakeSource = wake;
    d.identityServiceOrigin = origin;
    d.signInClientId = clientId;
    d.signInRedirectURI = QStringLiteral("zantoc-mac://auth/callback");
    return d;
}
} // namespace

AuthTestHarness::AuthTestHarness(const QString &tokenPath, const QString &identityOrigin, const QString &clientId)
    : path(new FakeNetworkPathSource(INetworkPathSource::PathStatus::Satisfied))
    , reachability(std::unique_ptr<INetworkPathSource>(path))
    , api(&clock, &reachability)
    , manager(dependencies(tokenPath, identityOrigin, clientId, &clock, &api, &reachability, &wake))
{
    reachability.start();
    AnalyticsTracker::installClient(&analytics);
}

AuthTestHarness::~AuthTestHarness()
{
    AnalyticsTracker::installClient(nullptr);
}

std::shared_ptr<TokenOutcome> AuthTestHarness::start(QCoro::Task<QString> task)
{
    auto outcome = std::make_shared<TokenOutcome>();
    [[maybe_unused]] QCoro::Task<> running = record(std::move(task), outcome);
    return outcome;
}

bool AuthTestHarness::settle(const std::shared_ptr<TokenOutcome> &outcome, qint64 maxClockStepMs, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!outcome->done && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (outcome->done)
            break;
        const qint64 next = clock.nextDueIn();
        if (next >= 0 && next <= maxClockStepMs)
            clock.advance(std::max<qint64>(next, 1));
        else
            QTest::qWait(5);
    }
    return outcome->done;
}

void AuthTestHarness::writeTokens(const QString &bearer, const QString &refreshToken, qint64 secondsLeft,
                                  const QString &email)
{
    AuthTokenStore::TokenMap map{{QStringLiteral("access_token"), bearer},
                                 {QStringLiteral("refresh_token"), refreshToken},
                                 {QStringLiteral("token_expiry"),
                                  AuthTokenStore::formatExpiry(clock.now().addSecs(secondsLeft))}};
    if (!email.isEmpty())
        map.insert(QStringLiteral("email"), email);
    manager.tokenStore().writeAll(map);
}
