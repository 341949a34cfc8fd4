// The dictation as the composition root wires it, on a private X server: which sign-in a press checks, and what
// the main thread waits for when the sound server hangs.

#include "Account/AuthManager.h"
#include "Account/AuthTokenStore.h"
#include "Account/LogtoTokenResponse.h"
#include "Core/BuildChannel.h"
#include "Core/NotificationCenter.h"
#include "Core/ConfigStore.h"
#include "Dictation/RecordingCoordinator.h"
#include "Pages/Settings/AudioCardModel.h"
#include "Speech/AudioEngine.h"
#include "Speech/SystemAudio.h"
#include "Shell/AppContext.h"
#include "SilentSoundServer.h"
#include "TestEnv.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

using namespace Qt::StringLiterals;

class TestAppDictation : public QObject
{
    Q_OBJECT

public:
    TestEnv *env = nullptr;

private:
    // An origin nobody listens on: requests to it are refused at once.
    static QString refusedOrigin()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return {};
        const QString origin = u"http://127.0.0.1:%1"_s.arg(probe.serverPort());
        probe.close();
        return origin;
    }

    static void writeTokens(const QString &bearer, qint64 lifetimeSeconds)
    {
        QVERIFY(AuthTokenStore().saveTokensToFile(bearer, u"refresh-0"_s, lifetimeSeconds, u"user@example.test"_s,
                                                  u"user-1"_s, QDateTime::currentDateTimeUtc()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString origin = refusedOrigin();
        QVERIFY(!origin.isEmpty());
        QVERIFY(BuildChannel::useDevelopmentOrigins(origin, origin));
    }
    void cleanupTestCase() { BuildChannel::useDevelopmentOrigins({}, {}); }
    void cleanup()
    {
        QDir(AuthTokenStore::defaultFilePath() + u".tmp"_s).removeRecursively();
        QFile::remove(AuthTokenStore::defaultFilePath());
    }

    // Tokens a refresh rotated but could not save are the session: a press starts the dictation with them instead
    // of sending the user, who shows as signed in, to the sign-in screen.
    void pressUsesTheTokensTheSignInManagerHolds()
    {
        writeTokens(u"stale-bearer"_s, 30); // inside the 60 s margin: not good enough for a dictation
        AppContext context;
        AuthManager *auth = AuthManager::shared();
        QVERIFY(auth);
        // The token file is replaced through "<file>.tmp": a folder there makes every save fail.
        QVERIFY(QDir().mkpath(AuthTokenStore::defaultFilePath() + u".tmp"_s));
        LogtoTokenResponse rotated;
        rotated.idToken = u"rotated-bearer"_s;
        rotated.refreshToken = u"refresh-1"_s;
        rotated.expiresIn = 3600;
        auth->applyRefreshedTokens(rotated, u"refresh-0"_s, QJsonObject{});
        QVERIFY(auth->hasUnsavedTokens());
        QVERIFY(auth->isAuthenticated());

        QStringList posted;
        connect(NotificationCenter::shared(), &NotificationCenter::posted, this,
                [&](const QString &name) { posted.append(name); });
        QStringList states;
        connect(context.coordinator(), &RecordingCoordinator::stateChanged, this,
                [&] { states.append(context.coordinator()->stateName()); });
        context.coordinator()->handleKeyPress(u"dictation"_s);
        QVERIFY2(!posted.contains(NotificationCenter::navigateToAuth()), qPrintable(posted.join(u' ')));
        QCOMPARE(states.value(0), u"recording"_s);
        // No sound server here: the microphone start fails and the dictation ends.
        QTRY_COMPARE_WITH_TIMEOUT(context.coordinator()->stateName(), u"idle"_s, 15000);
        QVERIFY(!posted.contains(NotificationCenter::navigateToAuth()));
    }

    // A sound server that accepts and never answers: a dictation with "Mute System Audio" on (its mute at the
    // start, its restore at the end) and the settings page's microphone list never hold the main thread.
    void hungSoundServerNeverHoldsTheMuteOrTheMicrophoneList()
    {
        writeTokens(u"good-bearer"_s, 3600);
        SilentSoundServer hung;
        QVERIFY(hung.start(env->path() + u"/hung-pulse"_s));
        const SilentSoundServer::Environment pointed(hung);
        AppContext context;
        ConfigStore::shared()->setMuteSystemDuringRecording(true);
        const auto unset = qScopeGuard([] { ConfigStore::shared()->setMuteSystemDuringRecording(false); });
        RecordingCoordinator *coordinator = context.coordinator();

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        sinceTick.start();
        ticker.start();
        coordinator->handleKeyPress(u"dictation"_s);
        QCOMPARE(coordinator->stateName(), u"recording"_s);
        // Past the moment the output is muted.
        QTest::qWait(RecordingCoordinator::muteDelayMs + 250);
        coordinator->handleKeyRelease();
        // The microphone cannot start on this server: the dictation ends by itself, and restores the output.
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->stateName(), u"idle"_s, 15000);
        QVERIFY(SystemAudio::shared()->isMutedByUs() == false);

        AudioCardModel card;
        QSignalSpy listed(AudioEngine::shared(), &AudioEngine::inputDevicesListed);
        card.reloadInputDevices();
        QVERIFY(listed.wait(15000));
        QTest::qWait(100);
        ticker.stop();
        QCOMPARE(card.options().size(), 1); // "System Default" alone: the server lists nothing
        // Generous next to the 100 ms aimed at (the machine may be busy), and still far from a wait for the server
        // (3 s, once for each call).
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    }

    // A sound server that accepts and never answers: the warm-up's checks on the main thread never wait for it.
    void hungSoundServerNeverHoldsTheWarmUp()
    {
        writeTokens(u"good-bearer"_s, 3600);
        SilentSoundServer hung;
        QVERIFY(hung.start(env->path() + u"/hung-pulse"_s));
        const SilentSoundServer::Environment pointed(hung);
        AppContext context;

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        sinceTick.start();
        ticker.start();
        QCoro::waitFor(context.coordinator()->performPipelineWarmupIfNeeded());
        QTest::qWait(100);
        ticker.stop();
        // Generous next to the 100 ms aimed at, and still far from a wait for the server.
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QVERIFY(!context.coordinator()->didRunPipelineWarmup()); // no microphone yet: tried again next time
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &env) {
        QApplication app(argc, argv);
        TestAppDictation test;
        test.env = &env;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_appdictation.moc"
