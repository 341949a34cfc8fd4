// The main window's screens in a real window on Xvfb with the real services: the sign-in screen against the local
// OpenID Connect provider, the permissions screen, the identity menu against the development server, and switching
// the UI language while they are open. Screenshots of each checked state, light and dark.

#include "AppServices.h"
#include "AuthTestHarness.h"
#include "BuildConfig.h"
#include "BrowserStandIn.h"
#include "Core/BuildChannel.h"
#include "Core/LanguageManager.h"
#include "Desktop/PermissionsManager.h"
#include "DevServer.h"
#include "FakeAnalyticsClient.h"
#include "FakePermissionProbes.h"
#include "FakeSettingsSuite.h"
#include "FakeTokenProvider.h"
#include "FakeUrlOpener.h"
#include "Installed.h"
#include "IdentitiesRoutes.h"
#include "OidcProviderFixture.h"
#include "Pages/Settings/AuthViewModel.h"
#include "QuickTestWindow.h"
#include "Stores/IdentityManager.h"

#include <QAccessible>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
const QString clientId = u"zantocdevclient000001"_s;

QString textOf(QObject *object)
{
    return object ? object->property("text").toString() : QString();
}

/** The visible buttons of the window (open popups included) that a screen reader could not name or press. */
QStringList inaccessibleButtons(QQuickWindow *window)
{
    QStringList found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (item->inherits("QQuickAbstractButton")) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            const bool named = accessible && !accessible->text(QAccessible::Name).isEmpty();
            const bool pressable = accessible && accessible->actionInterface()
                && accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction());
            if (!named || !pressable)
                found << (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                       : item->objectName());
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(window->contentItem());
    return found;
}
} // namespace

class TestShellScreens : public QObject
{
    Q_OBJECT

    std::unique_ptr<OidcProviderFixture> m_provider;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<AppServices> m_services; // what the pages reach through shared()
    LanguageManager *m_language = nullptr;

    /** The content switch's screen: "auth", "permissions" or "main". */
    static QString screen(QuickTestWindow &view)
    {
        for (const QString &name : {u"auth"_s, u"permissions"_s, u"main"_s}) {
            if (QObject *loader = view.find(name + u"Loader"_s); loader && loader->property("active").toBool())
                return name;
        }
        return {};
    }

    static void screenshots(QuickTestWindow &view, const QString &name)
    {
        for (bool dark : {false, true}) {
            view.setDark(dark);
            QVERIFY(view.saveScreenshot(name + (dark ? u"-dark"_s : u"-light"_s)));
        }
        view.setDark(false);
    }

    /** Starts auth's manager on a stored token file and installs it, as a signed-in user's launch does. */
    static bool startSignedIn(AuthTestHarness &auth)
    {
        auth.writeTokens(u"bearer"_s, u"refresh"_s, 3600, u"tester@example.test"_s);
        auth.manager.start();
        if (!auth.manager.isAuthenticated())
            return false;
        AuthManager::install(&auth.manager);
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_provider = std::make_unique<OidcProviderFixture>(QStringLiteral(ZANTOC_SOURCE_DIR "/tests/oidc"),
                                                           QStringLiteral(ZANTOC_BINARY_DIR "/oidc-provider"));
        QString error;
        QVERIFY2(m_provider->start(&error), qPrintable(error));
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_services = std::make_unique<AppServices>();
        m_language = m_services->language.get();
        m_language->installBundleOverride();
    }

    void cleanupTestCase()
    {
        m_language = nullptr;
        m_services.reset();
        m_server.reset();
        m_provider.reset(); // stops node by its pid
    }

    void init() { m_language->setLanguage(u"en"_s); }

    // Sign in with Browser opens the provider's authorisation page; Cancel goes back; a refused code shows the error
    // with Try Again; the browser's callback signs in and the window moves on to the main view.
    void signInScreenAgainstTheProvider()
    {
        QTemporaryDir dir;
        AuthTestHarness auth(dir.filePath(u"auth-tokens.json"_s), m_provider->origin(), clientId);
        AuthManager::install(&auth.manager);
        FakeAccessibilityPermissionProbe accessibility;
        FakeMicrophonePermissionProbe microphone;
        PermissionsManager permissions(&accessibility, &microphone, &auth.clock);
        PermissionsManager::install(&permissions);
        QTRY_VERIFY(permissions.accessibilityGranted() && permissions.microphoneGranted());
        FakeAnalyticsClient analytics;
        const auto started = [&] { return analytics.eventsNamed(u"zantoc_app_login_started"_s).size(); };
        const auto results = [&] {
            QStringList list;
            for (const FakeAnalyticsClient::Event &event : analytics.eventsNamed(u"zantoc_app_login_result"_s))
                list << event.properties.value(u"result"_s).toString();
            return list;
        };

        {
            QuickTestWindow view;
            QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/ContentView.qml"_s)));
            QCOMPARE(screen(view), u"auth"_s);
            QVERIFY(view.findItem(u"idleBlock"_s)->isVisible());
            QCOMPARE(inaccessibleButtons(view.window()), QStringList());
            screenshots(view, u"signin-idle"_s);

            // Terms and Privacy open the web site's pages in the browser; in a development build the site is the
            // development server, which serves both.
            FakeUrlOpener webBrowser;
            Installed<UrlOpener> installedBrowser(&webBrowser);
            view.click(view.findItem(u"termsLink"_s));
            view.click(view.findItem(u"privacyLink"_s));
            QCOMPARE(webBrowser.opened,
                     (QList<QUrl>{QUrl(BuildChannel::websiteOrigin() + u"/terms"_s),
                                  QUrl(BuildChannel::websiteOrigin() + u"/privacy"_s)}));
            QCOMPARE(BuildChannel::websiteOrigin(), QString::fromUtf8(BuildConfig::apiOriginProduction));
            QNetworkAccessManager web;
            for (const QUrl &page : std::as_const(webBrowser.opened)) {
                QNetworkReply *reply = web.get(QNetworkRequest(QUrl(m_server->origin() + page.path())));
                QSignalSpy finished(reply, &QNetworkReply::finished);
                QVERIFY(finished.wait(10000));
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
                delete reply;
            }

            view.click(view.findItem(u"signInButton"_s));
            QCOMPARE(started(), 1);
            QCOMPARE(auth.opener.opened.size(), 1);
            QVERIFY(auth.opener.opened.last().toString().startsWith(m_provider->issuer() + u"/auth?"_s));
            QTRY_VERIFY(view.findItem(u"waitingBlock"_s)->isVisible());
            QCOMPARE(inaccessibleButtons(view.window()), QStringList());
            screenshots(view, u"signin-waiting"_s);
            // Space while waiting starts no second sign-in: the hidden button kept no keyboard focus
            view.window()->requestActivate();
            QTRY_VERIFY(view.window()->isActive());
            QTest::keyClick(view.window(), Qt::Key_Space);
            QTest::qWait(100);
            QCOMPARE(auth.opener.opened.size(), 1);
            QVERIFY(view.findItem(u"waitingBlock"_s)->isVisible());
            view.click(view.findItem(u"cancelButton"_s));
            QTRY_VERIFY(view.findItem(u"idleBlock"_s)->isVisible());
            // Nor after reaching the button with the keyboard, which starts the sign-in with Space once
            QQuickItem *signIn = view.findItem(u"signInButton"_s);
            for (int i = 0; i < 10 && !signIn->hasActiveFocus(); ++i)
                QTest::keyClick(view.window(), Qt::Key_Tab);
            QVERIFY(signIn->hasActiveFocus());
            QTest::keyClick(view.window(), Qt::Key_Space);
            QTRY_COMPARE(auth.opener.opened.size(), 2);
            QTRY_VERIFY(view.findItem(u"waitingBlock"_s)->isVisible());
            QTest::keyClick(view.window(), Qt::Key_Space);
            QTest::qWait(100);
            QCOMPARE(auth.opener.opened.size(), 2);
            QCOMPARE(started(), 2);
            view.click(view.findItem(u"cancelButton"_s));
            QTRY_VERIFY(view.findItem(u"idleBlock"_s)->isVisible());
            QTRY_COMPARE(results(), (QStringList{u"cancelled"_s, u"cancelled"_s}));

            // A code the provider never issued: the exchange is refused and the screen says so; the analytics
            // event follows the text.
            AuthViewModel *model = nullptr;
            std::function<void(QQuickItem *)> findModel = [&](QQuickItem *item) {
                if (!model)
                    model = item->findChild<AuthViewModel *>(QString(), Qt::FindDirectChildrenOnly);
                for (QQuickItem *child : item->childItems())
                    findModel(child);
            };
            findModel(view.window()->contentItem());
            QVERIFY(model);
            qsizetype errorEventsWhenShown = -1;
            QObject::connect(model, &AuthViewModel::errorMessageChanged, model, [&] {
                if (!model->errorMessage().isEmpty())
                    errorEventsWhenShown = results().count(u"error"_s);
            });
            view.click(view.findItem(u"signInButton"_s));
            QCOMPARE(started(), 3);
            QCOMPARE(auth.opener.opened.size(), 3);
            const QString state = QUrlQuery(auth.opener.opened.last()).queryItemValue(u"state"_s);
            auth.manager.handleAuthCallback(QUrl(u"zantoc-mac://auth/callback?code=forged&state="_s + state));
            QTRY_VERIFY_WITH_TIMEOUT(view.findItem(u"errorBlock"_s)->isVisible(), 20000);
            QVERIFY(!textOf(view.find(u"errorText"_s)).isEmpty());
            QCOMPARE(errorEventsWhenShown, 0);
            QTRY_COMPARE(results(), (QStringList{u"cancelled"_s, u"cancelled"_s, u"error"_s}));
            QCOMPARE(inaccessibleButtons(view.window()), QStringList());
            screenshots(view, u"signin-error"_s);
            view.click(view.findItem(u"tryAgainButton"_s));
            QTRY_VERIFY(view.findItem(u"idleBlock"_s)->isVisible());
            QCOMPARE(screen(view), u"auth"_s);

            // The browser signs in at the provider and hands the callback to the app.
            view.click(view.findItem(u"signInButton"_s));
            QCOMPARE(auth.opener.opened.size(), 4);
            BrowserStandIn browser;
            const QUrl callback = browser.followToCallback(auth.opener.opened.last());
            QVERIFY2(callback.scheme() == u"zantoc-mac"_s, qPrintable(browser.error()));
            auth.manager.handleAuthCallback(callback);
            QTRY_COMPARE_WITH_TIMEOUT(screen(view), u"main"_s, 20000);
            QVERIFY(auth.manager.isAuthenticated());
            QCOMPARE(auth.manager.userEmail(), std::optional<QString>(u"tester@example.test"_s));
            QCOMPARE(started(), 4);
            QCOMPARE(results(), (QStringList{u"cancelled"_s, u"cancelled"_s, u"error"_s, u"success"_s}));
            view.waitForFrame();
            QVERIFY(view.saveScreenshot(u"signin-done-main-view"_s));
            QVERIFY(view.failOnWarning());
        }
        PermissionsManager::install(nullptr);
        AuthManager::install(nullptr);
    }

    // Signed in with both permissions missing: each row says why and what to do; the screen moves on by itself once
    // both hold. Switching the language meanwhile re-translates the open screen, the instructions included.
    void permissionsScreenMovesOnOnceBothHold()
    {
        QTemporaryDir dir;
        AuthTestHarness auth(dir.filePath(u"auth-tokens.json"_s), m_provider->origin(), clientId);
        QVERIFY(startSignedIn(auth));
        FakeAccessibilityPermissionProbe accessibility;
        accessibility.trusted = false;
        FakeMicrophonePermissionProbe microphone;
        microphone.available = false;
        PermissionsManager permissions(&accessibility, &microphone, &auth.clock);
        PermissionsManager::install(&permissions);
        QTRY_VERIFY(!permissions.checkInProgress() && accessibility.checks > 0);
        m_language->setEngine(nullptr);

        {
            QuickTestWindow view;
            m_language->setEngine(view.engine());
            QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/ContentView.qml"_s)));
            QCOMPARE(screen(view), u"permissions"_s);
            QObject *continueButton = view.find(u"continueButton"_s);
            QVERIFY(continueButton && !continueButton->property("enabled").toBool());
            QQuickItem *microphoneRow = view.findItem(u"microphoneRow"_s);
            QQuickItem *accessibilityRow = view.findItem(u"accessibilityRow"_s);
            const auto instructions = [](QQuickItem *row) {
                return textOf(row->findChild<QObject *>(u"instructions"_s));
            };
            QVERIFY(instructions(microphoneRow).startsWith(u"fake: no sound server\n\nZantoc records through"_s));
            QVERIFY(instructions(accessibilityRow).startsWith(u"fake: no display\n\nZantoc watches"_s));
            QCOMPARE(inaccessibleButtons(view.window()), QStringList());
            // The note says where the permissions come from on this desktop, not another system's settings.
            const QString note = textOf(view.find(u"permissionsNote"_s));
            QVERIFY2(note.contains(u"X11"_s) && note.contains(u"AT-SPI"_s) && note.contains(u"sound settings"_s),
                     qPrintable(note));
            QVERIFY(!note.contains(u"System Settings"_s));
            screenshots(view, u"permissions-missing"_s);

            // The open screen follows a language switch.
            const QString subtitle = textOf(view.find(u"subtitle"_s));
            m_language->setLanguage(u"zh-Hans"_s);
            view.waitForFrame();
            QCOMPARE(microphoneRow->property("title").toString(), u"麦克风"_s);
            QCOMPARE(textOf(continueButton), u"继续"_s);
            QVERIFY(textOf(view.find(u"subtitle"_s)).startsWith(u"Zantoc 需要"_s));
            QVERIFY(instructions(microphoneRow).contains(u"声音服务器"_s));
            QVERIFY(instructions(accessibilityRow).contains(u"X 服务器"_s));
            QCOMPARE(textOf(view.find(u"permissionsNote"_s)),
                     u"你可以稍后更改：使用带有辅助功能服务（AT-SPI）的 X11 会话，并在声音设置中启用麦克风"_s);
            screenshots(view, u"permissions-missing-zh-Hans"_s);
            m_language->setLanguage(u"en"_s);
            view.waitForFrame();
            QCOMPARE(textOf(view.find(u"subtitle"_s)), subtitle);
            QVERIFY(instructions(microphoneRow).contains(u"Zantoc records through"_s));

            // The microphone comes back: its row shows the badge, the other row still asks.
            microphone.available = true;
            view.click(microphoneRow->findChild<QQuickItem *>(u"grantButton"_s));
            QTRY_VERIFY(microphoneRow->findChild<QQuickItem *>(u"grantedBadge"_s)->isVisible());
            QCOMPARE(screen(view), u"permissions"_s);
            screenshots(view, u"permissions-microphone-granted"_s);

            // Accessibility granted outside the app: the poll started by its button sees it and the screen goes.
            view.click(accessibilityRow->findChild<QQuickItem *>(u"grantButton"_s));
            QTRY_VERIFY(permissions.accessibilityPolling());
            accessibility.trusted = true;
            auth.clock.advance(PermissionsManager::kPollIntervalMs);
            QTRY_COMPARE(screen(view), u"main"_s);

            // The window answers a dictation's requests: "navigateToPermissions" checks again (access withdrawn
            // meanwhile brings the screen back), "navigateToAuth" shows the sign-in screen.
            accessibility.trusted = false;
            NotificationCenter::shared()->post(NotificationCenter::navigateToPermissions());
            QTRY_COMPARE(screen(view), u"permissions"_s);
            accessibility.trusted = true;
            NotificationCenter::shared()->post(NotificationCenter::navigateToPermissions());
            QTRY_COMPARE(screen(view), u"main"_s);
            NotificationCenter::shared()->post(NotificationCenter::navigateToAuth());
            QTRY_COMPARE(screen(view), u"auth"_s);
            QVERIFY(!auth.manager.isAuthenticated());
            QVERIFY(view.failOnWarning());
        }
        m_language->setEngine(nullptr);
        PermissionsManager::install(nullptr);
        AuthManager::install(nullptr);
    }

    // A signed-in user with both permissions never sees the permissions screen: until the first check answers the
    // window shows nothing, then the main view.
    void noPermissionsScreenBeforeTheFirstAnswer()
    {
        QTemporaryDir dir;
        AuthTestHarness auth(dir.filePath(u"auth-tokens.json"_s), m_provider->origin(), clientId);
        QVERIFY(startSignedIn(auth));
        FakeAccessibilityPermissionProbe accessibility;
        FakeMicrophonePermissionProbe microphone;
        QSemaphore answer; // the first check waits for the sound server until the test lets it answer
        microphone.block = &answer;
        {
            PermissionsManager permissions(&accessibility, &microphone, &auth.clock);
            PermissionsManager::install(&permissions);
            // Whatever happens, the check ends before the manager goes (it waits for its check).
            const auto unblock = qScopeGuard([&] {
                answer.release();
                PermissionsManager::install(nullptr);
            });
            QVERIFY(permissions.checkInProgress());
            {
                QuickTestWindow view;
                QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/ContentView.qml"_s)));
                QObject *permissionsLoader = view.find(u"permissionsLoader"_s);
                QVERIFY(permissionsLoader);
                QSignalSpy shown(permissionsLoader, SIGNAL(activeChanged()));
                QCOMPARE(screen(view), QString());
                QVERIFY(view.waitForFrame());
                QVERIFY(view.saveScreenshot(u"content-before-first-permission-check"_s));

                answer.release();
                QTRY_COMPARE(screen(view), u"main"_s);
                QCOMPARE(shown.count(), 0);
                QVERIFY(view.waitForFrame());
                QVERIFY(view.saveScreenshot(u"content-after-first-permission-check"_s));
                QVERIFY(view.failOnWarning());
            }
        }
        AuthManager::install(nullptr);
    }

    // The sign-in screen's texts follow a language switch while it is open.
    void signInScreenIsRetranslated()
    {
        QTemporaryDir dir;
        AuthTestHarness auth(dir.filePath(u"auth-tokens.json"_s), m_provider->origin(), clientId);
        AuthManager::install(&auth.manager);
        {
            QuickTestWindow view;
            m_language->setEngine(view.engine());
            QVERIFY(view.loadType(u"AuthView"_s));
            QCOMPARE(textOf(view.find(u"signInTitle"_s)), u"Sign in to Zantoc"_s);
            m_language->setLanguage(u"zh-Hans"_s);
            view.waitForFrame();
            QCOMPARE(textOf(view.find(u"signInTitle"_s)), u"登录 Zantoc"_s);
            QCOMPARE(textOf(view.find(u"signInButton"_s)), u"使用浏览器登录"_s);
            QCOMPARE(textOf(view.find(u"switchAccountButton"_s)), u"切换账号"_s);
            screenshots(view, u"signin-idle-zh-Hans"_s);
            m_language->setLanguage(u"en"_s);
            QCOMPARE(textOf(view.find(u"signInButton"_s)), u"Sign in with Browser"_s);
            QVERIFY(view.failOnWarning());
        }
        m_language->setEngine(nullptr);
        AuthManager::install(nullptr);
    }

    // The header's identity menu lists what the development server holds, refreshed each time a header appears;
    // choosing a row or "None" changes the active identity.
    void identityMenuAgainstTheDevServer()
    {
        IdentitiesRoutes::state(*m_server)->reset();
        m_server->clearRequests();
        m_server->setTokenValidator([](const QString &token) { return token == u"good"_s; });
        FakeClock clock;
        ApiSession api(&clock, nullptr);
        FakeTokenProvider tokens;
        tokens.token = u"good"_s;
        api.setTokenProvider(&tokens);
        FakeSettingsSuite settings;
        IdentityManager identities(
            IdentityManager::Dependencies{m_server->origin(), &api, &settings, u"production"_s, {}});
        IdentityManager::install(&identities);
        const auto listRequests = [this] { return m_server->requestsTo(u"/api/v1/identities"_s).size(); };
        {
            QuickTestWindow view(QSize(900, 420));
            QVERIFY(view.loadType(u"PageHeader"_s, {{u"title"_s, u"History"_s}}));
            QTRY_COMPARE(identities.availableIdentities().size(), 2);
            QCOMPARE(listRequests(), 1);
            QObject *name = view.find(u"identityName"_s);
            QTRY_COMPARE(textOf(name), u"General Tech"_s);

            QQuickItem *button = view.findItem(u"identityMenuButton"_s);
            view.click(button);
            QObject *popup = view.find(u"identityPopup"_s);
            QTRY_VERIFY(popup->property("opened").toBool());
            QQuickItem *none = view.findItem(u"identityRowNone"_s);
            QQuickItem *doctor = view.findItem(u"identityRow_doctor"_s);
            QVERIFY(none && doctor && view.findItem(u"identityRow_general-tech"_s));
            QVERIFY(!view.findItem(u"identityRow_lawyer"_s)); // disabled on the server
            QVERIFY(view.findItem(u"identityRow_general-tech"_s)->property("selected").toBool());
            QCOMPARE(inaccessibleButtons(view.window()), QStringList());
            screenshots(view, u"identity-menu-open"_s);

            view.click(doctor);
            QTRY_COMPARE(identities.activeIdentityId(), std::optional<QString>(u"doctor"_s));
            QTRY_COMPARE(textOf(name), u"Doctor"_s);
            QTRY_VERIFY(!popup->property("visible").toBool());
            screenshots(view, u"identity-menu-doctor"_s);

            view.click(button);
            QTRY_VERIFY(popup->property("opened").toBool());
            view.click(view.findItem(u"identityRowNone"_s));
            QTRY_COMPARE(identities.activeIdentityId(), std::optional<QString>());
            QVERIFY(!textOf(name).isEmpty());

            // The button's second click closes the list it opened; a press elsewhere closes it as well.
            view.click(button);
            QTRY_VERIFY(popup->property("opened").toBool());
            view.click(button);
            QTRY_VERIFY(!popup->property("visible").toBool());
            QTest::qWait(100);
            QVERIFY(!popup->property("visible").toBool());
            QVERIFY(view.waitForAnimations());
            screenshots(view, u"identity-menu-closed-by-second-click"_s);
            view.click(button);
            QTRY_VERIFY(popup->property("opened").toBool());
            view.clickAt(view.rootItem(), QPointF(view.rootItem()->width() / 2, view.rootItem()->height() - 20));
            QTRY_VERIFY(!popup->property("visible").toBool());
            QVERIFY(view.failOnWarning());
        }
        {
            // Another page's header: the list is fetched again.
            QuickTestWindow view(QSize(900, 420));
            QVERIFY(view.loadType(u"PageHeader"_s, {{u"title"_s, u"Settings"_s}}));
            QTRY_COMPARE(listRequests(), 2);
            QVERIFY(view.failOnWarning());
        }
        QTRY_VERIFY_WITH_TIMEOUT(api.manager()->findChildren<QNetworkReply *>().isEmpty(), 10000);
        IdentityManager::install(nullptr);
    }
};

ZANTOC_QUICK_TEST_MAIN(TestShellScreens)
#include "tst_shellscreens.moc"
