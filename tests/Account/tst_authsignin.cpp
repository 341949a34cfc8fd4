/*
 * Drives the browser sign-in, sign-out, profile fetch and start-up of AuthManager against a local
 * development server, with a fake clock, URL opener and settings. A sign-in test begins login()
 * through startLogin(), hands a redirect to handleAuthCallback() and waits while the code is
 * exchanged at /oidc/token. It then checks the token file, log, analytics and recorded requests.
 * The server, opener and settings are shared by the whole run and cleared between tests, while
 * clock, API session and manager are rebuilt. A fixed random source makes state and verifier
 * predictable, so it must be installed before a sign-in starts.
 */
#include "Account/ApiSession.h"
#include "Account/AuthLog.h"
#include "Account/AuthManager.h"
#include "Account/CancellationError.h"
#include "Account/DecodingError.h"
#include "Account/Pkce.h"
#include "Account/TransportError.h"
#include "Core/SettingsSuites.h"
#include "DevServer.h"
#include "FakeAnalyticsClient.h"
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "FakeUrlOpener.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
const QString kClientId = u"zantocdevclient000001"_s;
const QString kRedirect = u"zantoc-mac://auth/callback"_s;
// The bytes 1 to 16 in hex, which is what the random source installed in init() yields for a
// 16-byte state.
const QString kState = u"0102030405060708090a0b0c0d0e0f10"_s;

// Makes a token with the three dot-separated parts of a JWT. The last part is no real signature,
// so it serves only where the claims are read without checking one.
QString jwt(const QJsonObject &claims)
{
    const auto part = [](const QByteArray &bytes) {
        // JWT parts use the URL-safe alphabet without "=" padding.
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"RS256"})") + u'.' + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + u".sig"_s;
}

const QString kIdToken = jwt({{u"sub"_s, u"user-42"_s}, {u"email"_s, u"alice@example.com"_s}});

using Outcome = TaskOutcome<TaskOutcomes::NoValue>;

// Starts the coroutine and returns a shared outcome, which a test can poll through "done" while
// the event loop runs.
std::shared_ptr<Outcome> run(QCoro::Task<> task)
{
    return TaskOutcomes::start(std::move(task));
}

} // namespace

class TestAuthSignIn : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;
    // Installed once by address, so the suites must outlive the tests; init() only empties their
    // values.
    FakeSettingsSuite m_appGroup;
    FakeSettingsSuite m_standard;
    // The manager is given raw pointers to the clock, the API session and the opener, so those
    // must exist for as long as it does. cleanup() destroys it first for that reason.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ApiSession> m_api;
    std::unique_ptr<AuthManager> m_auth;
    std::unique_ptr<FakeAnalyticsClient> m_analytics;
    FakeUrlOpener m_opener;
    QString m_tokenPath;

    // Returns the log messages without their prefix, so tests can compare whole lines. A missing
    // file gives an empty list.
    QStringList logLines() const
    {
        QFile file(m_env->logFolder() + u"zantoc-production-auth.log"_s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        // Cuts each line after the first "] " and keeps the rest, including any later "] " that
        // belongs to the message. The empty piece after the last newline is skipped.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(u"] "_s, 1);
        return lines;
    }
    // A file that is missing or not a JSON object gives an empty object, so tests that care about
    // the difference also check that the file exists.
    QJsonObject tokenFile() const
    {
        QFile file(m_tokenPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Creates the folder as well, since nothing has been saved yet when a test begins. The file is
    // closed on return, so the manager can read it at once.
    void writeTokenFile(const QJsonObject &map)
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_tokenPath).path()));
        QFile file(m_tokenPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(map).toJson());
    }
    // Scripts a single answer. A further request to the token endpoint would get normal tokens
    // again.
    void scriptTokenAnswer(int status, const QByteArray &body)
    {
        m_server->setScenario(u"token.faults"_s, QVariantList{QVariantMap{{u"status"_s, status}, {u"body"_s, body}}});
    }
    // The ID token and the access token differ on purpose, because the manager uses the ID token
    // as its bearer. The two flags leave out fields that a provider may omit.
    static QByteArray tokenResponse(const QString &idToken, bool withRefresh = true, bool withScope = true)
    {
        QJsonObject body{{u"id_token"_s, idToken},
                         {u"access_token"_s, u"opaque"_s},
                         {u"expires_in"_s, 3600},
                         {u"token_type"_s, u"Bearer"_s}};
        if (withRefresh)
            body.insert(u"refresh_token"_s, u"refresh-1"_s);
        if (withScope)
            body.insert(u"scope"_s, u"openid offline_access profile email"_s);
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    // Starts a sign-in and returns its outcome once the browser was asked to open the authorisation URL.
    std::shared_ptr<Outcome> startLogin(bool forceRelogin = false)
    {
        // Counts from the current number, so a test can begin a second sign-in while the first URL
        // is still in the list.
        const int before = m_opener.opened.size();
        auto outcome = run(m_auth->login(forceRelogin));
        // On failure QTRY_COMPARE runs a plain "return;", which does not compile in a function
        // that returns a value. The lambda gives it a void function to leave, and the outcome is
        // returned either way.
        [&] { QTRY_COMPARE(m_opener.opened.size(), before + 1); }();
        return outcome;
    }
    // The query is used as given, so callers must percent-encode special characters themselves.
    QUrl callback(const QString &query) const { return QUrl(kRedirect + u'?' + query); }

private Q_SLOTS:
    void initTestCase()
    {
        // The environment comes first, because the token path is built from its folder.
        m_env = std::make_unique<TestEnv>();
        SettingsSuites::install(&m_appGroup, &m_standard);
        m_tokenPath = m_env->path() + u"/data/Zantoc/auth-tokens.json"_s;
        // One server for the whole run: tearing down a QAbstractHttpServer that still holds a kept-alive
        // connection crashes in Qt 6.4.
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen());
    }

    void init()
    {
        QFile::remove(m_env->logFolder() + u"zantoc-production-auth.log"_s);
        AuthLog::resetForTesting();
        QFile::remove(m_tokenPath);
        // The suites are shared, and a successful sign-in sets "analytics.loginCompletedBefore" in
        // one of them. Left there, it would hold back the first-login event in later tests.
        m_standard.values.clear();
        m_appGroup.values.clear();
        // Gives the bytes 1, 2, 3 and so on for any length and keeps no state between calls. A
        // test can therefore call Pkce::makeCodeVerifier() itself and get the verifier that the
        // sign-in used.
        Pkce::setRandomSourceForTesting([](int count) {
            QByteArray bytes(count, 0);
            for (int i = 0; i < count; ++i)
                bytes[i] = char(i + 1);
            return bytes;
        });
        // Expiry times in the tests are relative to this 10:00 UTC: a lifetime of 3600 s ends at
        // 11:00:00Z.
        m_clock = std::make_unique<FakeClock>(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        // The server outlives the tests, so scripted answers and recorded requests must be
        // dropped, or the request counts would include those of earlier tests.
        m_server->clearScenarios();
        m_server->clearRequests();
        // The dev server's token endpoint issues tokens for this account unless a test scripts its answers.
        m_server->setScenario(u"token.email"_s, u"alice@example.com"_s);
        m_server->setScenario(u"token.sub"_s, u"user-42"_s);
        m_api = std::make_unique<ApiSession>(m_clock.get(), nullptr);
        m_analytics = std::make_unique<FakeAnalyticsClient>();
        // The first origin is the identity service, which handles /oidc/auth and /oidc/token; the
        // last one is for the API calls. Here both are the same server, but
        // failedExchangeKeepsPreviousSession() sets them apart.
        m_auth = std::make_unique<AuthManager>(
            AuthManager::Dependencies{AuthTokenStore(m_tokenPath), m_clock.get(), m_api.get(), nullptr, nullptr,
                                      m_server->origin(), kClientId, kRedirect, m_server->origin()});
        // Must be set before a sign-in starts, so the URL is recorded by the fake instead of going
        // to a real browser.
        m_auth->setUrlOpener(&m_opener);
        m_opener.opened.clear();
    }
    void cleanup()
    {
        // The manager goes before the API session it points to. The clock may stay, since init()
        // replaces it when no manager is left.
        m_auth.reset();
        m_api.reset();
        m_analytics.reset();
        // An empty function takes the fixed bytes away again.
        Pkce::setRandomSourceForTesting({});
    }

    void authorizationUrlHasEightItemsInOrder_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("consent") << false << u"consent"_s;
        // The prompt holds two words, so its space must appear as %20 in the encoded URL.
        QTest::newRow("login consent") << true << u"login%20consent"_s;
    }
    void authorizationUrlHasEightItemsInOrder()
    {
        QFETCH(bool, force);
        QFETCH(QString, prompt);
        auto outcome = startLogin(force);
        // Repeats the computation of the sign-in; the fixed random source makes the result the
        // same.
        const QString verifier = Pkce::makeCodeVerifier();
        const QString challenge = Pkce::makeCodeChallenge(verifier);
        // The encoded URL is compared as one string, which also fixes the order of the items and
        // the escaping: spaces become %20, while ":" and "/" in the redirect address stay as they
        // are.
        QCOMPARE(QString::fromLatin1(m_opener.opened.last().toEncoded()),
                 m_server->origin() + u"/oidc/auth?client_id="_s + kClientId
                     + u"&redirect_uri=zantoc-mac://auth/callback&response_type=code"
                       u"&scope=openid%20profile%20email%20offline_access&state="_s
                     + kState + u"&code_challenge="_s + challenge + u"&code_challenge_method=S256&prompt="_s + prompt);
        QCOMPARE(m_auth->pendingState(), std::optional<QString>(kState));
        QVERIFY(m_auth->hasPendingLogin());
        const QStringList lines = logLines();
        // init() removed the log, so these three lines are all that a sign-in writes before the
        // callback arrives.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0),
                 u"login(forceRelogin="_s + (force ? u"true"_s : u"false"_s) + u") — prompt="_s
                     + (force ? u"login consent"_s : u"consent"_s)
                     + u" bundleID=xyz.brismor-qd.zantoc-mac logtoAppId="_s + kClientId
                     + u" callbackScheme=zantoc-mac"_s);
        QCOMPARE(lines.mid(1),
                 (QStringList{u"login() — opening authorization URL"_s, u"login() — waiting for callback URL..."_s}));
        // The sign-in would otherwise wait on for a callback. Cancelling ends it with a
        // CancellationError before the manager is destroyed.
        m_auth->cancelPendingLogin();
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->errorAs<CancellationError>());
    }

    // A callback needs a non-empty code and exactly the state that was sent. Unknown items such as
    // iss are ignored, and the first of two codes counts.
    void callbackValidation_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expectedCode"); // empty: rejected
        QTest::newRow("valid") << u"code=abc&state="_s + kState << u"abc"_s;
        QTest::newRow("extra iss") << u"code=abc&state="_s + kState + u"&iss=http%3A%2F%2F127.0.0.1%2Foidc"_s
                                   << u"abc"_s;
        QTest::newRow("two codes use the first") << u"code=first&code=second&state="_s + kState << u"first"_s;
        QTest::newRow("wrong state") << u"code=abc&state=ffffffffffffffffffffffffffffffff"_s << QString();
        // The state is compared with case: it contains hex letters, so its upper-case form is a
        // different string.
        QTest::newRow("state in other case") << u"code=abc&state="_s + kState.toUpper() << QString();
        QTest::newRow("missing state") << u"code=abc"_s << QString();
        QTest::newRow("empty state") << u"code=abc&state="_s << QString();
        QTest::newRow("missing code") << u"state="_s + kState << QString();
        QTest::newRow("empty code") << u"code=&state="_s + kState << QString();
        // The null string makes the test use the bare redirect address, without even a "?".
        QTest::newRow("no query") << QString() << QString();
        // The state is right here, but an error answer brings no code, so it is rejected like a
        // missing one.
        QTest::newRow("provider error") << u"error=access_denied&state="_s + kState << QString();
    }
    void callbackValidation()
    {
        QFETCH(QString, query);
        QFETCH(QString, expectedCode);
        auto outcome = startLogin();
        m_auth->handleAuthCallback(query.isNull() ? QUrl(kRedirect) : callback(query));
        // Checked before the outcome is done: a callback uses up the waiting sign-in at once, even
        // when it turns out to be invalid. The user then has to start again.
        QVERIFY(!m_auth->hasPendingLogin());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        const auto exchanges = m_server->requestsTo(u"/oidc/token"_s);
        if (expectedCode.isEmpty()) {
            const std::optional<AuthError> error = outcome->errorAs<AuthError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), AuthError::Kind::InvalidCallback);
            // A rejected callback must not reach the token endpoint, so its code is not sent
            // anywhere.
            QVERIFY(exchanges.isEmpty());
            QVERIFY(!QFile::exists(m_tokenPath));
            QVERIFY(!m_auth->isAuthenticated());
            QCOMPARE(m_auth->pendingState(), std::optional<QString>(kState)); // until the next sign-in or cancel
            QVERIFY(logLines().contains(u"login() — INVALID callback: state mismatch or missing code"_s));
            return;
        }
        QVERIFY(!outcome->error);
        QCOMPARE(exchanges.size(), 1);
        const QUrlQuery form(QString::fromUtf8(exchanges.first().body));
        QCOMPARE(form.queryItemValue(u"code"_s), expectedCode);
        QVERIFY(m_auth->isAuthenticated());
        // After a success the state is forgotten, so it cannot match another callback.
        QVERIFY(!m_auth->pendingState());
    }

    void exchangeRequestAndStoredSession()
    {
        auto outcome = startLogin();
        const QString verifier = Pkce::makeCodeVerifier();
        // The callback carries the "+" as %2B, to follow one special character through decoding
        // and encoding.
        m_auth->handleAuthCallback(callback(u"code=c%2Bd&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(!outcome->error);

        const RecordedRequest exchange = m_server->requestsTo(u"/oidc/token"_s).first();
        QCOMPARE(exchange.header("content-type"), "application/x-www-form-urlencoded"_ba);
        // The code arrives decoded ("c+d") and leaves percent-encoded, so the "+" is not read as a space.
        QCOMPARE(exchange.body,
                 "grant_type=authorization_code&code=c%2Bd&redirect_uri=zantoc-mac://auth/callback"
                 "&client_id="_ba
                     + kClientId.toLatin1() + "&code_verifier=" + verifier.toLatin1());

        const QJsonObject file = tokenFile();
        // The bearer is the ID token of the answer, not its access token.
        const QString bearer = file.value(u"access_token"_s).toString();
        QCOMPARE(AuthManager::decodeJWTClaims(bearer).value(u"sub"_s).toString(), u"user-42"_s);
        const QString refreshToken = file.value(u"refresh_token"_s).toString();
        QVERIFY(refreshToken.startsWith(u"dev-refresh-"_s));
        // 10:00 on the fake clock plus the 3600 s of the answer.
        QCOMPARE(file.value(u"token_expiry"_s).toString(), u"2026-03-01T11:00:00Z"_s);
        QCOMPARE(file.value(u"email"_s).toString(), u"alice@example.com"_s);
        QCOMPARE(file.value(u"user_id"_s).toString(), u"user-42"_s);
        QVERIFY(m_auth->isAuthenticated());
        QCOMPARE(m_auth->userEmail(), std::optional<QString>(u"alice@example.com"_s));
        QCOMPARE(m_auth->userId(), std::optional<QString>(u"user-42"_s));
        // A sign-in also plans the first refresh, so the session does not simply run out after an
        // hour.
        QVERIFY(m_auth->hasRefreshTimer());

        QCOMPARE(m_analytics->identifies().size(), 1);
        QCOMPARE(m_analytics->identifies().first().distinctId, u"user-42"_s);
        QCOMPARE(m_analytics->identifies().first().userProperties,
                 (QVariantMap{{u"email_domain"_s, u"example.com"_s}}));
        QStringList names;
        for (const auto &e : m_analytics->events())
            names << e.name;
        // The order is fixed: the first-login event comes before the result, and the report about
        // the refresh token comes last. The indexes used below depend on it.
        QCOMPARE(names,
                 (QStringList{u"zantoc_app_first_login_completed"_s, u"zantoc_app_login_result"_s,
                              u"zantoc_app_auth_login_refresh_token"_s}));
        QCOMPARE(m_analytics->events().at(0).properties,
                 (QVariantMap{{u"auth_provider"_s, u"logto"_s}, {u"email_domain"_s, u"example.com"_s}}));
        QCOMPARE(m_analytics->events().at(2).properties,
                 (QVariantMap{{u"issued"_s, true}, {u"scope"_s, u"openid offline_access profile email"_s}}));
        // This flag is what keeps the first-login event from being sent again, as the second
        // sign-in below shows.
        QCOMPARE(m_standard.values.value(u"analytics.loginCompletedBefore"_s), QVariant(true));

        const QStringList lines = logLines();
        // indexOf() gives -1 when the line is missing, which the next check catches before the
        // index is used.
        const qsizetype at = lines.indexOf(u"login() — state OK, exchanging authorization code with Logto"_s);
        QVERIFY(at > 0);
        QCOMPARE(lines.at(at + 1), u"exchangeToken() — POST "_s + m_server->origin() + u"/oidc/token"_s);
        QVERIFY(lines.contains(u"exchangeToken() — SUCCESS email=alice@example.com expiresIn=3600 "
                               "hasRefreshToken=true scope=openid offline_access profile email"_s));
        QCOMPARE(lines.last(), u"exchangeToken() — token file saved, isAuthenticated=true"_s);
        // The log may name the address and the scope, but neither of the two tokens.
        for (const QString &line : lines)
            QVERIFY2(!line.contains(bearer) && !line.contains(refreshToken), qPrintable(line));

        // A second sign-in does not send the first-login event again.
        m_analytics->clear();
        auto again = startLogin();
        // The second sign-in has the same state, because the random source starts from 1 on each
        // call.
        m_auth->handleAuthCallback(callback(u"code=x&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(again->done, 10000);
        QVERIFY(m_analytics->eventsNamed(u"zantoc_app_first_login_completed"_s).isEmpty());
        QCOMPARE(m_analytics->eventsNamed(u"zantoc_app_login_result"_s).size(), 1);
    }

    // Both fields are optional in the answer. A sign-in without a refresh token still succeeds,
    // but the log warns that the session cannot be renewed.
    void responseWithoutRefreshTokenOrScope()
    {
        scriptTokenAnswer(200, tokenResponse(kIdToken, false, false));
        auto outcome = startLogin();
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(!outcome->error);
        // Stored as an empty string and not left out; comparing with a QJsonValue tells the two
        // apart, since a missing key is undefined.
        QCOMPARE(tokenFile().value(u"refresh_token"_s), QJsonValue(u""_s));
        // A missing scope is reported as the text "nil", so the property is present either way.
        QCOMPARE(m_analytics->eventsNamed(u"zantoc_app_auth_login_refresh_token"_s).first().properties,
                 (QVariantMap{{u"issued"_s, false}, {u"scope"_s, u"nil"_s}}));
        QVERIFY(
            logLines().contains(u"⚠️ exchangeToken() — WARNING: Logto did NOT return a refresh_token! Token will "
                                "expire in 3600s with no way to refresh. Check Logto app config for "
                                "offline_access scope."_s));
    }

    // An ID token without readable claims does not fail the sign-in. E-mail and user id stay
    // unset, nobody is identified to analytics, and the domain is reported as "unknown".
    void idTokenWithoutUsableClaims()
    {
        scriptTokenAnswer(200, tokenResponse(u"not-a-jwt"_s));
        auto outcome = startLogin();
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(!outcome->error);
        QVERIFY(m_auth->isAuthenticated());
        QVERIFY(!m_auth->userEmail());
        QVERIFY(!m_auth->userId());
        QVERIFY(m_analytics->identifies().isEmpty());
        QCOMPARE(
            m_analytics->eventsNamed(u"zantoc_app_first_login_completed"_s).first().properties.value(u"email_domain"_s),
            QVariant(u"unknown"_s));
        // The key is left out altogether when there is no address.
        QVERIFY(!tokenFile().contains(u"email"_s));
    }

    // Status 0 stands for "no server at all". The last column picks the error type that the test
    // expects.
    void failedExchangeKeepsPreviousSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused 400") << 400 << R"({"error":"invalid_grant"})"_ba << u"exchange"_s;
        // The exchange is not repeated after a 500. Only one answer is scripted, so a second
        // request would have received normal tokens and the sign-in would have succeeded.
        QTest::newRow("server error") << 500 << QByteArray() << u"exchange"_s;
        QTest::newRow("no id_token") << 200 << R"({"expires_in":3600})"_ba << u"decode"_s;
        QTest::newRow("no expires_in") << 200 << R"({"id_token":"a.b.c"})"_ba << u"decode"_s;
        QTest::newRow("not json") << 200 << "<html>"_ba << u"decode"_s;
        QTest::newRow("connection refused") << 0 << QByteArray() << u"transport"_s;
    }
    void failedExchangeKeepsPreviousSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // A sign-in that fails must leave the stored session of the account before it as it was,
        // so the whole file is compared at the end.
        const QJsonObject previous{{u"access_token"_s, u"old-token"_s},
                                   {u"refresh_token"_s, u"old-refresh"_s},
                                   {u"token_expiry"_s, u"2026-03-01T12:00:00Z"_s},
                                   {u"email"_s, u"old@example.com"_s}};
        writeTokenFile(previous);
        if (status == 0) {
            // An identity service that is not there: a port nobody listens on any more.
            QTcpServer gone;
            // Port 0 asks the system for a free port. Closing the socket afterwards gives an
            // address that refuses connections.
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            const QString origin = u"http://127.0.0.1:"_s + QString::number(gone.serverPort());
            gone.close();
            // Only the identity origin changes; the browser step still works, because the fake
            // opener just records the URL.
            m_auth = std::make_unique<AuthManager>(AuthManager::Dependencies{AuthTokenStore(m_tokenPath), m_clock.get(),
                                                                             m_api.get(), nullptr, nullptr, origin,
                                                                             kClientId, kRedirect, m_server->origin()});
            // The opener belongs to the manager that was just replaced, so the new one needs it
            // again.
            m_auth->setUrlOpener(&m_opener);
        }
        // Has no effect in the row with status 0, where the manager does not contact this server.
        scriptTokenAnswer(status, body);
        auto outcome = startLogin();
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        // Three kinds of failure with three error types: an error status gives ExchangeFailed, a
        // 200 with an unusable body gives DecodingError, and no answer at all gives
        // TransportError.
        if (failure == u"exchange"_s) {
            const std::optional<AuthError> error = outcome->errorAs<AuthError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), AuthError::Kind::ExchangeFailed);
            QVERIFY(logLines().contains(u"exchangeToken() — FAILED: HTTP "_s + QString::number(status)));
        } else if (failure == u"decode"_s) {
            QVERIFY(outcome->errorAs<DecodingError>());
        } else {
            const std::optional<TransportError> error = outcome->errorAs<TransportError>();
            QVERIFY(error);
            QCOMPARE(error->code(), TransportError::CannotConnectToHost);
        }
        QCOMPARE(tokenFile(), previous);
        // A failed sign-in sends no event, not even the one for its result.
        QVERIFY(m_analytics->events().isEmpty());
    }

    // Only one sign-in can wait at a time. Starting another ends the first with a
    // CancellationError, and the callback then completes the second.
    void secondLoginCancelsTheFirst()
    {
        auto first = startLogin();
        auto second = startLogin(true);
        QTRY_VERIFY(first->done);
        QVERIFY(first->errorAs<CancellationError>());
        // Cancelling the first must not take the second down with it.
        QVERIFY(!second->done);
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(second->done, 10000);
        QVERIFY(!second->error);
        QVERIFY(m_auth->isAuthenticated());
    }

    // A sign-in whose tokens cannot be saved is signed in with them in memory, and nothing says "saved".
    void failedSaveIsNotReportedAsSaved()
    {
        QVERIFY(QDir().mkpath(m_tokenPath + u".tmp"_s)); // the file is replaced through it: every save fails
        auto outcome = startLogin();
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        // Removed before the checks: init() does not clear this folder, so a failing check would
        // otherwise leave it behind and break the saves of later tests.
        QVERIFY(QDir(m_tokenPath + u".tmp"_s).removeRecursively());
        QVERIFY(!outcome->error);
        QVERIFY(m_auth->isAuthenticated());
        QVERIFY(m_auth->hasUnsavedTokens());
        QVERIFY(!QFile::exists(m_tokenPath));
        // The file does not exist, so this value can only come from memory.
        const std::optional<QString> bearer = m_auth->storedAccessToken();
        QVERIFY(bearer);
        QCOMPARE(AuthManager::decodeJWTClaims(*bearer).value(u"sub"_s).toString(), u"user-42"_s);
        const QStringList lines = logLines();
        QVERIFY(lines.contains(u"saveTokensToFile() — save failed"_s));
        QCOMPARE(lines.last(),
                 u"exchangeToken() — token file NOT saved (tokens kept in memory), isAuthenticated=true"_s);
        // Covers the success lines of both the save and the exchange, neither of which may appear.
        for (const QString &line : lines)
            QVERIFY2(!line.contains(u"— saved"_s) && !line.contains(u"token file saved"_s), qPrintable(line));
    }

    // A callback counts only while a sign-in is waiting. Otherwise it is logged and dropped
    // without a request, whatever code and state it carries.
    void callbackWithoutWaitingSignInIsDropped()
    {
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        QCOMPARE(logLines(), QStringList{u"handleAuthCallback() — received callback; hasContinuation=false"_s});
        QVERIFY(!m_auth->isAuthenticated());
        QVERIFY(m_server->requestsTo(u"/oidc/token"_s).isEmpty());

        // A second callback after the one that completed a sign-in is dropped too.
        auto outcome = startLogin();
        m_auth->handleAuthCallback(callback(u"code=abc&state="_s + kState));
        // The first callback has already taken the waiting sign-in, so this one finds none even
        // though its state is right.
        m_auth->handleAuthCallback(callback(u"code=evil&state="_s + kState));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QCOMPARE(m_server->requestsTo(u"/oidc/token"_s).size(), 1);
        // One line from the callback at the start of the test and one from the repeated callback.
        QCOMPARE(logLines().filter(u"hasContinuation=false"_s).size(), 2);
    }

    // A browser that does not open is no error for login(): it keeps waiting, since the user may
    // still reach the page, and ends only when cancelled.
    void noBrowserStillWaitsUntilCancelled()
    {
        m_opener.result = false;
        auto outcome = startLogin();
        QVERIFY(m_auth->hasPendingLogin());
        QVERIFY(!outcome->done);
        m_auth->cancelPendingLogin();
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->errorAs<CancellationError>());
        QVERIFY(!m_auth->pendingState());
        // The opener is shared and init() empties only its list, so the result must be put back
        // for later tests.
        m_opener.result = true;
    }

    void logoutTellsServerAndForgetsSession()
    {
        // Nothing has been loaded into the manager here, so logout() takes the bearer from the
        // file. It has to read it before deleting the file, or the request would have no
        // authorisation.
        writeTokenFile({{u"access_token"_s, u"bearer-1"_s}, {u"token_expiry"_s, u"2026-03-01T12:00:00Z"_s}});
        auto outcome = run(m_auth->logout());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        const auto posts = m_server->requestsTo(u"/auth/logout"_s);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().method, "POST"_ba);
        QCOMPARE(posts.first().header("authorization"), "Bearer bearer-1"_ba);
        QVERIFY(!QFile::exists(m_tokenPath));
        QVERIFY(!m_auth->isAuthenticated());
        // The analytics client forgets the user last, after the calls that belong to the old
        // session.
        QCOMPARE(m_analytics->calls().last(), u"reset"_s);
        QCOMPARE(logLines().last(), u"logout() — silent logout completed"_s);
    }

    // Without a bearer there is no session to end on the server, so the sign-out is local only and
    // still completes.
    void logoutWithoutTokenFileSendsNothing()
    {
        auto outcome = run(m_auth->logout());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(m_server->requestsTo(u"/auth/logout"_s).isEmpty());
        QCOMPARE(logLines().last(), u"logout() — silent logout completed"_s);
    }

    // Three strings use null with a meaning: a null e-mail says that nothing changes, and a null
    // user id says that the manager ends up without one.
    void profile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("email"); // null: unchanged
        QTest::addColumn<QString>("userId"); // null: none
        QTest::addColumn<QString>("fileUserId");
        QTest::newRow("email and id") << 200 << R"({"email":"p@example.com","userId":"u-9"})"_ba << u"p@example.com"_s
                                      << u"u-9"_s << u"u-9"_s;
        // The username stands in for a missing e-mail. The answer has no id, so the manager's id
        // is cleared, while the file keeps the one it had.
        QTest::newRow("username only") << 200 << R"({"username":"pat"})"_ba << u"pat"_s << QString() << u"keep"_s;
        QTest::newRow("neither") << 200 << R"({"name":"x"})"_ba << QString() << u"keep"_s << u"keep"_s;
        QTest::newRow("not an object") << 200 << R"(["p@example.com"])"_ba << QString() << u"keep"_s << u"keep"_s;
        // The body is a usable profile, so this row shows that the status is checked before the
        // body is read.
        QTest::newRow("error status") << 500 << R"({"email":"p@example.com"})"_ba << QString() << u"keep"_s
                                      << u"keep"_s;
    }
    void profile()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, email);
        QFETCH(QString, userId);
        QFETCH(QString, fileUserId);
        m_server->setScenario(u"profile.status"_s, status);
        m_server->setScenario(u"profile.body"_s, body);
        // "user_id" and "extra" are there to show that the profile is merged into the file: keys
        // that the answer does not mention must survive.
        writeTokenFile({{u"access_token"_s, u"bearer-1"_s},
                        {u"token_expiry"_s, u"2026-03-01T12:00:00Z"_s},
                        {u"user_id"_s, u"keep"_s},
                        {u"extra"_s, u"x"_s}});
        m_auth->loadStoredTokens(); // signed in, no e-mail: fetches the profile
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(u"/auth/profile"_s).size(), 1, 10000);
        QCOMPARE(m_server->requestsTo(u"/auth/profile"_s).first().header("authorization"), "Bearer bearer-1"_ba);
        // With nothing to change there is no new value to wait for, so this branch waits for the
        // reply to disappear before it checks that all is as before.
        if (email.isNull()) {
            // The answer has been read once its reply is gone.
            QTRY_VERIFY(m_api->manager()->findChildren<QNetworkReply *>().isEmpty());
            QVERIFY(!m_auth->userEmail());
            QCOMPARE(m_auth->userId(), std::optional<QString>(u"keep"_s));
            QVERIFY(!tokenFile().contains(u"email"_s));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_auth->userEmail(), std::optional<QString>(email), 10000);
        // Memory and file are checked apart, because they differ in the row with only a username.
        QCOMPARE(m_auth->userId(), userId.isNull() ? std::nullopt : std::optional<QString>(userId));
        const QJsonObject file = tokenFile();
        QCOMPARE(file.value(u"email"_s).toString(), email);
        QCOMPARE(file.value(u"user_id"_s).toString(), fileUserId);
        QCOMPARE(file.value(u"access_token"_s).toString(), u"bearer-1"_s);
        QCOMPARE(file.value(u"extra"_s).toString(), u"x"_s);
    }

    // A profile answer that arrives after sign-out must not write a token file again.
    void profileAfterSignOutIsDropped()
    {
        writeTokenFile({{u"access_token"_s, u"bearer-1"_s}, {u"token_expiry"_s, u"2026-03-01T12:00:00Z"_s}});
        // Holds the answer back for 300 ms, long enough to clear the session while it is on its
        // way.
        m_server->setScenario(u"profile.delayMs"_s, 300);
        auto profile = run(m_auth->fetchProfile());
        // The session may only be cleared once the request has been sent; before that there would
        // be no late answer to drop.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(u"/auth/profile"_s).size(), 1, 10000);
        m_auth->clearLocalSession();
        QTRY_VERIFY_WITH_TIMEOUT(profile->done, 10000);
        QVERIFY(!QFile::exists(m_tokenPath));
        QVERIFY(!m_auth->userEmail());
    }

    // An access token alone makes the app start signed in, even when it has expired, and a refresh
    // then renews it. Each row names the log line that records the decision.
    void startUp_data()
    {
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("decision");
        QTest::newRow("no file") << QJsonObject() << false << u"  → no access_token, staying unauthenticated"_s;
        QTest::newRow("empty access token")
            << QJsonObject{{u"access_token"_s, u""_s}, {u"token_expiry"_s, u"2026-03-01T11:00:00Z"_s}} << false
            << u"  → no access_token, staying unauthenticated"_s;
        QTest::newRow("valid") << QJsonObject{{u"access_token"_s, u"a"_s},
                                              {u"refresh_token"_s, u"refresh-long"_s},
                                              {u"token_expiry"_s, u"2026-03-01T11:00:00Z"_s},
                                              {u"email"_s, u"a@example.com"_s},
                                              {u"user_id"_s, u"u1"_s}}
                               << true << u"  → token valid, remaining=3600s, scheduling refresh"_s;
        // The limit is the same as for the token getter: exactly 60 s left is already too little.
        QTest::newRow("exactly 60 s left")
            << QJsonObject{{u"access_token"_s, u"a"_s},
                           {u"refresh_token"_s, u"r"_s},
                           {u"token_expiry"_s, u"2026-03-01T10:01:00Z"_s}}
            << true << u"  → token expired (expiry=2026-03-01T10:01:00Z), refreshing via unified path"_s;
        QTest::newRow("past") << QJsonObject{{u"access_token"_s, u"a"_s},
                                             {u"refresh_token"_s, u"r"_s},
                                             {u"token_expiry"_s, u"2026-03-01T09:00:00Z"_s}}
                              << true
                              << u"  → token expired (expiry=2026-03-01T09:00:00Z), refreshing via unified path"_s;
        // An expiry that is missing or unreadable counts as expired, so the token is renewed
        // instead of being used for an unknown time.
        QTest::newRow("no expiry") << QJsonObject{{u"access_token"_s, u"a"_s}, {u"refresh_token"_s, u"r"_s}} << true
                                   << u"  → token expired (expiry=nil), refreshing via unified path"_s;
        QTest::newRow("garbage expiry") << QJsonObject{{u"access_token"_s, u"a"_s},
                                                       {u"refresh_token"_s, u"r"_s},
                                                       {u"token_expiry"_s, u"soon"_s}}
                                        << true << u"  → token expired (expiry=soon), refreshing via unified path"_s;
    }
    void startUp()
    {
        QFETCH(QJsonObject, file);
        QFETCH(bool, authenticated);
        QFETCH(QString, decision);
        // An empty object stands for "no file", so none is written.
        if (!file.isEmpty())
            writeTokenFile(file);
        m_auth->start();
        // Known as soon as start() returns, before any answer from the server. The user is thus
        // not shown as signed out while a refresh runs.
        QCOMPARE(m_auth->isAuthenticated(), authenticated);

        const QStringList lines = logLines();
        // Guards the fixed positions read below, since at() needs a valid index.
        QVERIFY(lines.size() > 4);
        QCOMPARE(lines.first(), u"AuthManager.init — starting loadStoredTokens"_s);
        QCOMPARE(lines.at(1), u"===== APP LAUNCH — loadStoredTokens() ====="_s);
        QCOMPARE(lines.at(2), u"  tokenFileExists="_s + (file.isEmpty() ? u"false"_s : u"true"_s));
        // QJsonObject returns its keys sorted, which is also the order in the log.
        QStringList keys;
        for (const QString &key : file.keys())
            keys << u'"' + key + u'"';
        QCOMPARE(lines.at(3), u"  keys=["_s + keys.join(u", "_s) + u']');
        QVERIFY(lines.contains(decision));
        QVERIFY(
            lines.contains(u"AuthManager.init — done, isAuthenticated="_s + (authenticated ? u"true"_s : u"false"_s)));
        // The line says true only for a token of more than 8 characters: "refresh-long" has 12 and
        // passes, "r" has 1 and does not.
        QCOMPARE(lines.contains(u"  hasNonEmptyRefreshToken=true"_s),
                 file.value(u"refresh_token"_s).toString().size() > 8);

        // The text tells the cases apart: the valid row says "scheduling refresh", which does not
        // contain "refreshing".
        if (decision.contains(u"refreshing"_s)) {
            // The "bootstrap" refresh renews the token and plans the next refresh.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(u"/oidc/token"_s).size(), 1, 10000);
            const QUrlQuery form(QString::fromUtf8(m_server->requestsTo(u"/oidc/token"_s).first().body));
            // A code exchange goes to the same endpoint, so the grant type shows that this request
            // really is a refresh.
            QCOMPARE(form.queryItemValue(u"grant_type"_s), u"refresh_token"_s);
            QCOMPARE(form.queryItemValue(u"refresh_token"_s), u"r"_s);
            QTRY_VERIFY_WITH_TIMEOUT(m_auth->hasRefreshTimer(), 10000);
            QVERIFY(m_auth->isAuthenticated());
            QCOMPARE(m_analytics->eventsNamed(u"zantoc_app_auth_refresh_succeeded"_s).size(), 1);
        } else {
            QVERIFY(m_server->requestsTo(u"/oidc/token"_s).isEmpty());
            // Among the rows that send nothing, only the valid token has a refresh planned;
            // without an access token there is nothing to renew.
            QCOMPARE(m_auth->hasRefreshTimer(), decision.contains(u"valid"_s));
        }
        if (decision.contains(u"valid"_s)) {
            QCOMPARE(m_auth->userEmail(), std::optional<QString>(u"a@example.com"_s));
            QCOMPARE(m_auth->userId(), std::optional<QString>(u"u1"_s));
            QVERIFY(m_server->requestsTo(u"/auth/profile"_s).isEmpty()); // e-mail known: no profile fetch
        }
    }

    // Fixes the complete log of a start with a valid token, in order. The refresh token has only 5
    // characters, so the line about a non-empty refresh token is not among them. The token has
    // 3600 s left and the refresh is planned 300 s earlier, at 3300 s.
    void startUpLogLinesOfValidFile()
    {
        writeTokenFile({{u"access_token"_s, u"a"_s},
                        {u"refresh_token"_s, u"short"_s},
                        {u"token_expiry"_s, u"2026-03-01T11:00:00Z"_s},
                        {u"email"_s, u"a@example.com"_s}});
        m_auth->loadStoredTokens();
        QCOMPARE(logLines(),
                 (QStringList{
                     u"===== APP LAUNCH — loadStoredTokens() ====="_s, u"  tokenFileExists=true"_s,
                     u"  keys=[\"access_token\", \"email\", \"refresh_token\", \"token_expiry\"]"_s,
                     u"  hasAccessToken=true"_s, u"  hasRefreshToken=true"_s, u"  tokenExpiry=2026-03-01T11:00:00Z"_s,
                     u"  email=a@example.com"_s, u"  → token valid, remaining=3600s, scheduling refresh"_s,
                     u"scheduleRefresh() — next refresh in 3300s (DispatchSourceTimer.strict + wallDeadline)"_s}));
    }
};

// Needs an event loop for network and coroutines but no display, because the browser is replaced
// by a fake.
QTEST_GUILESS_MAIN(TestAuthSignIn)
#include "tst_authsignin.moc"
