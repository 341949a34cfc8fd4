/*
 * Starts the development server inside the test, or as its own program in the last test, and sends
 * it real HTTP requests over the loopback. fetch() turns each request into a plain answer, which
 * the tests compare with what the server was told to do through its token validator and scenarios.
 * The server's own list of requests shows what arrived. Each test makes its own server, so
 * settings and recorded requests don't carry over.
 */
#include "DevServer.h"
#include "ProcessGuard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace Qt::StringLiterals;

namespace {
struct Answer {
    // Stays 0 when no HTTP answer came, which matches none of the codes expected here.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Blocks until the reply is finished, for at most ten seconds, with the event loop running so that
// a server in the same thread can answer.
Answer fetch(QNetworkAccessManager &nam, const QByteArray &method, const QUrl &url, const QByteArray &token = {})
{
    QNetworkRequest request(url);
    // No token means no Authorization header at all, which is a different case from a wrong token.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = nam.sendCustomRequest(request, method);
    QSignalSpy done(reply, &QNetworkReply::finished);
    // A finished reply won't send the signal again, so waiting for it would use up the whole
    // time-out.
    if (!reply->isFinished())
        done.wait(10000);
    // Everything is copied out before the reply is given up for deletion.
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
             reply->rawHeader("Content-Type")};
    reply->deleteLater();
    return a;
}
}

class TestDevServerFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accountRoutesCheckTheBearer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("warm-up") << QByteArray("GET") << u"/"_s;
        QTest::newRow("profile") << QByteArray("GET") << u"/auth/profile"_s;
        QTest::newRow("logout") << QByteArray("POST") << u"/auth/logout"_s;
    }
    void accountRoutesCheckTheBearer()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        DevServer server;
        QVERIFY(server.listen());
        server.setTokenValidator([](const QString &token) { return token == u"good"_s; });
        QNetworkAccessManager nam;
        const QUrl url(server.origin() + path);
        QCOMPARE(fetch(nam, method, url).status, 401);
        QCOMPARE(fetch(nam, method, url, "bad").status, 401);
        QCOMPARE(fetch(nam, method, url, "good").status, 200);
        const auto recorded = server.requestsTo(path);
        // The two refused requests are recorded as well, so the list holds all three in the order
        // sent.
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded.last().method, method);
        QCOMPARE(recorded.last().header("authorization"), QByteArray("Bearer good"));
    }

    // The sign-in screen's Terms and Privacy links open these pages of the development build's web site origin.
    void websitePagesNeedNoSignIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("title");
        QTest::newRow("terms") << u"/terms"_s << QByteArray("<title>Zantoc Terms of Service</title>");
        QTest::newRow("privacy") << u"/privacy"_s << QByteArray("<title>Zantoc Privacy Policy</title>");
    }
    void websitePagesNeedNoSignIn()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, title);
        DevServer server;
        QVERIFY(server.listen());
        // Turns every token down, so a 200 shows that these pages don't depend on the validator.
        server.setTokenValidator([](const QString &) { return false; });
        QNetworkAccessManager nam;
        const Answer a = fetch(nam, "GET", QUrl(server.origin() + path));
        QCOMPARE(a.status, 200);
        QCOMPARE(a.contentType, QByteArray("text/html; charset=utf-8"));
        QVERIFY2(a.body.contains(title), a.body.constData());
    }

    void recorderKeepsRawPathAndScenarioScriptsProfile()
    {
        DevServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        QCOMPARE(fetch(nam, "GET", QUrl(server.origin() + u"/nowhere/a%2Fb?x=1"_s), "t").status, 404);
        // The path is kept as sent: a decoded %2F would look like one more path separator. The
        // query is recorded apart, without its question mark.
        QCOMPARE(server.requests().last().path, u"/nowhere/a%2Fb"_s);
        QCOMPARE(server.requests().last().query, u"x=1"_s);

        // Status and body are scripted separately, and together they replace the normal profile
        // answer.
        server.setScenario(u"profile.status"_s, 500);
        server.setScenario(u"profile.body"_s, QByteArray(R"({"error":"boom"})"));
        const Answer a = fetch(nam, "GET", QUrl(server.origin() + u"/auth/profile"_s), "t");
        QCOMPARE(a.status, 500);
        QCOMPARE(a.body, QByteArray(R"({"error":"boom"})"));
    }

    void binaryListensOnLoopbackAndStopsOnSigterm()
    {
        ProcessGuard process;
        // Port 0 lets the system pick a free port, which the program then reports in its first
        // line of output.
        QVERIFY(process.start(QStringLiteral(DEVSERVER_BIN),
                              {u"--port"_s, u"0"_s, u"--scenario"_s, u"profile.status=203"_s}));
        const QByteArray line = process.readLine(20000);
        QVERIFY2(line.startsWith("listening on http://127.0.0.1:"), line.constData());
        // "listening on " is 13 characters long, so the rest is the origin.
        const QUrl origin(QString::fromLatin1(line.mid(13)));
        QNetworkAccessManager nam;
        QCOMPARE(fetch(nam, "GET", QUrl(origin.toString() + u"/auth/profile"_s), "t").status, 203);

        QCOMPARE(::kill(process.pid(), SIGTERM), 0);
        int status = 0;
        bool exited = false;
        // Once the child is reaped, another waitpid would fail, and the waiting macro may evaluate
        // this more than once. The flag keeps the first success.
        const auto reap = [&] {
            return exited = exited || ::waitpid(process.pid(), &status, WNOHANG) == process.pid();
        };
        QTRY_VERIFY_WITH_TIMEOUT(reap(), 10000);
        // The program has to end by itself with code 0; dying from the signal would not count as a
        // normal exit.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestDevServerFrame)
#include "tst_devserverframe.moc"
