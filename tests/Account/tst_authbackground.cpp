// Background refreshes on the fake clock: the retry series, wake and network-return handling.

#include "Account/AuthLog.h"
#include "AuthTestHarness.h"
#include "DevServer.h"
#include "TestEnv.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QVariantMap fail500()
{
    return {{u"status"_s, 500}, {u"body"_s, QByteArray()}};
}
// Each token request uses up one entry, so the length sets how many fail before the server answers
// normally: with failures(2) both requests of one background refresh fail and the third request
// succeeds.
QVariantList failures(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(fail500());
    return list;
}
} // namespace

// Two kinds of time meet here. Retry delays and timers run on the harness's fake clock and move
// only when a test advances it, while token requests are real HTTP to the DevServer and need the
// event loop. So a test first waits with QTRY_ for a request to be answered and the next timer to
// be set, then advances by exactly that delay. Advancing too early would pass over a timer that
// does not exist yet. Server, harness and log are new for each test, so request and log counts
// start at zero.
class TestAuthBackground : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnv> m_env;
    InstalledSettings m_settings; // the analytics calls of the sign-in manager read them
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<AuthTestHarness> m_h;

    QString authLog() const
    {
        // A log that does not exist yet reads as empty text, so the QTRY_ checks can poll for a
        // line before anything has been written.
        QFile file(AuthLog::fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int tokenRequests() const { return int(m_server->requestsTo(u"/oidc/token"_s).size()); }

    /** Signs the manager in with a token file whose bearer has secondsLeft to live. */
    void signedIn(qint64 secondsLeft)
    {
        m_h->writeTokens(u"bearer"_s, u"refresh"_s, secondsLeft);
        // Start-up would do this from the file; a successful refresh sets it too.
        m_server->setScenario(u"token.faults"_s, QVariant());
        // The middle piece "e30" is base64url for "{}", so this ID token carries no claims; only
        // its lifetime matters to these tests.
        m_h->manager.applyRefreshedTokens(*LogtoTokenResponse::decode(R"({"id_token":"a.e30.c","expires_in":)"
                                                                      + QByteArray::number(secondsLeft) + "}"),
                                          u"refresh"_s, {});
        QVERIFY(m_h->manager.isAuthenticated());
        // Applying tokens may plan a refresh of its own. Without this cancel, that timer would
        // show up in nextDueIn() and pendingCount(), which the tests compare exactly.
        m_h->manager.cancelRefreshTimer();
    }

private Q_SLOTS:
    void initTestCase() { m_env.emplace(); }

    void init()
    {
        // The old token file and log go before the harness is built, so no test starts from the
        // tokens or log lines of the one before. The server must be listening first because the
        // harness takes its origin.
        const QString tokenPath = m_env->path() + u"/data/Zantoc/auth-tokens.json"_s;
        QFile::remove(tokenPath);
        QFile::remove(AuthLog::fileURL());
        AuthLog::resetForTesting();
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen());
        m_h = std::make_unique<AuthTestHarness>(tokenPath, m_server->origin());
        m_h->manager.observeSystemWake();
        m_h->manager.observeReachability();
    }

    void cleanup()
    {
        m_h.reset();
        m_server.reset();
    }

    // Twelve faults cover the first refresh and five retries at two requests each; request 13 is
    // the first to succeed. The series takes 2 + 12 + 22 + 42 + 62 + 62 = 202 fake seconds, far
    // beyond the token's 30, so the later isAuthenticated() check also shows that transient
    // failures do not sign the user out, even after expiry.
    void retrySeriesThenNetworkReturn()
    {
        signedIn(30);
        m_server->setScenario(u"token.faults"_s, failures(12));
        m_h->manager.startBackgroundRefresh(u"timer"_s);
        // Each background refresh makes two requests 2 s apart.
        QTRY_COMPARE(tokenRequests(), 1);
        // A timer due in 2000 ms shows that the first failure has arrived and the second attempt
        // is waiting. Only then may the clock move.
        QTRY_COMPARE(m_h->clock.nextDueIn(), qint64(2000));
        m_h->clock.advance(2000);
        QTRY_COMPARE(m_h->manager.transientRetryCount(), 1);
        QVERIFY(m_h->manager.pendingReachableRefresh());

        // The delay doubles from 10 s and is capped at 60 s: 10, 20, 40, then 60 in place of 80,
        // and 60 again.
        const QList<int> delays{10, 20, 40, 60, 60};
        for (int i = 0; i < delays.size(); ++i) {
            QCOMPARE(m_h->clock.nextDueIn(), qint64(delays[i]) * 1000);
            m_h->clock.advance(qint64(delays[i]) * 1000);
            // Two requests came before the loop. For i = 0 the retry's first request is number 3
            // and its second, 2 s later, is number 4; for i = 4 they are 11 and 12.
            QTRY_COMPARE(tokenRequests(), 2 * (i + 1) + 1);
            QVERIFY(authLog().contains(u"scheduleTransientRetry() — retry #"_s + QString::number(i + 1) + u" after "_s
                                       + QString::number(delays[i]) + u"s"_s));
            QTRY_COMPARE(m_h->clock.nextDueIn(), qint64(2000));
            m_h->clock.advance(2000);
            QTRY_COMPARE(tokenRequests(), 2 * (i + 2));
            // The count goes up when the next retry is planned. After the fifth retry none is
            // planned, so it stays at 5.
            if (i + 1 < delays.size())
                QTRY_COMPARE(m_h->manager.transientRetryCount(), i + 2);
        }
        QTRY_VERIFY(authLog().contains(u"scheduleTransientRetry() — max attempts, waiting for reachability/wake"_s));
        QCOMPARE(m_h->manager.transientRetryCount(), 5);
        // No timer is left, so from here only a network return or a wake can start the owed
        // refresh.
        QCOMPARE(m_h->clock.pendingCount(), 0);
        QVERIFY(m_h->manager.isAuthenticated());
        // Five and not six, because the first failure was logged with the trigger "timer".
        QCOMPARE(authLog().count(u"refreshInBackground(retry) — transient (http_500), will retry"_s), 5);

        // The network goes and comes back: the owed refresh runs at once and succeeds.
        m_h->path->set(INetworkPathSource::PathStatus::Unsatisfied);
        m_h->path->set(INetworkPathSource::PathStatus::Satisfied);
        QTRY_COMPARE(tokenRequests(), 13);
        QTRY_VERIFY(!m_h->manager.pendingReachableRefresh());
        QCOMPARE(m_h->manager.transientRetryCount(), 0);
        QVERIFY(authLog().contains(u"network reachable — retrying deferred token refresh"_s));
        QVERIFY(authLog().contains(u"refreshInBackground(reachability) — success"_s));
    }

    void pendingRetryAfterSuccessDoesNothing()
    {
        signedIn(30);
        m_server->setScenario(u"token.faults"_s, failures(2));
        m_h->manager.startBackgroundRefresh(u"timer"_s);
        QTRY_COMPARE(tokenRequests(), 1);
        QTRY_COMPARE(m_h->clock.nextDueIn(), qint64(2000));
        m_h->clock.advance(2000);
        QTRY_COMPARE(m_h->manager.transientRetryCount(), 1);

        // The network returns before the 10 s retry: that refresh succeeds; the retry later finds nothing owed.
        m_h->path->set(INetworkPathSource::PathStatus::Unsatisfied);
        m_h->path->set(INetworkPathSource::PathStatus::Satisfied);
        QTRY_VERIFY(!m_h->manager.pendingReachableRefresh());
        QCOMPARE(tokenRequests(), 3);
        // No fake time has passed since the retry was planned, so 10 s reaches it exactly.
        m_h->clock.advance(10000);
        // The retry fires inside advance(); a refresh it started would be in flight now.
        QVERIFY(!m_h->manager.hasActiveRefresh());
        QCOMPARE(tokenRequests(), 3);
        QVERIFY(!authLog().contains(u"retry #1"_s));
    }

    // The retry series belongs to background refreshes. Here the caller of validAccessToken() gets
    // the error itself, so nothing is counted and no refresh is owed when the network returns.
    void foregroundFailureStartsNoSeries()
    {
        signedIn(30);
        m_server->setScenario(u"token.faults"_s, failures(2));
        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        QCOMPARE(outcome->errorAs<AuthError>()->reason(), u"http_500"_s);
        QCOMPARE(m_h->manager.transientRetryCount(), 0);
        QVERIFY(!m_h->manager.pendingReachableRefresh());
    }

    // One fault is enough: a 401 ends the refresh at once. A second attempt would find the faults
    // used up and succeed, leaving the manager signed in.
    void rejectionInBackgroundIsTerminal()
    {
        signedIn(30);
        m_server->setScenario(u"token.faults"_s, QVariantList{QVariantMap{{u"status"_s, 401}}});
        m_h->manager.startBackgroundRefresh(u"wake"_s);
        QTRY_VERIFY(authLog().contains(
            u"refreshInBackground(wake) — terminal: Token refresh rejected (must re-authenticate)"_s));
        QVERIFY(!m_h->manager.isAuthenticated());
        QCOMPARE(m_h->manager.transientRetryCount(), 0);
        QCOMPARE(m_h->clock.pendingCount(), 0);
    }

    void wakeRules_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<qint64>("timerInMs"); // -1: none
        QTest::addColumn<QString>("logLine");

        QTest::newRow("signed out") << false << qint64(90) << true << 0 << false << qint64(-1) << QString();
        // The refresh is planned 300 s before expiry: 600 - 300 = 300 s, or 300000 ms.
        QTest::newRow("valid for 10 minutes") << true << qint64(600) << true << 0 << false << qint64(300000)
                                              << u"system wake — token still valid, rescheduling timer"_s;
        // With -1 the timer check is skipped, so this row says nothing about a timer set after the
        // refresh succeeds.
        QTest::newRow("expiring, online") << true << qint64(90) << true << 1 << false << qint64(-1)
                                          << u"system wake — token expiring, network up, refreshing"_s;
        QTest::newRow("expiring, offline") << true << qint64(90) << false << 0 << true << qint64(-1)
                                           << u"system wake — token expiring but offline, deferring to reachability"_s;
    }

    void wakeRules()
    {
        // This local hides the helper of the same name, which is why the helper is called through
        // this->.
        QFETCH(bool, signedIn);
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, online);
        QFETCH(int, requests);
        QFETCH(bool, pending);
        QFETCH(qint64, timerInMs);
        QFETCH(QString, logLine);

        if (signedIn)
            this->signedIn(secondsLeft);
        else
            m_h->writeTokens(u"bearer"_s, u"refresh"_s, secondsLeft);
        if (!online)
            m_h->path->set(INetworkPathSource::PathStatus::Unsatisfied);

        // Wake, session-active and unlock arrive together: one check.
        m_h->wake.wake(u"login1.PrepareForSleep"_s);
        m_h->clock.advance(500);
        m_h->wake.wake(u"login1.Session.Active"_s);
        m_h->wake.wake(u"org.freedesktop.ScreenSaver.ActiveChanged"_s);

        // The check runs inside wake(): a refresh it started is in flight by now.
        QCOMPARE(m_h->manager.hasActiveRefresh(), requests > 0);
        QTRY_COMPARE(tokenRequests(), requests);
        QCOMPARE(m_h->manager.pendingReachableRefresh(), pending);
        // Three wakes give a single check. When signed out, the wake is dropped before it is
        // logged or its time is recorded, although a token file exists.
        QCOMPARE(authLog().count(u"— checking token freshness"_s), signedIn ? 1 : 0);
        QCOMPARE(m_h->manager.lastWakeHandled().isValid(), signedIn);
        if (signedIn)
            QVERIFY(authLog().contains(u"system wake/unlock (login1.PrepareForSleep) — checking token freshness"_s));
        if (!logLine.isEmpty())
            QVERIFY(authLog().contains(logLine));
        if (timerInMs >= 0) {
            QVERIFY(m_h->manager.hasRefreshTimer());
            // The timer was set at the first wake and the clock has moved 500 ms since: 300000 -
            // 500 = 299500.
            QCOMPARE(m_h->clock.nextDueIn(), timerInMs - 500);
        }

        if (!online) {
            // The network returns: the deferred refresh runs with "reachability".
            m_h->path->set(INetworkPathSource::PathStatus::Satisfied);
            QTRY_COMPARE(tokenRequests(), 1);
            QTRY_VERIFY(authLog().contains(u"refreshInBackground(reachability) — success"_s));
            QVERIFY(!m_h->manager.pendingReachableRefresh());
        }

        // A wake more than 2 s later is checked again.
        m_h->clock.advance(2000);
        m_h->wake.wake(u"login1.Session.Unlock"_s);
        // This wake comes 500 + 2000 = 2500 ms after the one that was handled, so it counts as
        // new.
        QCOMPARE(authLog().count(u"— checking token freshness"_s), signedIn ? 2 : 0);
        // A refresh the wake started finishes before the harness and its network go.
        QTRY_VERIFY(!m_h->manager.hasActiveRefresh());
    }

    // A network return refreshes only when an earlier attempt left one owed. Without that it must
    // stay silent, or every reconnect would cost a token request.
    void networkReturnWithNothingOwedDoesNothing()
    {
        signedIn(3600);
        m_h->path->set(INetworkPathSource::PathStatus::Unsatisfied);
        m_h->path->set(INetworkPathSource::PathStatus::Satisfied);
        QVERIFY(!m_h->manager.hasActiveRefresh());
        QCOMPARE(tokenRequests(), 0);
        QVERIFY(!authLog().contains(u"network reachable"_s));
    }
};

QTEST_GUILESS_MAIN(TestAuthBackground)
#include "tst_authbackground.moc"
