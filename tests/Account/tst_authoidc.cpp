// Token refresh against the real OpenID Connect provider (tests/oidc), and the development server's bearer check.

#include "Account/AuthLog.h"
#include "AuthTestHarness.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "Installed.h"
#include "JwtValidator.h"
#include "OidcProviderFixture.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {
// The same id is used by the harness, for signing in and as the audience the validator expects, so
// a token issued for it passes all three.
const QString clientId = u"zantocdevclient000001"_s;
const QString redirectUri = u"zantoc-mac://auth/callback"_s;

// This reads claims without checking the signature, so what it returns proves nothing about who
// issued the token.
QJsonObject payloadOf(const QString &jwt)
{
    return AuthManager::decodeJWTClaims(jwt);
}
} // namespace

// The provider and the API server start once and serve all the tests; only the harness, token file
// and log are new each time. Grants therefore live on between tests, and each test signs in for
// itself so that revoking or reusing its refresh token cannot disturb another. The app side talks
// to the provider for refreshes, and the resulting ID token is then shown to the DevServer, which
// checks it with the provider's public keys.
class TestAuthOidc : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnv> m_env;
    InstalledSettings m_settings;
    std::unique_ptr<OidcProviderFixture> m_provider;
    std::unique_ptr<DevServer> m_api;
    std::unique_ptr<AuthTestHarness> m_h;
    QString m_tokenPath;

    QString authLog() const
    {
        QFile file(AuthLog::fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    /** Signs in at the provider and stores the tokens as the app would, already stale. */
    QJsonObject signInStale()
    {
        QString error;
        const QJsonObject tokens = m_provider->signIn(clientId, redirectUri, &error);
        // This only warns, because QVERIFY contains a plain return and cannot be used in a
        // function that returns a value. Callers see an empty object on failure.
        if (tokens.isEmpty())
            qWarning() << error;
        // The stored expiry lies 10 s in the past, so the next validAccessToken() has to refresh,
        // although the ID token itself is still valid at the provider.
        m_h->writeTokens(tokens.value(u"id_token"_s).toString(), tokens.value(u"refresh_token"_s).toString(), -10,
                         u"tester@example.test"_s);
        return tokens;
    }

    int apiStatusWith(const QString &bearer)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_api->origin() + u"/"_s));
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        QNetworkReply *reply = network.get(request);
        // The reply cannot finish before the event loop runs, so a spy made after get() still
        // catches the signal.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        // With no HTTP answer, after a timeout or a failed connection, the attribute is empty and
        // the result is 0, which matches no expected status.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return status;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        m_provider = std::make_unique<OidcProviderFixture>(QStringLiteral(ZANTOC_SOURCE_DIR "/tests/oidc"),
                                                           QStringLiteral(ZANTOC_BINARY_DIR "/oidc-provider"));
        QString error;
        QVERIFY2(m_provider->start(&error), qPrintable(error));
        m_api = std::make_unique<DevServer>();
        QVERIFY(m_api->listen());
        // The keys and the issuer can be read only once the provider is running, so it starts
        // first. A count of one shows that its signing key was understood; with no usable key
        // every bearer would be refused.
        const JwtValidator validator(m_provider->jwks(), clientId, m_provider->issuer());
        QCOMPARE(validator.keyCount(), 1);
        m_api->setTokenValidator(validator.asTokenValidator());
    }

    void cleanupTestCase()
    {
        // The harness goes before the servers it may still be talking to.
        m_h.reset();
        m_api.reset();
        m_provider.reset(); // stops node by its pid
    }

    void init()
    {
        m_tokenPath = m_env->path() + u"/data/Zantoc/auth-tokens.json"_s;
        QFile::remove(m_tokenPath);
        QFile::remove(AuthLog::fileURL());
        AuthLog::resetForTesting();
        // Here the harness refreshes at the OpenID Connect provider; the DevServer only plays the
        // API that receives the bearer.
        m_h = std::make_unique<AuthTestHarness>(m_tokenPath, m_provider->origin(), clientId);
    }

    void cleanup() { m_h.reset(); }

    void staleTokenIsRefreshedAndRotated()
    {
        const QJsonObject first = signInStale();
        QVERIFY(!first.isEmpty());
        QCOMPARE(payloadOf(first.value(u"id_token"_s).toString()).value(u"email"_s).toString(),
                 u"tester@example.test"_s);

        auto outcome = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(outcome));
        QVERIFY2(outcome->value, outcome->describeError().c_str());
        // (Within the same second the provider may issue byte-identical ID tokens; the refresh token rotates.)
        const QString bearer = *outcome->value;
        QCOMPARE(m_provider->jwks().isEmpty(), false);
        // The audience is the client id, which shows that the bearer is the ID token. It is stored
        // under "access_token" all the same.
        QCOMPARE(payloadOf(bearer).value(u"aud"_s).toString(), clientId);

        const AuthTokenStore::TokenMap stored = m_h->manager.tokenStore().readAll();
        QCOMPARE(stored.value(u"access_token"_s), bearer);
        QVERIFY(!stored.value(u"refresh_token"_s).isEmpty());
        QVERIFY(stored.value(u"refresh_token"_s) != first.value(u"refresh_token"_s).toString());
        // The exact match works because the fake clock stands still during the refresh: the expiry
        // is its present time plus the 3600 s lifetime.
        QCOMPARE(stored.value(u"token_expiry"_s), AuthTokenStore::formatExpiry(m_h->clock.now().addSecs(3600)));
        QCOMPARE(m_h->manager.userEmail(), std::optional<QString>(u"tester@example.test"_s));
        QCOMPARE(m_h->manager.userId(), std::optional<QString>(u"test-user-0001"_s));
        QVERIFY(m_h->manager.isAuthenticated());

        // The API server takes the new ID token as the bearer.
        QCOMPARE(apiStatusWith(bearer), 200);
    }

    // The first refresh swaps the original refresh token for a newer one. Putting the original
    // back in the file and refreshing again counts as reuse, which the provider answers with 400.
    // The app must then delete its tokens and announce the expired session exactly once.
    void reusedRefreshTokenSignsOut()
    {
        const QJsonObject first = signInStale();
        auto rotated = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(rotated));
        QVERIFY(rotated->value);
        const QString newest = m_h->manager.tokenStore().readAll().value(u"refresh_token"_s);

        // The answer to the first refresh is lost: the old refresh token is presented again.
        m_h->writeTokens(first.value(u"id_token"_s).toString(), first.value(u"refresh_token"_s).toString(), -10);
        // The spy is made after the successful refresh, so it counts only what the rejection
        // posts.
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        auto reused = m_h->start(m_h->manager.validAccessToken());
        QVERIFY(m_h->settle(reused));
        const std::optional<AuthError> error = reused->errorAs<AuthError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), AuthError::Kind::RefreshRejected);
        QCOMPARE(error->status(), 400);
        QVERIFY(!QFileInfo::exists(m_tokenPath));
        QVERIFY(!m_h->manager.isAuthenticated());
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().first().toString(), u"zantoc.sessionExpired"_s);

        // Reuse revoked the whole grant: the newest refresh token is dead too.
        QCOMPARE(m_provider->refreshDirectly(newest, clientId), 400);
    }

    void revokedGrantSignsOutInBackground()
    {
        const QJsonObject tokens = signInStale();
        QVERIFY(m_provider->revoke(tokens.value(u"refresh_token"_s).toString(), clientId));
        // A lifetime of 3600 s puts the refresh 300 s before expiry, which is why the clock below
        // jumps 3300 s.
        m_h->manager.scheduleRefresh(3600);
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);

        // The planned refresh fires (on the fake wall clock) and is rejected.
        m_h->clock.suspendFor(3300 * 1000);
        // The request goes to a separate process in real time, so this waits longer than the
        // default of five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(authLog().contains(u"refreshInBackground(timer) — terminal: "_s), 15000);
        QVERIFY(
            authLog().contains(u"applyTerminalDecision() — REJECTED (status=400, trigger=timer): forcing re-auth"_s));
        QVERIFY(!QFileInfo::exists(m_tokenPath));
        QVERIFY(!m_h->manager.isAuthenticated());
        QCOMPARE(posted.count(), 1);
        QCOMPARE(m_h->manager.transientRetryCount(), 0); // a rejection starts no retries
    }

    // The run command's provider keeps its signing key and grants in a state folder, so after a restart the app's
    // stored ID token still passes the API server and its refresh token still works; the tests' provider starts
    // fresh, and a restart forgets both.
    void restartedProviderKeepsItsStateOnlyWithAStateFolder_data()
    {
        // The flag is both the setup and the expected result: with a folder the old tokens must
        // still work, without one they must fail.
        QTest::addColumn<bool>("stateFolder");
        QTest::newRow("state folder (the run command)") << true;
        QTest::newRow("fresh (the tests)") << false;
    }
    void restartedProviderKeepsItsStateOnlyWithAStateFolder()
    {
        QFETCH(bool, stateFolder);
        // This test stops and restarts its provider, so it uses one of its own and leaves the
        // shared one running.
        OidcProviderFixture provider(QStringLiteral(ZANTOC_SOURCE_DIR "/tests/oidc"),
                                     QStringLiteral(ZANTOC_BINARY_DIR "/oidc-provider"));
        OidcProviderFixture::Options options;
        if (stateFolder)
            options.stateDir = m_env->path() + u"/oidc-state"_s;
        QString error;
        QVERIFY2(provider.start(options, &error), qPrintable(error));
        const QJsonObject tokens = provider.signIn(clientId, redirectUri, &error);
        QVERIFY2(!tokens.isEmpty(), qPrintable(error));
        const QString idToken = tokens.value(u"id_token"_s).toString();
        const QString issuer = provider.issuer();

        provider.stop();
        // The port is part of the issuer, so the restart must reuse it. On another port the old ID
        // token would fail on its issuer in both rows, and the key would not be tested.
        options.port = quint16(QUrl(issuer).port());
        QVERIFY2(provider.start(options, &error), qPrintable(error));
        QCOMPARE(provider.issuer(), issuer);
        const qint64 exp = qint64(payloadOf(idToken).value(u"exp"_s).toDouble());
        // Checking at one second before expiry keeps the wall clock out of it, so the result
        // depends on whether the signing key survived.
        QCOMPARE(JwtValidator(provider.jwks(), clientId, issuer).validate(idToken, exp - 1), stateFolder);
        QByteArray body;
        QCOMPARE(provider.refreshDirectly(tokens.value(u"refresh_token"_s).toString(), clientId, &body),
                 stateFolder ? 200 : 400);
        if (stateFolder) {
            const QJsonObject refreshed = QJsonDocument::fromJson(body).object();
            QCOMPARE(payloadOf(refreshed.value(u"id_token"_s).toString()).value(u"sub"_s).toString(),
                     u"test-user-0001"_s);
            // The signing key is a secret: the folder and its files are the user's own.
            const auto mode = [](const QString &path) {
                struct stat st {
                };
                // The mask keeps the permission bits and drops the file type. A missing file gives
                // 0, which matches none of the expected modes.
                return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0u;
            };
            QCOMPARE(mode(options.stateDir), 0700u);
            QCOMPARE(mode(options.stateDir + u"/signing-key.json"_s), 0600u);
            QCOMPARE(mode(options.stateDir + u"/store.json"_s), 0600u);
        }
    }

    void apiServerChecksTheBearer()
    {
        const QJsonObject tokens = m_provider->signIn(clientId, redirectUri);
        const QString idToken = tokens.value(u"id_token"_s).toString();
        const qint64 exp = qint64(payloadOf(idToken).value(u"exp"_s).toDouble());
        const JwtValidator validator(m_provider->jwks(), clientId, m_provider->issuer());

        QString reason;
        QVERIFY2(validator.validate(idToken, exp - 1, &reason), qPrintable(reason));
        // The expiry second itself is already too late: a token is valid only while the time is
        // below exp.
        QVERIFY(!validator.validate(idToken, exp, &reason));
        QCOMPARE(reason, u"expired"_s);
        QVERIFY(!JwtValidator(m_provider->jwks(), u"another-client"_s).validate(idToken, exp - 1, &reason));
        QCOMPARE(reason, u"wrong audience"_s);

        QStringList parts = idToken.split(u'.');
        // A payload with a later expiry under the old signature.
        QJsonObject forged = payloadOf(idToken);
        forged.insert(u"exp"_s, exp + 3600);
        parts[1] = QString::fromLatin1(QJsonDocument(forged)
                                           .toJson(QJsonDocument::Compact)
                                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // The time is one second before the original expiry, so the token is not refused for its
        // age, and the changed payload no longer fits the signature.
        QVERIFY(!validator.validate(parts.join(u'.'), exp - 1, &reason));
        QCOMPARE(reason, u"bad signature"_s);
        // An unsigned token.
        parts[0] = QString::fromLatin1(
            QByteArray(R"({"alg":"none"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QVERIFY(!validator.validate(parts.join(u'.'), exp - 1, &reason));

        QCOMPARE(apiStatusWith(idToken), 200);
        // The pieces still hold the unsigned header and the forged payload from above.
        QCOMPARE(apiStatusWith(parts.join(u'.')), 401);
        // Once the token has expired the server answers 401.
        m_api->setTokenValidator(validator.asTokenValidator(exp - QDateTime::currentSecsSinceEpoch()));
        // The offset moves the validator's time to exp. With 3600 s left it is 3600, which lands
        // on the first second that counts as expired.
        QCOMPARE(apiStatusWith(idToken), 401);
        // The API server is shared, so the shifted validator must be replaced, or later tests
        // would get 401 for good tokens.
        m_api->setTokenValidator(validator.asTokenValidator());
    }
};

QTEST_GUILESS_MAIN(TestAuthOidc)
#include "tst_authoidc.moc"
