// Network reachability announcements and the API session's wait for connectivity and time-outs.

#include "Account/ApiSession.h"
#include "Account/NetworkReachability.h"
#include "DevServer.h"
#include "FakeClock.h"
#include "FakeNetworkPathSource.h"
#include "Platform/NetworkPathSourceQt.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using Status = INetworkPathSource::PathStatus;
// Lets the list type serve as a test data column and be fetched by QFETCH.
Q_DECLARE_METATYPE(QList<INetworkPathSource::PathStatus>)

class TestNetworkReachability : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnv> m_env;

private Q_SLOTS:
    // One environment serves all tests of this class, unlike a set-up per test.
    void initTestCase() { m_env.emplace(); }

    void announcements_data()
    {
        QTest::addColumn<QList<Status>>("updates");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("connected");

        // Being online at the first update is not a return, so nothing is announced.
        QTest::newRow("starts online") << QList<Status>{Status::Satisfied} << 0 << true;
        QTest::newRow("starts offline, returns") << QList<Status>{Status::Unsatisfied, Status::Satisfied} << 1 << true;
        // Only the steps from Unsatisfied to Satisfied count: the third and fifth updates give the
        // 2 posts.
        QTest::newRow("lost and restored twice")
            << QList<Status>{Status::Satisfied, Status::Unsatisfied, Status::Satisfied, Status::Unsatisfied,
                             Status::Satisfied}
            << 2 << true;
        QTest::newRow("repeated satisfied")
            << QList<Status>{Status::Satisfied, Status::Satisfied, Status::Satisfied} << 0 << true;
        // Unknown keeps the last known state, here disconnected, and does not fall back to the
        // connected state assumed before the first update.
        QTest::newRow("unknown changes nothing") << QList<Status>{Status::Unsatisfied, Status::Unknown} << 0 << false;
        QTest::newRow("lost") << QList<Status>{Status::Satisfied, Status::Unsatisfied} << 0 << false;
    }

    void announcements()
    {
        QFETCH(QList<Status>, updates);
        QFETCH(int, posts);
        QFETCH(bool, connected);

        // The reachability object owns the source; the raw pointer is kept to drive it and stays
        // valid only while that object lives. With nullopt the source has no status to report yet.
        auto *source = new FakeNetworkPathSource(std::nullopt);
        NetworkReachability reachability{std::unique_ptr<INetworkPathSource>(source)};
        QSignalSpy signal(&reachability, &NetworkReachability::networkDidBecomeReachable);
        QVERIFY(reachability.isConnected()); // before the first update
        reachability.start();
        reachability.start();
        // The second start() must not start the source again.
        QCOMPARE(source->startCount, 1);
        for (Status status : updates)
            source->set(status);
        QCOMPARE(signal.count(), posts);
        QCOMPARE(reachability.isConnected(), connected);
    }

    void qtReachabilityMapping()
    {
        using R = QNetworkInformation::Reachability;
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Online), Status::Satisfied);
        // Site still counts as connected; Local is the first level that does not.
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Site), Status::Satisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Local), Status::Unsatisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Disconnected), Status::Unsatisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Unknown), Status::Unknown);
    }

    // A host that is not loopback waits while offline. It is reached through the dev server as its HTTP proxy,
    // the dev server being on loopback itself.
    void requestWaitsForConnectivity()
    {
        DevServer server;
        QVERIFY(server.listen());
        // Time moves only through advance(), so the long time-outs pass at once and the pending
        // timers can be counted.
        FakeClock clock;
        auto *source = new FakeNetworkPathSource(Status::Unsatisfied);
        NetworkReachability reachability{std::unique_ptr<INetworkPathSource>(source)};
        reachability.start();
        ApiSession session(&clock, &reachability);
        // With an HTTP proxy the host name goes to the proxy unresolved, so the invented .test
        // name needs no DNS entry.
        session.manager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, server.port()));
        const QNetworkRequest profile(QUrl(u"http://api.zantoc.test/auth/profile"_s));

        // Held while offline: only the resource time-out is pending, and nothing was sent...
        auto held = TaskOutcomes::start(session.send(profile, "GET"));
        // Thirty seconds offline must neither finish the request nor fail it.
        clock.advance(30000);
        QVERIFY(!held->done);
        QCOMPARE(clock.pendingCount(), 1);
        // The resource time-out runs from send(), not from the moment the network returns, so the
        // 30000 ms already waited are taken off.
        QCOMPARE(clock.nextDueIn(), qint64(ApiSession::resourceTimeoutMs - 30000));
        QCOMPARE(server.requests().size(), 0);
        // ...and sent when the network returns. HTTP errors are answers, not failures.
        source->set(Status::Satisfied);
        // The clock is fake but the exchange with the server is real, so the event loop has to run
        // until the answer is in.
        QTRY_VERIFY(held->done);
        QVERIFY(held->value);
        QCOMPARE(held->value->status, 401);
        // The 401 arrives as a status with error code 0; the time-out below is the reverse, status
        // 0 with an error code.
        QCOMPARE(held->value->urlErrorCode, 0);
        QCOMPARE(server.requestsTo(u"/auth/profile"_s).size(), 1);

        // Offline past the resource time-out: a time-out, and nothing was sent.
        source->set(Status::Unsatisfied);
        // Forgets the request answered above, so that the count of 0 at the end speaks for the
        // late one alone.
        server.clearRequests();
        auto late = TaskOutcomes::start(session.send(profile, "GET"));
        // Advances by the whole time-out, since the second request starts its own count at the
        // current fake time.
        clock.advance(ApiSession::resourceTimeoutMs);
        QTRY_VERIFY(late->done);
        QVERIFY(late->value);
        QCOMPARE(late->value->status, 0);
        QCOMPARE(late->value->urlErrorCode, -1001);
        QCOMPARE(late->value->errorDescription, u"The request timed out."_s);
        QCOMPARE(server.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNetworkReachability)
#include "tst_networkreachability.moc"
