/*
 * Drives the app delegate through URL callbacks, window opening, launch and quit, with fakes for
 * settings, clock, analytics and the attention window. Much of the checking goes through the auth
 * log: each test starts with an empty log file, the delegate appends to it, and logLines() reads
 * it back without time stamps. The launch tests build their collaborators first and then call
 * applicationDidFinishLaunching(), after which the fakes hold what the launch did. The
 * notification centre and the language manager are shared by the tests.
 */
#include "Account/AuthManager.h"
#include "Core/LanguageManager.h"
#include "Core/NotificationCenter.h"
#include "Core/SettingsSuites.h"
#include "FakeAnalyticsClient.h"
#include "FakeAttentionWindow.h"
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "Installed.h"
#include "Shell/AppDelegate.h"
#include "Shell/AttentionManager.h"
#include "TestEnv.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
/** The launch's collaborators, the sign-in manager over a token file that holds tokenJson (no file when empty). */
struct Launch {
    // Returns the path so that it can be nested in the initialiser of auth: the token file is then
    // on disk before the sign-in manager is built over it. Empty JSON writes nothing and leaves a
    // file already there as it is.
    static QString written(const QString &path, const QByteArray &json)
    {
        if (!json.isEmpty()) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
                qFatal("cannot write the token file");
        }
        return path;
    }
    static AuthManager::Dependencies dependencies(const QString &tokenPath, Clock *clock)
    {
        AuthManager::Dependencies deps{AuthTokenStore(tokenPath)};
        deps.clock = clock;
        return deps;
    }

    // Members are built in the order of their declaration, whatever this list says, so clock
    // exists by the time auth takes its address. The suites are installed last, after the delegate
    // is built but before a test can start the launch.
    Launch(const QString &tokenPath, const QByteArray &tokenJson)
        : auth(dependencies(written(tokenPath, tokenJson), &clock))
    {
        SettingsSuites::install(&appGroup, &standard);
    }
    // Runs before the members are destroyed, so the installed pointers never outlive the two
    // suites.
    ~Launch() { SettingsSuites::install(nullptr, nullptr); }
    Q_DISABLE_COPY_MOVE(Launch)

    FakeSettingsSuite appGroup;
    FakeSettingsSuite standard;
    // Has to stay above auth and attention, which are both given its address.
    FakeClock clock;
    AuthManager auth;
    FakeAttentionWindow window;
    AttentionManager attention{&window, &clock};
    // Passed to none of the other members, yet the tests read the launch's calls from it, so it
    // must exist before the launch steps run.
    FakeAnalyticsClient analytics;
    AppDelegate delegate{&attention, &auth};
};
} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;
    QString m_log;
    NotificationCenter m_notifications;
    // Declared after the centre it points to, so it is destroyed first.
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};
    std::unique_ptr<LanguageManager> m_language;

    QStringList logLines()
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Takes everything after the first "] ": "[10:15] quit — requested" becomes "quit —
            // requested". A later "] " in the message is kept.
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(u"] "_s, 1); // drop the time stamp
        }
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_log = m_env->logFolder() + u"zantoc-auth.log"_s;
        {
            // Scoped to the construction: the settings are gone again before the tests install
            // suites of their own.
            const InstalledSettings settings; // the language manager reads the stored UI language once
            m_language = std::make_unique<LanguageManager>();
        }
        LanguageManager::install(m_language.get());
    }
    void cleanupTestCase()
    {
        // Withdrawn before the object is deleted, so the installed pointer does not dangle.
        LanguageManager::install(nullptr);
        m_language.reset();
    }
    void init()
    {
        // Runs before each test and each data row, so a row sees its own lines only. The file has
        // to be created here because log() does not create one.
        QFile::remove(m_log);
        QFile file(m_log);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void urlRouting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<QString>("rawLine");
        // The third column is what may reach the log: the URL without query and fragment, so the
        // code and state given here are gone from it.
        QTest::newRow("production callback")
            << u"zantoc-mac://auth/callback?code=SECRET&state=abc&iss=http%3A%2F%2F127.0.0.1"_s << true
            << u"zantoc-mac://auth/callback"_s;
        QTest::newRow("beta callback") << u"zantoc-mac-beta://auth/callback?code=SECRET"_s << true
                                       << u"zantoc-mac-beta://auth/callback"_s;
        QTest::newRow("any path") << u"zantoc-other://x#frag"_s << true << u"zantoc-other://x"_s;
        // Ignored URLs lose their query in the log too, so a secret in a foreign link is not
        // written either.
        QTest::newRow("web") << u"https://example.com/?code=SECRET"_s << false << u"https://example.com/"_s;
        QTest::newRow("mail") << u"mailto:someone@example.com"_s << false << u"mailto:someone@example.com"_s;
        QTest::newRow("no scheme") << u"auth/callback?code=SECRET"_s << false << u"auth/callback"_s;
        // The space makes the scheme invalid: the URL is not forwarded, although it begins with
        // "zantoc".
        QTest::newRow("not a url") << u"zantoc mac://x"_s << false << u"zantoc mac://x"_s;
        QTest::newRow("empty") << QString() << false << u"<nil>"_s;
    }
    void urlRouting()
    {
        QFETCH(QString, url);
        QFETCH(bool, forwarded);
        QFETCH(QString, rawLine);
        // Counts the calls instead of showing a window, so the routing is tested without one.
        struct Delegate : AppDelegate {
            int opened = 0;
            void openMainWindow() override { ++opened; }
        } delegate;
        QList<QUrl> received;
        delegate.setAuthCallbackHandler([&received](const QUrl &u) { received << u; });

        delegate.handleGetURL(url);

        QCOMPARE(received.size(), forwarded ? 1 : 0);
        QCOMPARE(delegate.opened, forwarded ? 1 : 0);
        // The handler must get the URL whole, code included; only the log line is shortened.
        // Comparing the fully encoded forms keeps escapes such as %3A from being decoded on one
        // side.
        if (forwarded)
            QCOMPARE(received.first().toString(QUrl::FullyEncoded), QUrl(url).toString(QUrl::FullyEncoded));
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), u"AppDelegate.handleGetURL — raw urlString="_s + rawLine);
        QCOMPARE(lines.at(1),
                 forwarded ? u"AppDelegate.handleGetURL — forwarding to AuthManager"_s
                           : u"AppDelegate.handleGetURL — IGNORED (not zantoc scheme)"_s);
        for (const QString &line : lines)
            QVERIFY(!line.contains(u"SECRET"_s));
    }

    void logIsNotCreated()
    {
        // Undoes what init() did, as this test needs the file to be absent.
        QFile::remove(m_log);
        AppDelegate::log(u"line"_s);
        QVERIFY(!QFile::exists(m_log));
    }

    void openMainWindowWithoutWindowOnlyLogs()
    {
        AppDelegate delegate;
        delegate.openMainWindow();
        QCOMPARE(logLines(),
                 (QStringList{u"openMainWindow — window=false visible=false policy=0"_s,
                              u"openMainWindow — mainWindow is nil, cannot open"_s}));
    }

    void openMainWindowShowsAndRestoresWindow()
    {
        QWindow window;
        window.resize(300, 200);
        AppDelegate delegate;
        delegate.setMainWindow(&window);
        delegate.openMainWindow();
        QVERIFY(window.isVisible());
        // The second call finds a window that is already shown but minimised, and has to restore
        // it.
        window.setWindowStates(Qt::WindowMinimized);
        delegate.openMainWindow();
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        const QStringList lines = logLines();
        // This line is written before the window is shown, hence visible=false.
        QCOMPARE(lines.first(), u"openMainWindow — window=true visible=false policy=0"_s);
        // Only the start is compared: whether the window became active is up to the window system.
        QVERIFY(lines.at(1).startsWith(u"openMainWindow — done, isVisible=true isActive="_s));
    }

    // A shown window may be minimised, buried or on another desktop: a second start brings it forward all the same.
    void reopenAlwaysBringsTheWindowForward()
    {
        struct Delegate : AppDelegate {
            int opened = 0;
            void openMainWindow() override { ++opened; }
        } delegate;
        // No main window has been set, and the request to open is still made.
        delegate.handleReopen();
        QCOMPARE(delegate.opened, 1);
        QWindow window;
        window.resize(100, 100);
        window.show();
        delegate.handleReopen();
        QCOMPARE(delegate.opened, 2);
    }

    void launchSetsUpAnalyticsReportsLaunchAndStartsAttention()
    {
        FakeSettingsSuite appGroup;
        FakeSettingsSuite standard;
        SettingsSuites::install(&appGroup, &standard);
        FakeAttentionWindow window;
        FakeClock clock;
        AttentionManager attention(&window, &clock);

        // Both rounds share the standard suite. The first finds no launch flag, reports
        // is_first_launch true and stores the flag; the second, with a new delegate and a new
        // analytics client, finds it and reports false.
        for (const bool first : {true, false}) {
            FakeAnalyticsClient analytics;
            AppDelegate delegate(&attention);
            delegate.applicationDidFinishLaunching();
            QCOMPARE(AppDelegate::shared(), &delegate);
            // Setup has to come before the launch event.
            QCOMPARE(analytics.calls().first(), u"setup"_s);
            QCOMPARE(analytics.events().size(), 1);
            QCOMPARE(analytics.events().first().name, u"zantoc_app_launched"_s);
            QCOMPARE(analytics.events().first().properties, (QVariantMap{{u"is_first_launch"_s, first}}));
            QCOMPARE(standard.values.value(u"analytics.hasLaunchedBefore"_s), QVariant(true));
        }
        // The delegate of the last round is gone, and shared() must not keep pointing to it.
        QVERIFY(!AppDelegate::shared());

        // The attention manager now answers a session expiry.
        NotificationCenter::shared()->post(u"zantoc.sessionExpired"_s);
        // The same manager went through both launches, yet one expiry must lead to exactly one
        // request.
        QTRY_COMPARE(window.calls, QStringList{u"request"_s});
    }

    void launchIdentifiesSignedInUser_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }
    void launchIdentifiesSignedInUser()
    {
        QFETCH(bool, signedIn);
        // The row is part of the file name, tokens-1.json or tokens-0.json, so the signed-out row
        // cannot pick up the file of the signed-in one.
        Launch launch(
            m_env->path() + u"/tokens-"_s + QString::number(signedIn) + u".json"_s,
            signedIn
                ? R"({"access_token":"t","token_expiry":"2099-01-01T00:00:00Z","email":"a@example.com","user_id":"u1"})"
                : QByteArray());
        launch.delegate.applicationDidFinishLaunching(); // the launch steps restore the session
        FakeAnalyticsClient &analytics = launch.analytics;
        const auto identifies = analytics.identifies();
        QCOMPARE(identifies.size(), signedIn ? 1 : 0);
        if (signedIn) {
            QCOMPARE(identifies.first().distinctId, u"u1"_s);
            // The token file holds an e-mail address as well; only the user id may go to
            // analytics.
            QVERIFY(identifies.first().userProperties.isEmpty());
        }
    }

    // The sign-in manager starts after analytics and the attention manager: a session rejected at launch keeps its
    // analytics event and brings the app forward.
    void rejectionAtLaunchReachesAnalyticsAndAttention()
    {
        // Expired, and no refresh token to renew it with.
        Launch launch(m_env->path() + u"/tokens-rejected.json"_s,
                      R"({"access_token":"t","token_expiry":"2000-01-01T00:00:00Z","user_id":"u1"})");
        launch.delegate.applicationDidFinishLaunching();
        FakeAnalyticsClient &analytics = launch.analytics;
        FakeAttentionWindow &window = launch.window;
        AuthManager &auth = launch.auth;
        QVERIFY(!auth.isAuthenticated());
        QStringList names;
        for (const auto &event : analytics.events())
            names << event.name;
        // Looks for the event among the others, since the launch itself is reported too.
        QVERIFY2(names.contains(u"zantoc_app_auth_refresh_rejected"_s), qPrintable(names.join(u", "_s)));
        QTRY_COMPARE(window.calls, QStringList{u"request"_s});
    }

    // The session manager's "die" at the end of the session, like QCoreApplication::quit(), reaches the app as the
    // application's quit event: it takes the app's one way out (which ends the dictation in order and keeps a
    // stopped recording) instead of ending the event loop at once.
    void quitEventTakesTheOrderlyWayOut()
    {
        Launch launch(m_env->path() + u"/tokens-quit.json"_s, QByteArray());
        // The quit event is sent to the application object, so the delegate must filter that
        // object to see it first.
        QCoreApplication::instance()->installEventFilter(&launch.delegate);
        // Declared after launch, so the filter is removed before the delegate is destroyed, also
        // when a check fails.
        const auto removeFilter =
            qScopeGuard([&] { QCoreApplication::instance()->removeEventFilter(&launch.delegate); });
        QTimer limit; // never hangs
        limit.setSingleShot(true);
        // Exit code 1 makes the comparison with 0 fail if the quit has not ended the loop within
        // ten seconds.
        connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        limit.start(10000);
        // Queued so that it runs inside exec(); a quit asked for before the loop runs would have
        // no effect.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        // Exit code 0 alone would also come from a loop ended directly; this line shows that the
        // delegate handled the quit.
        QVERIFY2(logLines().contains(u"quit — requested"_s), qPrintable(logLines().join(u'\n')));
    }
};

// The tests create QWindow objects, which need a GUI application, not just a core one.
QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
