/*
 * Starts the application's object graph in a test environment, through AppContext and a QML
 * engine, and checks what a launch leaves behind. One case looks at the window that
 * loadMainWindow() creates; the other stores a session first, launches, and follows the services
 * from their creation to their removal. The shared() pointers are the state to watch: they are set
 * while an AppContext lives and null again after it.
 */
#include "Account/ApiSession.h"
#include "Account/AuthManager.h"
#include "Account/AuthTokenStore.h"
#include "Account/NetworkReachability.h"
#include "Desktop/ContextProbes.h"
#include "Desktop/InputWriter.h"
#include "Desktop/PermissionsManager.h"
#include "Desktop/SoundEffects.h"
#include "QmlWarningGuard.h"
#include "Shell/AppContext.h"
#include "Shell/AppDelegate.h"
#include "Shell/UpdateChecker.h"
#include "Speech/AudioEngine.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/Retranscription.h"
#include "Speech/SystemAudio.h"
#include "Speech/WebhookService.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"
#include "Stores/TranscribeRecordStore.h"
#include "TestEnv.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin has to be imported by name, or the linker may drop it and the
// engine would not find the module.
Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensWithTheProductName()
    {
        // Locals are destroyed in reverse order, so the engine with its window goes first, then
        // the context, and the environment last.
        TestEnv env;
        QmlWarningGuard guard;
        AppContext context;
        QQmlApplicationEngine engine;
        QVERIFY(context.loadMainWindow(engine));
        // value(0) gives null for an empty list, so a load without a root object fails at the
        // check below instead of crashing here.
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        QCOMPARE(window->title(), u"Zantoc"_s);
        QCOMPARE(window->size(), QSize(1200, 800));
        QVERIFY(guard.failOnWarning());
    }

    void launchRestoresTheStoredSessionAndInstallsEveryService()
    {
        TestEnv env;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Must come before the AppContext, whose launch reads the stored session. The lifetime of
        // 3600 s counts from now, so the token is still valid during the test.
        QVERIFY(AuthTokenStore().saveTokensToFile(u"stored-bearer"_s, u"stored-refresh-token"_s, 3600,
                                                  u"launch@example.test"_s, u"user-launch"_s, now));
        // Asks for the pointers anew at each call, so the same list serves to check that all
        // fifteen exist and, later, that all are gone.
        const auto installed = [] {
            return QList<const void *>{
                AuthManager::shared(),        ApiSession::shared(),      NetworkReachability::shared(),
                AudioEngine::shared(),        SystemAudio::shared(),     SoundEffects::shared(),
                PermissionsManager::shared(), InputWriter::shared(),     ContextProbes::shared(),
                HotwordsStore::shared(),      IdentityManager::shared(), TranscribeRecordStore::shared(),
                LLMPostprocess::shared(),     WebhookService::shared(),  Retranscription::shared()};
        };
        {
            AppContext context;
            // Checked before loadMainWindow(): constructing the context alone has to install the
            // services.
            for (const void *service : installed())
                QVERIFY(service);
            // The launch steps restore the session.
            QQmlApplicationEngine engine;
            QVERIFY(context.loadMainWindow(engine));
            QCOMPARE(AppDelegate::shared(), context.delegate());
            // The launch steps in their order; a signed-in user is identified, the update checker gets its interval.
            const QStringList steps{u"shared"_s,     u"analytics"_s, u"launchEvent"_s,  u"attention"_s,
                                    u"signIn"_s,     u"identify"_s,  u"language"_s,     u"updater"_s,
                                    u"appearance"_s, u"sounds"_s,    u"liveFeedback"_s, u"mainWindow"_s};
            // Compares the whole list, so a step that is missing, added or moved fails.
            QCOMPARE(context.delegate()->launchSteps(), steps);
            QVERIFY(UpdateChecker::shared());
            QCOMPARE(UpdateChecker::shared()->automaticCheckInterval(), 7200);
            AuthManager *auth = AuthManager::shared();
            QVERIFY(auth->isAuthenticated());
            QCOMPARE(auth->userEmailText(), u"launch@example.test"_s);
            QCOMPARE(auth->userIdText(), u"user-launch"_s);

            // A sign-in callback handed to the running app reaches this sign-in manager; with no sign-in waiting
            // it is dropped and the restored session stays.
            context.delegate()->handleGetURL(u"zantoc-mac://callback?code=c&state=s"_s);
            QVERIFY(auth->isAuthenticated());
            // Read through a new store, so this checks the saved tokens and not just what the
            // sign-in manager holds in memory.
            QCOMPARE(AuthTokenStore().readAll().value(u"access_token"_s), u"stored-bearer"_s);
        }
        // The block's end has destroyed the engine and then the context. A pointer still set here
        // would dangle and reach whatever asks for the service next.
        for (const void *service : installed())
            QVERIFY(!service);
        QVERIFY(!AppDelegate::shared());
        QVERIFY(!UpdateChecker::shared());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
