/*
 * Wires an AuthManager to fakes and drives its tasks to their end by running the event loop.
 * signIn() plays the browser's part between login() and the callback and leaves the fake clock
 * alone, while settle() also moves that clock over short waits. Both measure their timeouts in
 * real time. writeTokens() dates the token file by the fake clock, so expiry follows the test's
 * time.
 */
#include "AuthTestHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QUrlQuery>

namespace {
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
    d.apiServerOrigin = origin;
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
    manager.setUrlOpener(&opener);
}

bool AuthTestHarness::signIn(const QString &code, int timeoutMs)
{
    const qsizetype before = opener.opened.size();
    auto outcome = TaskOutcomes::start(manager.login(false));
    // login() opens the authorisation URL before it first waits.
    if (opener.opened.size() != before + 1)
        return false;
    // The callback has to bring back the state of this very sign-in: state=def in the opened URL
    // gives callback?code=code-1&state=def.
    const QString state = QUrlQuery(opener.opened.last()).queryItemValue(QStringLiteral("state"));
    manager.handleAuthCallback(
        QUrl(QStringLiteral("zantoc-mac://auth/callback?code=") + code + QStringLiteral("&state=") + state));
    QElapsedTimer timer;
    timer.start();
    while (!outcome->done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return outcome->done && !outcome->error;
}

bool AuthTestHarness::settle(const std::shared_ptr<TokenOutcome> &outcome, qint64 maxClockStepMs, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!outcome->done && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Looked at again before the clock moves, so a finished task does not cause a further step
        // that fires unrelated timers.
        if (outcome->done)
            break;
        const qint64 next = clock.nextDueIn();
        // With the default limit a wait of 2000 ms is skipped at once; one of 2001 ms is left
        // alone and real time passes instead. A wait of 0 still moves the clock by 1 ms.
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
    AuthTokenStore::TokenMap map{
        {AuthTokenStore::accessTokenKey(), bearer},
        {AuthTokenStore::refreshTokenKey(), refreshToken},
        {AuthTokenStore::tokenExpiryKey(), AuthTokenStore::formatExpiry(clock.now().addSecs(secondsLeft))}};
    // An empty address leaves the key out of the file instead of storing an empty value.
    if (!email.isEmpty())
        map.insert(AuthTokenStore::emailKey(), email);
    manager.tokenStore().writeAll(map);
}
