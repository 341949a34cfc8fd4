// The API session's rules: no redirect is followed, a loopback host never waits for connectivity, the bearer token
// comes from the token provider, and one table turns transport errors into codes and texts.

#include "Account/ApiSession.h"
#include "Account/NetworkReachability.h"
#include "Account/TransportError.h"
#include "AuthTestHarness.h"
#include "DevServer.h"
#include "FakeClock.h"
#include "FakeNetworkPathSource.h"
#include "FakeTokenProvider.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Status = INetworkPathSource::PathStatus;

// Each test builds its own servers, clock and session, so requests and timers counted in one test
// cannot come from another.
class TestApiSession : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnv> m_env;
    InstalledSettings m_settings; // the analytics calls of the sign-in manager read them

    // Starts the task and returns a holder whose `done` and `value` can be looked at without
    // awaiting it. A test can thus tell an answer that was there at once from one that needed the
    // event loop. The request is taken by value, so a caller can send the same one twice, as
    // storedBearer() does.
    static std::shared_ptr<TaskOutcome<ApiResponse>> start(ApiSession &session, ApiSession::Request request)
    {
        return TaskOutcomes::start(session.send(std::move(request)));
    }

    // A server on a second loopback address, and a route on the first that sends every request there with a 307.
    struct RedirectPair {
        DevServer origin;
        DevServer elsewhere;

        RedirectPair()
        {
            QVERIFY(origin.listen());
            QVERIFY(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
            const QString target = u"http://127.0.0.2:"_s + QString::number(elsewhere.port());
            // A 307 asks the client to repeat the same method with the same body. A client that
            // followed it would hand over the form data too, which is why the verbs with a body
            // matter here.
            for (const QByteArray method : {"GET", "POST", "DELETE"}) {
                origin.addRoute(method, u"/moved/*"_s, [target](const QHttpServerRequest &request, QTcpSocket *socket) {
                    DevServer::respond(request, socket, 307, QByteArray(), "application/json",
                                       {{"Location", (target + request.url().path()).toUtf8()}});
                });
            }
        }
    };

private Q_SLOTS:
    void initTestCase() { m_env.emplace(); }

    // Every request may carry a secret: the 307 is the answer, and the address it names receives nothing.
    void redirectsAreNeverFollowed_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        // The enum travels as an int and is cast back in the test, so it needs no metatype of its
        // own.
        QTest::addColumn<int>("bearer");
        QTest::newRow("code exchange") << QByteArray("POST")
                                       << QByteArray("grant_type=authorization_code&code=c0de&code_verifier=v3rifier")
                                       << int(ApiSession::Bearer::None);
        QTest::newRow("refresh") << QByteArray("POST") << QByteArray("grant_type=refresh_token&refresh_token=r1")
                                 << int(ApiSession::Bearer::None);
        QTest::newRow("stored bearer, GET") << QByteArray("GET") << QByteArray() << int(ApiSession::Bearer::Stored);
        QTest::newRow("stored bearer, DELETE")
            << QByteArray("DELETE") << QByteArray() << int(ApiSession::Bearer::Stored);
        QTest::newRow("valid bearer, POST")
            << QByteArray("POST") << QByteArray(R"({"text":"t"})") << int(ApiSession::Bearer::Valid);
    }

    void redirectsAreNeverFollowed()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, bearer);
        RedirectPair servers;
        FakeClock clock;
        FakeTokenProvider tokens;
        ApiSession session(&clock, nullptr);
        session.setTokenProvider(&tokens);

        ApiSession::Request request;
        request.request = QNetworkRequest(QUrl(servers.origin.origin() + u"/moved/oidc/token"_s));
        request.verb = verb;
        request.body = body;
        request.bearer = ApiSession::Bearer(bearer);
        // Switched on to show that the retry belongs to 401: the 307 must still end after one
        // request.
        request.refreshOn401 = true;
        auto outcome = start(session, request);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 15000);
        // The redirect comes back as an ordinary answer with its status, not as a transport error.
        QCOMPARE(outcome->value->status, 307);
        QCOMPARE(servers.origin.requests().size(), 1);
        QVERIFY(servers.elsewhere.requests().isEmpty());
    }

    // The sign-in manager's refresh against an identity service that redirects: a transient failure, and the
    // refresh token goes nowhere else.
    void refreshDoesNotFollowARedirect()
    {
        RedirectPair servers;
        QTemporaryDir folder;
        // The issuer address ends in /moved, so the manager's token request goes to
        // /moved/oidc/token and meets the redirect route.
        AuthTestHarness h(folder.filePath(u"auth-tokens.json"_s), servers.origin.origin() + u"/moved"_s);
        h.writeTokens(u"bearer"_s, u"secret-refresh"_s, 30);
        auto outcome = h.start(h.manager.refreshAndGetToken(u"user"_s));
        QVERIFY(h.settle(outcome));
        // The reason is made from the HTTP status, so a redirect is handled like any other
        // unexpected answer.
        QCOMPARE(outcome->errorAs<AuthError>()->reason(), u"http_307"_s);
        QCOMPARE(servers.origin.requestsTo(u"/moved/oidc/token"_s).size(), 2); // the refresh and its one retry
        QVERIFY(servers.elsewhere.requests().isEmpty());
    }

    // While offline, a loopback host is sent to at once (a machine without a default route can still reach a
    // development server); any other host waits.
    void loopbackNeverWaits_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1") << u"127.0.0.1"_s;
        QTest::newRow("localhost") << u"localhost"_s;
    }

    void loopbackNeverWaits()
    {
        QFETCH(QString, host);
        DevServer server;
        QVERIFY(server.listen());
        FakeClock clock;
        // The path source reports no network from the start, so a request to a host that is not
        // loopback would be held back.
        NetworkReachability reachability{std::make_unique<FakeNetworkPathSource>(Status::Unsatisfied)};
        reachability.start();
        QVERIFY(!reachability.isConnected());
        ApiSession session(&clock, &reachability);

        QUrl url(server.origin() + u"/auth/profile"_s);
        // Only the host is replaced; the port stays, so both rows reach the same server.
        url.setHost(host);
        auto outcome = TaskOutcomes::start(session.send(QNetworkRequest(url), "GET"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 15000);
        // The server's own refusal of a request without a token, which proves that the request
        // arrived although the machine counts as offline.
        QCOMPARE(outcome->value->status, 401);
        QCOMPARE(server.requestsTo(u"/auth/profile"_s).size(), 1);
        // No timer may be left on the clock once the request is over.
        QCOMPARE(clock.pendingCount(), 0);
    }

    // A request still waiting when the session is ended (as the app quits) or destroyed ends there and then as
    // cancelled: its reply goes with the manager and never finishes, and nobody is left to end a wait for the
    // network, so the caller would wait forever and its coroutines would never be freed. An ended session sends
    // nothing more.
    void endedWithARequestInFlight_data()
    {
        // Two independent switches: where the request is stuck (at a server that does not answer,
        // or waiting for the network) and how the session ends. All four combinations must behave
        // alike.
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("the peer never answers, session ended") << false << false;
        QTest::newRow("the peer never answers, session destroyed") << false << true;
        QTest::newRow("waiting for the network, session ended") << true << false;
        QTest::newRow("waiting for the network, session destroyed") << true << true;
    }

    void endedWithARequestInFlight()
    {
        QFETCH(bool, offline);
        QFETCH(bool, destroyed);
        DevServer server;
        QVERIFY(server.listen());
        // The handler neither answers nor closes the socket, so the request stays in flight until
        // the client ends it.
        server.addRoute("GET", u"/silent"_s, [](const QHttpServerRequest &, QTcpSocket *) {});
        FakeClock clock;
        NetworkReachability reachability{
            std::make_unique<FakeNetworkPathSource>(offline ? Status::Unsatisfied : Status::Satisfied)};
        reachability.start();
        auto session = std::make_unique<ApiSession>(&clock, &reachability);

        QUrl url(server.origin() + u"/silent"_s);
        if (offline)
            url.setHost(u"api.zantoc.invalid"_s); // not loopback: held until the network returns
        auto outcome = TaskOutcomes::start(session->send(QNetworkRequest(url), "GET"));
        // Waits until the server has the request; otherwise the session could be ended before
        // anything was sent, and the row would not test a request in flight.
        if (!offline)
            QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo(u"/silent"_s).size(), 1, 15000);
        QVERIFY(!outcome->done);

        if (destroyed)
            session.reset();
        else
            session->endRequests();
        // A plain check without a wait: the caller must have been resumed inside reset() or
        // endRequests(), because no event loop may run afterwards when the app quits.
        QVERIFY(outcome->done);
        QCOMPARE(outcome->value->urlErrorCode, TransportError::Cancelled);
        // A timer left behind would later wake a request that no longer exists.
        QCOMPARE(clock.pendingCount(), 0);
        if (destroyed)
            return;
        // Goes to the local server in both rows, so being offline cannot hold it back. It is
        // refused because the session has ended, and at once.
        auto later = TaskOutcomes::start(session->send(QNetworkRequest(QUrl(server.origin() + u"/silent"_s)), "GET"));
        QVERIFY(later->done);
        QCOMPARE(later->value->urlErrorCode, TransportError::Cancelled);
        // The count has not moved: 1 is the first request of the online row; offline, the first
        // request was meant for another host and did not get here.
        QCOMPARE(server.requestsTo(u"/silent"_s).size(), offline ? 0 : 1);
    }

    // The host is judged by its text, without a lookup: the whole 127.x.x.x range, ::1, and
    // "localhost" in either case.
    void isLoopback_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << u"http://127.0.0.1:8080/x"_s << true;
        QTest::newRow("127.8.9.10") << u"http://127.8.9.10/x"_s << true;
        QTest::newRow("localhost") << u"http://localhost:3000"_s << true;
        QTest::newRow("LOCALHOST") << u"http://LOCALHOST"_s << true;
        QTest::newRow("::1") << u"http://[::1]:8080/x"_s << true;
        QTest::newRow("private address") << u"http://10.0.0.1/x"_s << false;
        QTest::newRow("host name") << u"https://api.zantoc.example/x"_s << false;
        // The name must match as a whole; a prefix test would take this remote host for the local
        // machine and let it skip the wait for the network.
        QTest::newRow("localhost as a label") << u"https://localhost.zantoc.example/x"_s << false;
    }

    void isLoopback()
    {
        QFETCH(QString, url);
        QFETCH(bool, loopback);
        QCOMPARE(ApiSession::isLoopback(QUrl(url)), loopback);
    }

    // The stored bearer as it stands goes out; none stored sends nothing.
    void storedBearer()
    {
        DevServer server;
        QVERIFY(server.listen());
        FakeClock clock;
        FakeTokenProvider tokens;
        ApiSession session(&clock, nullptr);
        session.setTokenProvider(&tokens);

        ApiSession::Request request;
        request.request = QNetworkRequest(QUrl(server.origin() + u"/auth/profile"_s));
        request.bearer = ApiSession::Bearer::Stored;
        tokens.storedToken = u"as-stored"_s;
        auto sent = start(session, request);
        QTRY_VERIFY_WITH_TIMEOUT(sent->done, 15000);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer as-stored"));
        // In Stored mode the provider is not asked for a valid token, which could start a refresh;
        // the stored text is sent as it is.
        QCOMPARE(tokens.validTokenCalls, 0);

        server.clearRequests();
        tokens.storedToken.reset();
        auto none = start(session, request);
        QVERIFY(none->done); // nothing to wait for
        // With no token the request fails inside the session, with a code of its own and
        // `authError` set, so a caller can tell it from a network failure.
        QCOMPARE(none->value->urlErrorCode, TransportError::UserAuthenticationRequired);
        QCOMPARE(none->value->errorDescription, u"User authentication is required."_s);
        QVERIFY(none->value->authError);
        QVERIFY(server.requests().isEmpty());
    }

    // The codes are written as numbers, not as the names of the constants, so a changed constant
    // fails here.
    void errorTable_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        QTest::newRow("time-out") << int(QNetworkReply::TimeoutError) << -1001;
        // Qt reports a reply that ran into its transfer time-out as cancelled, hence the time-out
        // code. A request ended by the session gets TransportError::Cancelled instead.
        QTest::newRow("aborted by a time-out") << int(QNetworkReply::OperationCanceledError) << -1001;
        QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << -1003;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << -1004;
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << -1005;
        QTest::newRow("offline") << int(QNetworkReply::TemporaryNetworkFailureError) << -1009;
        QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << -1200;
        // Stands for the errors without an entry of their own, which share -1.
        QTest::newRow("other") << int(QNetworkReply::UnknownContentError) << -1;
    }

    void errorTable()
    {
        QFETCH(int, error);
        QFETCH(int, code);
        // The bare code and the full error object are two ways into the same table and must agree.
        QCOMPARE(TransportError::codeFor(QNetworkReply::NetworkError(error)), code);
        const TransportError transport = TransportError::fromNetworkError(QNetworkReply::NetworkError(error));
        QCOMPARE(transport.code(), code);
        QVERIFY(!transport.description().isEmpty());
        // what() holds the description as UTF-8, so code that catches a std::exception sees the
        // same text.
        QCOMPARE(QString::fromUtf8(transport.what()), transport.description());
        QCOMPARE(transport.domain(), u"ZantocURLError"_s);
    }

    // Socket errors are a different Qt enum but lead to the same codes: a refused connection is
    // -1004 here as well as in errorTable().
    void socketErrorTable()
    {
        QCOMPARE(TransportError::codeFor(QAbstractSocket::ConnectionRefusedError), -1004);
        QCOMPARE(TransportError::codeFor(QAbstractSocket::RemoteHostClosedError), -1005);
        QCOMPARE(TransportError::codeFor(QAbstractSocket::SocketTimeoutError), -1001);
        const TransportError proxy = TransportError::fromSocketError(QAbstractSocket::ProxyConnectionRefusedError);
        QCOMPARE(proxy.code(), TransportError::ProxyConnectionFailed);
        // Proxy failures have a domain of their own, so a code is only meaningful together with
        // its domain.
        QCOMPARE(proxy.domain(), u"ZantocNetworkError"_s);
        QCOMPARE(TransportError(TransportError::Cancelled).description(), u"cancelled"_s);
        QVERIFY(TransportError(TransportError::Cancelled).isCancelled());
    }
};

QTEST_GUILESS_MAIN(TestApiSession)
#include "tst_apisession.moc"
