// Network reachability announcements and the API session's wait for connectivity and time-outs.

#include "Account/ApiSession.h"
#include "Account/NetworkReachability.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "FakeClock.h"
#include "FakeNetworkPathSource.h"
#include "Platform/NetworkPathSourceQt.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using Status = INetworkPathSource::PathStatus;
Q_DECLARE_METATYPE(QList<INetworkPathSource::PathStatus>)

class TestNetworkReachability : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnv> m_env;

private Q_SLOTS:
    void initTestCase() { m_env.emplace(); }

    void announcements_data()
    {
        QTest::addColumn<QList<Status>>("updates");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("connected");

        QTest::newRow("starts online") << QList<Status>{Status::Satisfied} << 0 << true;
        QTest::newRow("starts offline, returns")
            << QList<Status>{Status::Unsatisfied, Status::Satisfied} << 1 << true;
        QTest::newRow("lost and restored twice")
            << QList<Status>{Status::Satisfied, Status::Unsatisfied, Status::Satisfied, Status::Unsatisfied,
                             Status::Satisfied}
            << 2 << true;
        QTest::newRow("repeated satisfied") 
                                            << QList<Status>{Status::Satisfied, Status::Satisfied, Status::Satisfied}
                                            << 0 << true;
        QTest::newRow("unknown changes nothing")
            << QList<Status>{Status::Unsatisfied, Status::Unknown} << 0 << false;
        QTest::newRow("lost") << QList<Status>{Status::Satisfied, Status::Unsatisfied} << 0
                              << false;
    }

    void announcements()
    {
        QFETCH(QList<Status>, updates);
        QFETCH(int, posts);
        QFETCH(bool, connected);

        auto *source = new FakeNetworkPathSource(std::nullopt);
        NetworkReachability reachability{std::unique_ptr<INetworkPathSource>(source)};
        QSignalSpy signal(&reachability, &NetworkReachability::networkDidBecomeReachable);
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        QVERIFY(reachability.isConnected()); // before the first update
        reachability.start();
        reachability.start();
        QCOMPARE(source->startCount, 1);
        for (Status status : updates)
            source->set(status);
        QCOMPARE(signal.count(), posts);
        QCOMPARE(posted.count(), posts);
        if (posts > 0)
            QCOMPARE(posted.first().first().toString(), u"com.zantoc.networkDidBecomeReachable"_s);
        QCOMPARE(reachability.isConnected(), connected);
    }

    void qtReachabilityMapping()
    {
        using R = QNetworkInformation::Reachability;
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Online), Status::Satisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Site), Status::Satisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Local), Status::Unsatisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Disconnected), Status::Unsatisfied);
        QCOMPARE(NetworkPathSourceQt::statusFor(R::Unknown), Status::Unknown);
        // Whatever this machine offers, starting the real source must not disturb anything.
        NetworkReachability real(makeNetworkPathSource());
        real.start();
        QTest::qWait(10);
    }

    void requestWaitsForConnectivity()
    {
        DevServer server;
        QVERIFY(server.listen());
        FakeClock clock;
        auto *source = new FakeNetworkPathSource(Status::Unsatisfied);
        NetworkReachability reachability{std::unique_ptr<INetworkPathSource>(source)};
        reachability.start();
        ApiSession session(&clock, &reachability);

        // Held while offline...
        auto held =
            TaskOutcomes::start(session.send(QNetworkRequest(QUrl(server.origin() + u"/auth/profile"_s)), "GET"));
        clock.advance(30000);
        QTest::qWait(50);
        QVERIFY(!held->done);
        QCOMPARE(server.requestsTo(u"/auth/profile"_s).size(), 0);
        // ...and sent when the network returns. HTTP errors are answers, not failures.
        source->set(Status::Satisfied);
        QTRY_VERIFY(held->done);
        QVERIFY(held->value);
        QCOMPARE(held->value->status, 401);
        QCOMPARE(held->value->urlErrorCode, 0);

        // Offline past the resource time-out: a time-out, and nothing was sent.
        source->set(Status::Unsatisfied);
        server.clearRequests();
        auto late =
            TaskOutcomes::start(session.send(QNetworkRequest(QUrl(server.origin() + u"/auth/profile"_s)), "GET"));
        clock.advance(ApiSession::resourceTimeoutMs);
        QTRY_VERIFY(late->done);
        QVERIFY(late->value);
        QCOMPARE(late->value->status, 0);
        QCOMPARE(late->value->urlErrorCode, -1001);
        QCOMPARE(late->value->errorDescription, u"The request timed out."_s);
        QCOMPARE(server.requests().size(), 0);
    }

    void errorTable_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        QTest::newRow("time-out") << int(QNetworkReply::TimeoutError) << -1001;
        QTest::newRow("cancelled by a time-out") << int(QNetworkReply::OperationCanceledError) << -1001;
        QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << -1003;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << -1004;
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << -1005;
        QTest::newRow("offline") << int(QNetworkReply::TemporaryNetworkFailureError) << -1009;
        QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << -1200;
        QTest::newRow("other") << int(QNetworkReply::UnknownContentError) << -1;
    }

    void errorTable()
    {
        QFETCH(int, error);
        QFETCH(int, code);
        QCOMPARE(ApiSession::urlErrorCode(QNetworkReply::NetworkError(error)), code);
        QVERIFY(!ApiSession::urlErrorDescription(code).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNetworkReachability)
#include "tst_networkreachability.moc"
