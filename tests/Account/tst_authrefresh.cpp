// Token getter, the shared refresh and its outcome table, against the development server's scripted token endpoint.

#include "Account/AuthLog.h"
#include "AuthTestHarness.h"
#include "Core/NotificationCenter.h"
#include "Core/SettingsSuites.h"
#include "DevServer.h"
#include "FakeSettingsSuite.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
// Builds one entry for the "token.faults" scenario list. An entry is used up by one request, and
// once the list is empty the token endpoint issues normal tokens, so a single answer(500) means
// "fail once, then succeed".
QVariantMap answer(int status, const QByteArray &body = {}, int delayMs = 0)
{
    return {{u"status"_s, status}, {u"body"_s, body}, {u"delayMs"_s, delayMs}};
}
} // namespace

// Each test writes a token file with a chosen lifetime, scripts the token endpoint, starts a call
// on the manager and settles its outcome. It then compares the outcome with the token file, the
// log, the analytics events and the requests the server recorded. Server and harness are rebuilt
// for each test, while the environment and the settings suites last for the whole run.
class TestAuthRefresh : public QObject
{
    Q_OBJECT

private:
    // Optional so that the environment is set up in initTestCase() and not when the test object is
    // constructed.
    std::optional<TestEnv> m_env;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<AuthTestHarness> m_h;
    QString m_tokenPath;
    // The suites are installed by address in initTestCase(), so they are members and live as long
    // as the test object.
    FakeSettingsSuite m_appGroup;
    FakeSettingsSuite m_standard;

    // Reads the whole log from disk on each call, so a check sees what has been written up to that
    // moment. A missing file gives an empty string, which makes a contains() check fail and a
    // !contains() check pass.
    QString authLog() const
    {
        QFile file(AuthLog::fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Counts code exchanges as well as refreshes, because both go to the same endpoint.
    int tokenRequests() const { return int(m_server->requestsTo(u"/oidc/token"_s).size()); }
    // Reads the file through the store and not the manager's memory. The two differ while a save
    // has failed, which failedSaveKeepsRotatedTokens() relies on.
    AuthTokenStore::TokenMap tokens() const { return m_h->manager.tokenStore().readAll(); }

    void newHarness(const QString &origin)
    {
        // The old harness goes first. Assigning the new one directly would construct it while the
        // old manager still existed on the same token path.
        m_h.reset();
        m_h = std::make_unique<AuthTestHarness>(m_tokenPath, origin);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        SettingsSuites::install(&m_appGroup, &m_standard);
    }

    void init()
    {
        m_tokenPath = m_env->path() + u"/data/Zantoc/auth-tokens.json"_s;
        QFile::remove(m_tokenPath);
        // A folder can be left here when failedSaveKeepsRotatedTokens() stops halfway, and it
        // would make the saves of later tests fail. QFile::remove() does not delete folders, hence
        // the recursive removal.
        QDir(m_tokenPath + u".tmp"_s).removeRecursively();
        // The checks search the whole log, so lines of an earlier test would satisfy or break
        // them.
        QFile::remove(AuthLog::fileURL());
        AuthLog::resetForTesting();
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen());
        // The server must be listening before this, because its origin includes the port it was
        // given.
        newHarness(m_server->origin());
    }

    void cleanup()
    {
        // The manager goes before the server it talks to, so no request of the harness outlives
        // its endpoint.
        m_h.reset();
        m_server.reset();
    }

    // The table pins three groups. 400, 401 and 403 reject at once with one request. Other error
    // statuses, unreadable 200 answers and dropped connections are retried once and then count as
    // transient. A good answer at either attempt is a success. The second attempt decides: 503
    // then 401 is a rejection.
    void outcomeTable_data()
    {
        QTest::addColumn<QVariantList>("faults");
        QTest::addColumn<int>("requests"); // -1: not checked
        QTest::addColumn<int>("rejectedStatus"); // -1: not rejected
        QTest::addColumn<QString>("transientReason"); // empty: not transient

        // Valid JSON with an access token but no ID token. The refresh needs the ID token, so this
        // counts as undecodable.
        const QByteArray notTokens = R"({"access_token":"a","expires_in":3600})";
        QTest::newRow("200") << QVariantList{} << 1 << -1 << QString();
        QTest::newRow("500 then 200") << QVariantList{answer(500)} << 2 << -1 << QString();
        QTest::newRow("500 twice") << QVariantList{answer(500), answer(500)} << 2 << -1 << u"http_500"_s;
        QTest::newRow("400") << QVariantList{answer(400, R"({"error":"invalid_grant"})")} << 1 << 400 << QString();
        QTest::newRow("401") << QVariantList{answer(401)} << 1 << 401 << QString();
        QTest::newRow("403") << QVariantList{answer(403)} << 1 << 403 << QString();
        QTest::newRow("402 twice") << QVariantList{answer(402), answer(402)} << 2 << -1 << u"http_402"_s;
        QTest::newRow("404 twice") << QVariantList{answer(404), answer(404)} << 2 << -1 << u"http_404"_s;
        QTest::newRow("429 twice") << QVariantList{answer(429), answer(429)} << 2 << -1 << u"http_429"_s;
        QTest::newRow("503 then 401") << QVariantList{answer(503), answer(401)} << 2 << 401 << QString();
        QTest::newRow("malformed 200 twice")
            << QVariantList{answer(200, "not json"), answer(200, notTokens)} << 2 << -1 << u"decode_200"_s;
        // Types are strict: a number sent as text fails the first attempt and a numeric id_token
        // fails the second, so neither is converted.
        QTest::newRow("expires_in as text") << QVariantList{answer(200, R"({"id_token":"a.b.c","expires_in":"3600"})"),
                                                            answer(200, R"({"id_token":7,"expires_in":3600})")}
                                            << 2 << -1 << u"decode_200"_s;
        // Qt sends a request again once by itself when the connection closes before any answer.
        const QVariantMap close{{u"close"_s, true}};
        // Two attempts, each sent twice by Qt, can use up four entries. With fewer, a repeated
        // request could reach the normal answer and succeed. The request count is left unchecked
        // because it depends on Qt's own resending.
        QTest::newRow("connection dropped twice")
            << QVariantList{close, close, close, close} << -1 << -1 << u"urlerror_-1005"_s;
    }

    void outcomeTable()
    {
        QFETCH(QVariantList, faults);
        QFETCH(int, requests);
        QFETCH(int, rejectedStatus);
        QFETCH(QString, transientReason);

        // 30 s left is inside the 60 s margin, so validAccessToken() has to refresh instead of
        // returning the stored bearer.
        m_h->writeTokens(u"stale-bearer"_s, u"refresh-0"_s, 30);
        m_server->setScenario(u"token.faults"_s, faults.isEmpty() ? QVariant() : QVariant(faults));
        // Created before the call starts, since a spy records only what is emitted after its
        // construction.
        QSignalSpy expired(NotificationCenter::shared(), &NotificationCenter::posted);

        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        if (requests >= 0)
            QCOMPARE(tokenRequests(), requests);

        // Every request is the same form; values percent-encoded.
        const RecordedRequest first = m_server->requestsTo(u"/oidc/token"_s).first();
        // Compared as raw bytes, so the order of the fields is fixed too.
        QCOMPARE(first.body,
                 QByteArray("grant_type=refresh_token&refresh_token=refresh-0&client_id=zantocdevclient000001"));
        QCOMPARE(first.header("content-type"), QByteArray("application/x-www-form-urlencoded"));

        const QString log = authLog();
        // A rejection ends the session: the token file is gone, the manager is signed out, and one
        // notification and one event go out. Only the final status is reported, so the row "503
        // then 401" expects 401 here.
        if (rejectedStatus >= 0) {
            const std::optional<AuthError> error = outcome->errorAs<AuthError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), AuthError::Kind::RefreshRejected);
            QCOMPARE(error->status(), rejectedStatus);
            QVERIFY(!QFileInfo::exists(m_tokenPath));
            QVERIFY(!m_h->manager.isAuthenticated());
            QCOMPARE(expired.count(), 1);
            QCOMPARE(expired.first().first().toString(), u"zantoc.sessionExpired"_s);
            const auto events = m_h->analytics.eventsNamed(u"zantoc_app_auth_refresh_rejected"_s);
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().properties.value(u"status"_s).toInt(), rejectedStatus);
            // validAccessToken() refreshes under the trigger "user"; callers of
            // refreshAndGetToken() name their own.
            QCOMPARE(events.first().properties.value(u"trigger"_s).toString(), u"user"_s);
            QVERIFY(log.contains(u"applyTerminalDecision() — REJECTED (status="_s + QString::number(rejectedStatus)
                                 + u", trigger=user): forcing re-auth"_s));
        } else if (!transientReason.isEmpty()) {
            const std::optional<AuthError> error = outcome->errorAs<AuthError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), AuthError::Kind::RefreshTransient);
            QCOMPARE(error->reason(), transientReason);
            // A transient failure leaves the stored tokens alone, so a later attempt can still use
            // the same refresh token.
            QCOMPARE(tokens().value(u"access_token"_s), u"stale-bearer"_s);
            QCOMPARE(expired.count(), 0);
            const auto events = m_h->analytics.eventsNamed(u"zantoc_app_auth_refresh_transient"_s);
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().properties.value(u"reason"_s).toString(), transientReason);
            QVERIFY(log.contains(u"refreshAndGetToken() — transient ("_s));
            QVERIFY(log.contains(u"): staying authenticated"_s));
        } else {
            QVERIFY2(!outcome->error, outcome->describeError().c_str());
            // A JWT begins with "eyJ" because that is how base64url writes the opening of its JSON
            // header. The check tells a server-issued token from "stale-bearer".
            QVERIFY(outcome->value->startsWith(u"eyJ"_s));
            // The value handed to the caller and the one on disk must be the same token, or the
            // next start would use a different bearer.
            QCOMPARE(tokens().value(u"access_token"_s), *outcome->value);
            QVERIFY(tokens().value(u"refresh_token"_s).startsWith(u"dev-refresh-"_s));
            QVERIFY(m_h->manager.isAuthenticated());
            QCOMPARE(m_h->manager.userEmail(), std::optional<QString>(u"dev@zantoc.test"_s));
            QCOMPARE(m_h->manager.userId(), std::optional<QString>(u"dev-user"_s));
            QCOMPARE(m_h->analytics.eventsNamed(u"zantoc_app_auth_refresh_succeeded"_s).size(), 1);
            QVERIFY(m_h->manager.hasRefreshTimer());
            // The only successful row with two requests is "500 then 200", which is why http_500
            // can be written out here.
            if (requests == 2) {
                QVERIFY(log.contains(u"refreshAndGetToken() — transient (http_500), retrying once"_s));
                QVERIFY(log.contains(u"refreshAndGetToken() — succeeded on retry"_s));
            }
        }
        // Applies to all three branches: neither the sent refresh token nor the old bearer may
        // reach the log, whatever the outcome.
        QVERIFY(!log.contains(u"refresh-0"_s));
        QVERIFY(!log.contains(u"stale-bearer"_s));
    }

    void refusedConnectionAndTimeOutAreTransient()
    {
        // A port nobody listens on.
        quint16 closedPort = 0;
        {
            // Port 0 lets the system pick a free port. The inner scope destroys the probe, which
            // closes the port again, so a connection to it is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        // The harness made in init() points at the running server, so another one with the closed
        // origin replaces it.
        newHarness(u"http://127.0.0.1:"_s + QString::number(closedPort));
        m_h->writeTokens(u"b"_s, u"r"_s, 0);
        auto refused = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(refused));
        QCOMPARE(refused->errorAs<AuthError>()->reason(), u"urlerror_-1004"_s);

        // A server that never answers: the 60 s limit of the refresh request (on the fake clock) ends it.
        newHarness(m_server->origin());
        m_h->writeTokens(u"b"_s, u"r"_s, 0);
        // The first request hangs and the retry gets an object without tokens. The two attempts
        // thus fail for different reasons, which shows which one is reported.
        m_server->setScenario(u"token.faults"_s, QVariantList{QVariantMap{{u"hang"_s, true}}, answer(200, "{}")});
        auto slow = m_h->start(m_h->manager.validAccessToken());
        // The clock may only move once the request has reached the server. Advancing earlier could
        // pass the 60 s before the limit was running, and the request would then hang.
        QTRY_COMPARE(tokenRequests(), 1);
        m_h->clock.advance(60000);
        QVERIFY(m_h->settle(slow));
        QCOMPARE(slow->errorAs<AuthError>()->reason(), u"decode_200"_s); // the retry's reason is the one reported
        // The first attempt's reason appears only in the log line about the retry.
        QVERIFY(authLog().contains(u"refreshAndGetToken() — transient (urlerror_-1001), retrying once"_s));
        QVERIFY(authLog().contains(u"refresh() — transport error (transient): The request timed out."_s));
    }

    // With nothing to send, the refresh counts as rejected with status 0, meaning that no HTTP
    // answer was involved. It still ends the session as a rejection from the server does,
    // including the notification.
    void noTokenFileRejectsWithoutRequest()
    {
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        QCOMPARE(outcome->errorAs<AuthError>()->kind(), AuthError::Kind::RefreshRejected);
        QCOMPARE(outcome->errorAs<AuthError>()->status(), 0);
        QCOMPARE(tokenRequests(), 0);
        QCOMPARE(posted.count(), 1);
        QVERIFY(authLog().contains(u"refresh() — no refresh_token (nil or empty)"_s));
        QVERIFY(authLog().contains(u"AuthTokenStore.clearAll() — token file removed"_s));
    }

    // The margin is exclusive: a token needs more than 60 s left to count as valid, so 60 s
    // refreshes and 61 s does not.
    void validityMargin_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<bool>("valid");
        QTest::newRow("30 s") << qint64(30) << false;
        QTest::newRow("60 s") << qint64(60) << false;
        QTest::newRow("61 s") << qint64(61) << true;
        QTest::newRow("3600 s") << qint64(3600) << true;
    }

    void validityMargin()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, valid);
        m_h->writeTokens(u"bearer"_s, u"r"_s, secondsLeft);
        // The static check and the token getter are tested with the same rows, because they must
        // agree on the margin.
        QCOMPARE(AuthManager::hasValidStoredToken(m_h->manager.tokenStore(), m_h->clock.now()), valid);

        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        QCOMPARE(tokenRequests(), valid ? 0 : 1);
        // A valid token comes back unchanged. Otherwise the server's new token is returned, which
        // differs from "bearer".
        QCOMPARE(*outcome->value == u"bearer"_s, valid);
    }

    // With the clock at 08:00, an expiry of 09:00 leaves 3600 s. The rejected rows therefore fail
    // because of a missing or unreadable field and not because of the time.
    void hasValidStoredTokenNeedsBearer_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no access_token") << QByteArray(R"({"token_expiry":"2026-03-01T09:00:00Z"})") << false;
        QTest::newRow("empty access_token")
            << QByteArray(R"({"access_token":"","token_expiry":"2026-03-01T09:00:00Z"})") << false;
        QTest::newRow("no expiry") << QByteArray(R"({"access_token":"a"})") << false;
        // Fractional seconds are not an accepted expiry format, so the token counts as having no
        // usable expiry.
        QTest::newRow("fractional expiry")
            << QByteArray(R"({"access_token":"a","token_expiry":"2026-03-01T09:00:00.5Z"})") << false;
        QTest::newRow("valid") << QByteArray(R"({"access_token":"a","token_expiry":"2026-03-01T09:00:00Z"})") << true;
    }

    void hasValidStoredTokenNeedsBearer()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, valid);
        QDir().mkpath(QFileInfo(m_tokenPath).path());
        // Written by hand, because these rows need files with missing keys or odd values.
        QFile f(m_tokenPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        // Closing flushes the buffered bytes; the store reads the file through its path right
        // afterwards.
        f.close();
        // The fake clock starts at 08:00 UTC.
        QCOMPARE(AuthManager::hasValidStoredToken(m_h->manager.tokenStore(), m_h->clock.now()), valid);
    }

    // Callers that arrive during a refresh wait for its result instead of sending their own
    // request. A second request would spend the same refresh token again.
    void tenConcurrentCallersShareOneRequest()
    {
        m_h->writeTokens(u"stale"_s, u"r"_s, -10);
        // The 200 ms delay keeps the first refresh running while the other nine callers arrive.
        m_server->setScenario(
            u"token.faults"_s,
            QVariantList{answer(200, R"({"id_token":"h.eyJzdWIiOiJ1MSJ9.s","expires_in":3600})", 200)});
        QList<std::shared_ptr<TokenOutcome>> outcomes;
        // Even numbers force a refresh and odd ones ask for a valid token, so both entrances must
        // join the same task. Caller 0 is even and opens the refresh, which is why the only event
        // carries "reactive_401".
        for (int i = 0; i < 10; ++i)
            outcomes.append(m_h->start(i % 2 ? m_h->manager.validAccessToken()
                                             : m_h->manager.refreshAndGetToken(u"reactive_401"_s)));
        for (const auto &outcome : outcomes) {
            QVERIFY(m_h->settle(outcome));
            QVERIFY2(outcome->value, outcome->describeError().c_str());
            QCOMPARE(*outcome->value, u"h.eyJzdWIiOiJ1MSJ9.s"_s);
        }
        QCOMPARE(tokenRequests(), 1);
        const auto events = m_h->analytics.eventsNamed(u"zantoc_app_auth_refresh_succeeded"_s);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().properties.value(u"trigger"_s).toString(), u"reactive_401"_s);
        // Ten callers less the one that started the refresh.
        QCOMPARE(authLog().count(u"refreshAndGetToken() — joining existing task"_s), 9);
        QVERIFY(!m_h->manager.hasActiveRefresh());
        // The response had no refresh token: the one sent stays.
        QCOMPARE(tokens().value(u"refresh_token"_s), u"r"_s);
        QCOMPARE(m_h->manager.userId(), std::optional<QString>(u"u1"_s));
        // No email claim: the manager keeps what it had (nothing here), and the file keeps its "email".
        QCOMPARE(m_h->manager.userEmail(), std::nullopt);
        QCOMPARE(tokens().value(u"email"_s), u"old@zantoc.test"_s);
    }

    // An empty refresh token in the answer replaces the stored one, unlike a missing one, which
    // keeps it. The following refresh then has nothing to send and is rejected with status 0 and
    // no second request.
    void emptyRefreshTokenInResponseIsStored()
    {
        m_h->writeTokens(u"stale"_s, u"r"_s, 0);
        m_server->setScenario(
            u"token.faults"_s,
            QVariantList{answer(200, R"({"id_token":"a.e30.c","expires_in":3600,"refresh_token":""})")});
        auto first = m_h->start(m_h->manager.refreshAndGetToken(u"user"_s));
        QVERIFY(m_h->settle(first));
        QCOMPARE(tokens().value(u"refresh_token"_s), QString());
        // Forced with refreshAndGetToken(), because the new bearer has 3600 s left and
        // validAccessToken() would return it without refreshing.
        auto second = m_h->start(m_h->manager.refreshAndGetToken(u"user"_s));
        QVERIFY(m_h->settle(second));
        QCOMPARE(second->errorAs<AuthError>()->status(), 0);
        QCOMPARE(tokenRequests(), 1);
    }

    void refreshTokenIsPercentEncoded()
    {
        // The token holds characters with a meaning in a form body. Sent bare, its "&" would split
        // the value into refresh_token=a+b and a further item c=d/e, giving four items instead of
        // three.
        m_h->writeTokens(u"stale"_s, u"a+b&c=d/e"_s, 0);
        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        const QUrlQuery form(QString::fromUtf8(m_server->requestsTo(u"/oidc/token"_s).first().body));
        QCOMPARE(form.queryItems().size(), 3);
        QCOMPARE(form.queryItemValue(u"refresh_token"_s, QUrl::FullyDecoded), u"a+b&c=d/e"_s);
    }

    // The real sign-out while a refresh is on its way: the late answer changes nothing.
    void signOutDuringRefreshStaysSignedOut()
    {
        m_h->writeTokens(u"stale"_s, u"r"_s, 0);
        // The 300 ms delay leaves room for the whole sign-out before the refresh is answered.
        m_server->setScenario(u"token.faults"_s,
                              QVariantList{answer(200, R"({"id_token":"a.e30.c","expires_in":3600})", 300)});
        auto outcome = m_h->start(m_h->manager.validAccessToken());
        // Signing out before the request has arrived would test a refresh that was still unsent.
        QTRY_COMPARE(tokenRequests(), 1);
        auto signOut = TaskOutcomes::start(m_h->manager.logout());
        QTRY_VERIFY(signOut->done);
        QCOMPARE(m_server->requestsTo(u"/auth/logout"_s).size(), 1);
        QVERIFY(!QFileInfo::exists(m_tokenPath));
        // The late answer is a good one. Accepting it would write the token file again and plan a
        // refresh, so the file is checked both before and after this point.
        QVERIFY(m_h->settle(outcome));
        QCOMPARE(outcome->errorAs<AuthError>()->kind(), AuthError::Kind::NotAuthenticated);
        QVERIFY(!QFileInfo::exists(m_tokenPath));
        QVERIFY(!m_h->manager.isAuthenticated());
        QVERIFY(!m_h->manager.hasRefreshTimer());
    }

    // Another account signs in through the real path while the old account's refresh is on its way: the old
    // rejection neither signs the new account out nor touches its tokens.
    void oldAccountsRejectionLeavesNewAccountAlone()
    {
        m_h->writeTokens(u"old-account"_s, u"old-refresh"_s, 0);
        // One entry only: the old refresh takes the 400, and the code exchange of the new sign-in,
        // sent to the same endpoint, gets normal tokens. The 1000 ms let the sign-in finish first.
        m_server->setScenario(u"token.faults"_s, QVariantList{answer(400, "{}", 1000)});
        m_server->setScenario(u"token.email"_s, u"new@zantoc.test"_s);
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        auto outcome = m_h->start(m_h->manager.validAccessToken());
        // Makes sure the old refresh has taken the scripted 400 before the exchange is sent; in
        // the other order the new sign-in would be refused.
        QTRY_COMPARE(tokenRequests(), 1);
        QVERIFY(m_h->signIn());
        QCOMPARE(tokenRequests(), 2); // the exchange, answered before the old refresh
        QVERIFY(!outcome->done);
        // Remembered before the old answer arrives, to show afterwards that the stored bearer did
        // not change.
        const QString newBearer = tokens().value(u"access_token"_s);
        QCOMPARE(tokens().value(u"email"_s), u"new@zantoc.test"_s);
        // A caller of the new session starts its own refresh instead of joining the old one.
        QVERIFY(!m_h->manager.hasActiveRefresh());
        QVERIFY(m_h->settle(outcome));
        // The old caller gets NotAuthenticated and not RefreshRejected, because the rejection
        // concerns a session that is no longer the current one.
        QCOMPARE(outcome->errorAs<AuthError>()->kind(), AuthError::Kind::NotAuthenticated);
        QCOMPARE(tokens().value(u"access_token"_s), newBearer);
        QVERIFY(m_h->manager.isAuthenticated());
        QCOMPARE(m_h->manager.userEmailText(), u"new@zantoc.test"_s);
        QCOMPARE(posted.count(), 0);
        QVERIFY(m_h->analytics.eventsNamed(u"zantoc_app_auth_refresh_rejected"_s).isEmpty());
    }

    // A refresh whose save fails: the rotated tokens stay in memory (nothing says "saved"), the next refresh sends
    // the rotated refresh token, and the next chance saves them.
    void failedSaveKeepsRotatedTokens()
    {
        m_h->writeTokens(u"stale"_s, u"refresh-0"_s, 30);
        // The token file is replaced through "<file>.tmp": a folder there makes every save fail.
        QVERIFY(QDir().mkpath(m_tokenPath + u".tmp"_s));
        auto first = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(first));
        QVERIFY2(!first->error, first->describeError().c_str());
        QVERIFY(m_h->manager.hasUnsavedTokens());
        QVERIFY(m_h->manager.isAuthenticated());
        QCOMPARE(tokens().value(u"refresh_token"_s), u"refresh-0"_s); // the file is as it was
        // The manager's own copy, which is ahead of the file while hasUnsavedTokens() is true.
        const AuthTokenStore::TokenMap held = m_h->manager.currentTokens();
        QCOMPARE(*first->value, held.value(u"access_token"_s));
        QCOMPARE(m_h->manager.storedAccessToken(), std::optional<QString>(*first->value));
        const QString rotated = held.value(u"refresh_token"_s);
        QVERIFY(rotated.startsWith(u"dev-refresh-"_s));
        QVERIFY(authLog().contains(u"saveTokensToFile() — save failed"_s));
        QVERIFY(!authLog().contains(u"saveTokensToFile() — saved"_s));

        // Still failing: the next refresh sends the rotated refresh token, not the spent one on disk.
        auto second = m_h->start(m_h->manager.refreshAndGetToken(u"user"_s));
        QVERIFY(m_h->settle(second));
        QVERIFY(!second->error);
        const QUrlQuery form(QString::fromUtf8(m_server->requestsTo(u"/oidc/token"_s).last().body));
        QCOMPARE(form.queryItemValue(u"refresh_token"_s), rotated);
        QVERIFY(!authLog().contains(u"saveTokensToFile() — saved"_s));

        // The next chance after the cause is gone saves them.
        QVERIFY(QDir(m_tokenPath + u".tmp"_s).removeRecursively());
        // No refresh is due, yet asking for a token also retries the pending save. The file then
        // holds the bearer of the second refresh, so no third token was fetched.
        auto third = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(third));
        QVERIFY(!m_h->manager.hasUnsavedTokens());
        QCOMPARE(tokens(), m_h->manager.currentTokens());
        QCOMPARE(tokens().value(u"access_token"_s), *second->value);
        QVERIFY(authLog().contains(u"saveTokensToFile() — saved"_s));
    }

    // Both rows fit a refresh 300 s before expiry, but at least 60 s from now: 3600 - 300 = 3300,
    // while 200 - 300 is negative and becomes 60.
    void plannedRefresh_data()
    {
        QTest::addColumn<int>("expiresIn");
        QTest::addColumn<qint64>("delaySeconds");
        QTest::newRow("200 s") << 200 << qint64(60);
        QTest::newRow("3600 s") << 3600 << qint64(3300);
    }

    void plannedRefresh()
    {
        QFETCH(int, expiresIn);
        QFETCH(qint64, delaySeconds);
        m_h->writeTokens(u"stale"_s, u"r"_s, 0);
        m_server->setScenario(u"token.expiresIn"_s, expiresIn);
        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        QVERIFY(authLog().contains(u"scheduleRefresh() — next refresh in "_s + QString::number(delaySeconds)
                                   + u"s (DispatchSourceTimer.strict + wallDeadline)"_s));
        // The fake clock has not moved since the answer, so its current time plus the lifetime is
        // exactly the stored expiry.
        QCOMPARE(tokens().value(u"token_expiry"_s), AuthTokenStore::formatExpiry(m_h->clock.now().addSecs(expiresIn)));

        // The deadline is on the wall clock: a suspend that passes it fires the planned refresh.
        m_h->clock.suspendFor(delaySeconds * 1000 - 1000);
        QCOMPARE(tokenRequests(), 1);
        m_h->clock.suspendFor(1000);
        // The request travels through the event loop, so it is waited for rather than compared at
        // once.
        QTRY_COMPARE(tokenRequests(), 2);
        QTRY_VERIFY(authLog().contains(u"refreshInBackground(timer) — success"_s));
    }

    void forceReauthSignsOut()
    {
        m_h->writeTokens(u"b"_s, u"r"_s, 3600);
        // Plans a refresh directly, so there is a timer for forceReauth() to cancel.
        m_h->manager.scheduleRefresh(3600);
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        QSignalSpy authChanged(&m_h->manager, &AuthManager::isAuthenticatedChanged);
        m_h->manager.forceReauth();
        QVERIFY(!QFileInfo::exists(m_tokenPath));
        QVERIFY(!m_h->manager.hasRefreshTimer());
        // No timer may remain on the clock, or a planned refresh would run after the sign-out.
        QCOMPARE(m_h->clock.pendingCount(), 0);
        QCOMPARE(posted.count(), 1);
        QCOMPARE(authChanged.count(), 0); // it was already false: no notification
    }
};

// Runs with a core application, because the tests need an event loop but no windows.
QTEST_GUILESS_MAIN(TestAuthRefresh)
#include "tst_authrefresh.moc"
