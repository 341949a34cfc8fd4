// Sign-in end to end: the real OpenID Connect provider (tests/oidc), a browser stand-in that follows its redirects,
// the built app started a second time with the callback URL (as the desktop's URL handler starts it), the running
// instance's socket, the application delegate, the sign-in manager, and the development API server checking the
// provider's ID tokens.

#include "Account/ApiSession.h"
#include "Account/AuthError.h"
#include "Account/AuthLog.h"
#include "Account/AuthManager.h"
#include "BrowserStandIn.h"
#include "Core/SettingsSuites.h"
#include "CrashLogText.h"
#include "DevServer.h"
#include "FakeAnalyticsClient.h"
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "FakeUrlOpener.h"
#include "JwtValidator.h"
#include "OidcProviderFixture.h"
#include "ProcessRun.h"
#include "Shell/AppDelegate.h"
#include "Shell/SingleInstance.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
const QString kClientId = u"zantocdevclient000001"_s;
const QString kRedirect = u"zantoc-mac://auth/callback"_s;
const QString kEmail = u"tester@example.test"_s;
const QString kUserId = u"test-user-0001"_s;
constexpr int kWaitMs = 20000;

using Outcome = TaskOutcome<TaskOutcomes::NoValue>;

std::shared_ptr<Outcome> run(QCoro::Task<> task)
{
    return TaskOutcomes::start(std::move(task));
}

QString withState(const QUrl &callback, const std::optional<QString> &state)
{
    QUrlQuery query(callback);
    query.removeAllQueryItems(u"state"_s);
    if (state)
        query.addQueryItem(u"state"_s, *state);
    QUrl tampered = callback;
    tampered.setQuery(query);
    return tampered.toString(QUrl::FullyEncoded);
}

/**
 * The sign-in road of the running app as the composition root wires it: the sign-in manager over the default token
 * file, the single-instance socket in XDG_RUNTIME_DIR, and the delegate that takes the URLs arriving there. The
 * system browser is replaced by a recorder; the test plays the browser.
 */
struct RunningApp {
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    ApiSession api{&clock, nullptr};
    AuthManager auth;
    FakeUrlOpener browser;
    SingleInstance instance;
    AppDelegate delegate;

    RunningApp(const QString &identityOrigin, const QString &apiOrigin)
        : auth(AuthManager::Dependencies{AuthTokenStore(), &clock, &api, nullptr, nullptr, identityOrigin, kClientId,
                                         kRedirect, apiOrigin})
    {
        AuthManager::install(&auth);
        auth.setUrlOpener(&browser);
        QObject::connect(&instance, &SingleInstance::urlReceived, &delegate, &AppDelegate::handleGetURL);
    }
};
} // namespace

class TestSignInEndToEnd : public QObject
{
    Q_OBJECT
    std::optional<TestEnv> m_env;
    FakeSettingsSuite m_appGroup;
    FakeSettingsSuite m_standard;
    std::unique_ptr<FakeAnalyticsClient> m_analytics;
    std::unique_ptr<OidcProviderFixture> m_provider;
    std::optional<JwtValidator> m_validator;
    std::unique_ptr<DevServer> m_api;
    std::unique_ptr<BrowserStandIn> m_browser;
    std::unique_ptr<RunningApp> m_app;

    static QString appBinary() { return QStringLiteral(ZANTOC_APP_BIN); }

    void launchApp()
    {
        m_app.reset(); // the previous instance lets go of its socket first
        m_app = std::make_unique<RunningApp>(m_provider->origin(), m_api->origin());
        QVERIFY(m_app->instance.listen());
    }

    static QString readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString signInLog() const { return readFile(AuthLog::fileURL()); }
    QString delegateLog() const { return readFile(m_env->logFolder() + u"zantoc-auth.log"_s); }
    QJsonObject tokenFile() const
    {
        return QJsonDocument::fromJson(readFile(AuthTokenStore::defaultFilePath()).toUtf8()).object();
    }

    /** Starts a sign-in and returns it once the app asked the browser to open the authorisation URL. */
    std::shared_ptr<Outcome> startSignIn(bool forceRelogin)
    {
        const qsizetype before = m_app->browser.opened.size();
        auto outcome = run(m_app->auth.login(forceRelogin));
        [&] { QTRY_COMPARE_WITH_TIMEOUT(m_app->browser.opened.size(), before + 1, kWaitMs); }();
        return outcome;
    }

    /** What the browser does with the authorisation URL: ends at the provider's redirect to the app's scheme. */
    QUrl browse()
    {
        const QUrl authorization = m_app->browser.opened.last();
        const QUrl callback = m_browser->followToCallback(authorization);
        [&] {
            QVERIFY2(callback.isValid(), qPrintable(m_browser->error()));
            QCOMPARE(callback.scheme(), u"zantoc-mac"_s);
        }();
        return callback;
    }

    /**
     * The desktop starts the app with the URL while it already runs: the new process hands the URL to the running
     * instance through its socket and exits.
     */
    void secondStart(const QString &url)
    {
        QVERIFY2(QFileInfo(appBinary()).isExecutable(), "the app binary is not built");
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s); // should it not find us, it must not open a window
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Waiting in the event loop: the running instance lives in this process and must be able to answer.
        QVERIFY2(runToEnd(second, appBinary(), {url}, kWaitMs), "the second start did not exit");
        QCOMPARE(second.exitCode(), 0);
    }

    /** A whole sign-in on the real road; returns the callback URL the browser was sent to. */
    QUrl signIn(bool forceRelogin = false)
    {
        auto outcome = startSignIn(forceRelogin);
        const QUrl callback = browse();
        if (QTest::currentTestFailed())
            return {};
        secondStart(callback.toString(QUrl::FullyEncoded));
        if (QTest::currentTestFailed())
            return {};
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, kWaitMs);
            QVERIFY2(!outcome->error, outcome->describeError().c_str());
        }();
        return callback;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        SettingsSuites::install(&m_appGroup, &m_standard);
        m_analytics = std::make_unique<FakeAnalyticsClient>();
        m_provider = std::make_unique<OidcProviderFixture>(QStringLiteral(ZANTOC_SOURCE_DIR "/tests/oidc"),
                                                           QStringLiteral(ZANTOC_BINARY_DIR "/oidc-provider"));
        QString error;
        QVERIFY2(m_provider->start(&error), qPrintable(error));
        m_validator.emplace(m_provider->jwks(), kClientId, m_provider->issuer());
        QCOMPARE(m_validator->keyCount(), 1);
        // One API server for the whole run: Qt 6.4 may crash tearing one down under a kept-alive connection.
        m_api = std::make_unique<DevServer>();
        QVERIFY(m_api->listen());
        m_api->setTokenValidator(m_validator->asTokenValidator());
        // The user's browser: it keeps its session at the provider from one sign-in to the next.
        m_browser = std::make_unique<BrowserStandIn>();
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_api.reset();
        m_provider.reset(); // stops node by its pid
        m_analytics.reset();
        SettingsSuites::install(nullptr, nullptr);
    }

    void init()
    {
        m_app.reset();
        QFile::remove(AuthTokenStore::defaultFilePath());
        QFile::remove(AuthLog::fileURL());
        AuthLog::resetForTesting();
        // The delegate writes its log file only when it exists.
        QFile delegateLogFile(m_env->logFolder() + u"zantoc-auth.log"_s);
        QVERIFY(delegateLogFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        m_api->clearRequests();
        m_api->clearScenarios();
        launchApp();
    }

    void cleanup() { m_app.reset(); }

    void signInThroughTheBrowserAndTheSecondStart()
    {
        m_app->auth.start();
        QVERIFY(!m_app->auth.isAuthenticated());
        QSignalSpy received(&m_app->instance, &SingleInstance::urlReceived);

        const QUrl callback = signIn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toString(), callback.toString(QUrl::FullyEncoded));
        const QString code = QUrlQuery(callback).queryItemValue(u"code"_s, QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());
        QVERIFY(QUrlQuery(callback).hasQueryItem(u"iss"_s)); // the provider adds its issuer; that is accepted

        // The token file: the provider's ID token as the bearer, with the refresh token, expiry and the account.
        const QJsonObject file = tokenFile();
        const QString bearer = file.value(u"access_token"_s).toString();
        const QJsonObject claims = AuthManager::decodeJWTClaims(bearer);
        QCOMPARE(claims.value(u"iss"_s).toString(), m_provider->issuer());
        QCOMPARE(claims.value(u"aud"_s).toString(), kClientId);
        QString reason;
        QVERIFY2(m_validator->validate(bearer, QDateTime::currentSecsSinceEpoch(), &reason), qPrintable(reason));
        QVERIFY(!file.value(u"refresh_token"_s).toString().isEmpty());
        QCOMPARE(file.value(u"token_expiry"_s).toString(),
                 AuthTokenStore::formatExpiry(m_app->clock.now().addSecs(3600)));
        const std::optional<QDateTime> expiry = AuthTokenStore::parseExpiry(file.value(u"token_expiry"_s).toString());
        QVERIFY(expiry);
        QVERIFY(qAbs(expiry->toSecsSinceEpoch() - qint64(claims.value(u"exp"_s).toDouble())) < 120);
        QCOMPARE(file.value(u"email"_s).toString(), kEmail);
        QCOMPARE(file.value(u"user_id"_s).toString(), kUserId);

        QVERIFY(m_app->auth.isAuthenticated());
        QCOMPARE(m_app->auth.userEmail(), std::optional<QString>(kEmail));
        QCOMPARE(m_app->auth.userId(), std::optional<QString>(kUserId));
        QVERIFY(m_app->auth.hasRefreshTimer());
        QVERIFY(!m_app->auth.pendingState());
        QVERIFY(m_api->isTokenAccepted(bearer));

        // The authorisation code never reaches a log.
        QVERIFY(delegateLog().contains(u"AppDelegate.handleGetURL — raw urlString=zantoc-mac://auth/callback\n"_s));
        QVERIFY(delegateLog().contains(u"AppDelegate.handleGetURL — forwarding to AuthManager"_s));
        QVERIFY(!delegateLog().contains(code));
        QVERIFY(signInLog().contains(u"exchangeToken() — SUCCESS email=tester@example.test expiresIn=3600"_s));
        QVERIFY(!signInLog().contains(code));
    }

    void startUpRestoresTheStoredSession_data()
    {
        QTest::addColumn<bool>("withoutAccount");
        QTest::newRow("complete file") << false;
        QTest::newRow("file without e-mail and user id: profile from the API server") << true;
    }
    void startUpRestoresTheStoredSession()
    {
        QFETCH(bool, withoutAccount);
        signIn();
        if (QTest::currentTestFailed())
            return;
        QJsonObject stored = tokenFile();
        const QString bearer = stored.value(u"access_token"_s).toString();
        if (withoutAccount) {
            stored.remove(u"email"_s);
            stored.remove(u"user_id"_s);
            QFile file(AuthTokenStore::defaultFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(stored).toJson());
        }

        // The next launch of the app.
        launchApp();
        m_api->clearRequests();
        m_app->auth.start();
        QVERIFY(m_app->auth.isAuthenticated());
        QVERIFY(m_app->auth.hasRefreshTimer());
        QVERIFY(signInLog().contains(u"  → token valid, remaining="_s));

        if (withoutAccount) {
            QTRY_COMPARE_WITH_TIMEOUT(m_app->auth.userEmail(), std::optional<QString>(kEmail), kWaitMs);
            const QList<RecordedRequest> profiles = m_api->requestsTo(u"/auth/profile"_s);
            QCOMPARE(profiles.size(), 1);
            QCOMPARE(profiles.first().header("authorization"), "Bearer "_ba + bearer.toUtf8());
            QCOMPARE(m_app->auth.userId(), std::optional<QString>(kUserId));
            QCOMPARE(tokenFile().value(u"email"_s).toString(), kEmail);
            QCOMPARE(tokenFile().value(u"user_id"_s).toString(), kUserId);
        } else {
            QCOMPARE(m_app->auth.userEmail(), std::optional<QString>(kEmail));
            QCOMPARE(m_app->auth.userId(), std::optional<QString>(kUserId));
            QVERIFY(m_api->requestsTo(u"/auth/profile"_s).isEmpty());
        }
        QCOMPARE(tokenFile().value(u"access_token"_s).toString(), bearer);
    }

    void signOutTellsTheApiServerAndForgetsTheSession()
    {
        signIn();
        if (QTest::currentTestFailed())
            return;
        const QString bearer = tokenFile().value(u"access_token"_s).toString();

        auto outcome = run(m_app->auth.logout());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, kWaitMs);
        const QList<RecordedRequest> logouts = m_api->requestsTo(u"/auth/logout"_s);
        QCOMPARE(logouts.size(), 1);
        QCOMPARE(logouts.first().method, "POST"_ba);
        QCOMPARE(logouts.first().header("authorization"), "Bearer "_ba + bearer.toUtf8());
        QVERIFY(m_api->isTokenAccepted(bearer));
        QVERIFY(!QFileInfo::exists(AuthTokenStore::defaultFilePath()));
        QVERIFY(!m_app->auth.isAuthenticated());
        QVERIFY(!m_app->auth.userEmail());
        QVERIFY(!m_app->auth.hasRefreshTimer());

        launchApp();
        m_app->auth.start();
        QVERIFY(!m_app->auth.isAuthenticated());
    }

    void tamperedCallbackKeepsThePreviousSession_data()
    {
        QTest::addColumn<QString>("tampering");
        QTest::newRow("another state") << u"other"_s;
        QTest::newRow("state in upper case") << u"upper"_s;
        QTest::newRow("no state") << u"none"_s;
    }
    void tamperedCallbackKeepsThePreviousSession()
    {
        QFETCH(QString, tampering);
        signIn();
        if (QTest::currentTestFailed())
            return;
        const QJsonObject previous = tokenFile();

        // A sign-in to switch accounts; what reaches the app is not what the provider sent.
        auto outcome = startSignIn(true);
        const QUrl callback = browse();
        if (QTest::currentTestFailed())
            return;
        const QString state = QUrlQuery(callback).queryItemValue(u"state"_s, QUrl::FullyDecoded);
        QCOMPARE(m_app->auth.pendingState(), std::optional<QString>(state));
        std::optional<QString> forged;
        if (tampering == u"other"_s)
            forged = QString(state).replace(0, 1, state.startsWith(u'0') ? u"1"_s : u"0"_s);
        else if (tampering == u"upper"_s)
            forged = state.toUpper();
        if (forged && *forged == state)
            QSKIP("the state has no letters to change in case");
        secondStart(withState(callback, forged));

        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, kWaitMs);
        const std::optional<AuthError> error = outcome->errorAs<AuthError>();
        QVERIFY2(error, outcome->describeError().c_str());
        QCOMPARE(error->kind(), AuthError::Kind::InvalidCallback);
        QVERIFY(signInLog().contains(u"login() — INVALID callback: state mismatch or missing code"_s));
        QCOMPARE(tokenFile(), previous);
        QVERIFY(m_app->auth.isAuthenticated());
        QCOMPARE(m_app->auth.userEmail(), std::optional<QString>(kEmail));

        // The genuine URL arriving afterwards finds no sign-in waiting.
        secondStart(callback.toString(QUrl::FullyEncoded));
        QTRY_VERIFY_WITH_TIMEOUT(
            signInLog().contains(u"handleAuthCallback() — received callback; hasContinuation=false"_s), kWaitMs);
        QCOMPARE(tokenFile(), previous);
    }

    // A link on any web page can start the app with a URL of any length: the second start must still only hand over
    // (here: drop) it and exit, never run as a second app next to the first.
    void overlongUrlOnSecondStartIsDroppedAndTheStartExits()
    {
        QSignalSpy received(&m_app->instance, &SingleInstance::urlReceived);
        secondStart(kRedirect + u"?code="_s + QString(SingleInstance::maxLineBytes, u'a'));
        if (QTest::currentTestFailed())
            return;
        // The second start logged why into this test's folder, not into the user's log.
        QVERIFY(crashLogText().contains(u"[SingleInstance] forward() — message not sent, longer than 4096 bytes\n"_s));
        secondStart(kRedirect + u"?code=after"_s); // the running instance still takes URLs
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWaitMs);
        QCOMPARE(received.first().first().toString(), kRedirect + u"?code=after"_s);
    }

    void secondCallbackAfterSuccessIsDropped()
    {
        const QUrl callback = signIn();
        if (QTest::currentTestFailed())
            return;
        const QJsonObject session = tokenFile();

        secondStart(callback.toString(QUrl::FullyEncoded));
        QTRY_VERIFY_WITH_TIMEOUT(
            signInLog().contains(u"handleAuthCallback() — received callback; hasContinuation=false"_s), kWaitMs);
        QCOMPARE(signInLog().count(u"exchangeToken() — POST "_s), 1);
        QCOMPARE(tokenFile(), session);
        QVERIFY(m_app->auth.isAuthenticated());
        // A replayed code would have made the provider revoke the whole grant; the session's refresh token still works.
        QCOMPARE(m_provider->refreshDirectly(session.value(u"refresh_token"_s).toString(), kClientId), 200);
    }
};

QTEST_GUILESS_MAIN(TestSignInEndToEnd)
#include "tst_signinendtoend.moc"
