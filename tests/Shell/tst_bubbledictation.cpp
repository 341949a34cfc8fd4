// A real dictation with the live bubble on screen: a focused window under a window manager, speech played into a
// private sound server's virtual microphone, recognised by the development server, pasted through the X clipboard.
// The bubble shows the meter while the user speaks and the dots while the text is finished, and the text still lands
// in the window that had the focus.

#include "FakeSettingsSuite.h"
#include "FakeSystemLog.h"
#include "FakeTokenProvider.h"
#include "Installed.h"
#include "ProcessGuard.h"
#include "PulseFixture.h"
#include "QmlWarningGuard.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XProbe.h"
#include "XvfbFixture.h"

#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "Desktop/InputWriter.h"
#include "Dictation/RecordingCoordinator.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/AudioBackends.h"
#include "Platform/ClipboardX11.h"
#include "Platform/Clock.h"
#include "Platform/KeyInjectorX11.h"
#include "Shell/BubblePanelManager.h"
#include "Shell/Theme.h"
#include "Shell/WaveformEngine.h"
#include "Speech/AudioEngine.h"
#include "Stores/TranscribeRecordStore.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

class TestBubbleDictation : public QObject
{
    Q_OBJECT

public:
    TestEnv *env = nullptr;

private:
    SystemClock m_clock;
    FakeSystemLog m_systemLog; // installs itself
    NotificationCenter m_notifications;
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};
    XProbe m_x;
    ProcessGuard m_openbox;
    PulseFixture m_pulse;
    AudioBackends m_backends;
    std::unique_ptr<AudioEngine> m_engine;
    std::unique_ptr<DevServer> m_server;
    FakeSettingsSuite m_settings;
    std::unique_ptr<ConfigStore> m_config;
    FakeTokenProvider m_tokens;
    std::unique_ptr<TranscribeRecordStore> m_records;
    std::unique_ptr<ClipboardX11> m_clipboard;
    std::unique_ptr<KeyInjectorX11> m_keys;
    std::unique_ptr<AccessibilityPermissionProbeX11> m_trust;
    std::unique_ptr<InputWriter> m_writer;
    std::unique_ptr<RecordingCoordinator> m_coordinator;
    std::unique_ptr<Theme> m_theme;
    TestTargetWindow m_target;
    unsigned long m_focused = 0;

    bool targetKeepsFocus() { return m_x.activeWindow() == m_focused && m_x.inputFocus() == m_focused; }

    static void saveShot(QQuickWindow *window, const QString &name)
    {
        QDir().mkpath(QStringLiteral(ZANTOC_BINARY_DIR "/screenshots"));
        QVERIFY(window->grabWindow().save(QStringLiteral(ZANTOC_BINARY_DIR "/screenshots/") + name + u".png"_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        Clock::install(&m_clock);
        m_theme = std::make_unique<Theme>(nullptr);
        m_theme->setAppearance(u"Light"_s);
        Theme::install(m_theme.get());

        QVERIFY(m_x.isOpen());
        QVERIFY(m_openbox.start(u"openbox"_s, {u"--sm-disable"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_x.windowManagerRunning(), 20000);
        QVERIFY(m_target.start({u"--line-edit"_s, u"--title=notes"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_x.activeWindow() != 0 && m_x.activeWindow() == m_x.inputFocus(), 10000);
        m_focused = m_x.activeWindow();
        QCOMPARE(m_focused, (unsigned long)m_target.windowId());

        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
        m_backends = makeAudioBackends();
        m_engine = std::make_unique<AudioEngine>(m_backends.devices.get(), m_backends.capture.get());
        m_server = std::make_unique<DevServer>();
        m_server->setScenario(u"speech.grammar"_s, QStringLiteral(DATA_DIR "/speech/phrases.gram"));
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_config = std::make_unique<ConfigStore>(&m_settings);
        m_config->setCopyToClipboard(false);
        m_records = std::make_unique<TranscribeRecordStore>(env->path() + u"/records.store"_s);
        m_tokens.token = u"live-token"_s;
        m_clipboard = std::make_unique<ClipboardX11>();
        m_keys = std::make_unique<KeyInjectorX11>();
        m_trust = std::make_unique<AccessibilityPermissionProbeX11>();
        QVERIFY(m_keys->available());
        m_writer = std::make_unique<InputWriter>(m_clipboard.get(), m_keys.get(), m_trust.get(), m_config.get(),
                                                 &m_clock);

        RecordingCoordinator::Dependencies deps;
        deps.engine = m_engine.get();
        deps.makeSpeechClient = makeAsrSpeechClientFactory(&m_clock);
        deps.apiOrigin = m_server->origin();
        deps.storedAccessToken = [] { return std::optional(u"live-token"_s); };
        deps.tokens = &m_tokens;
        deps.config = m_config.get();
        deps.writer = m_writer.get();
        deps.records = m_records.get();
        deps.clock = &m_clock;
        deps.dataFolder = env->path() + u"/data"_s;
        deps.logPath = env->logFolder() + u"recording.log"_s;
        m_coordinator = std::make_unique<RecordingCoordinator>(std::move(deps));
    }

    void cleanupTestCase()
    {
        if (m_coordinator) {
            if (m_coordinator->state() != RecordingState::Idle)
                QCoro::waitFor(m_coordinator->cancelPending());
            m_coordinator->waitForBackgroundWrites();
        }
        m_coordinator.reset();
        if (m_engine)
            QCoro::waitFor(m_engine->stop());
        m_engine.reset();
        m_writer.reset();
        m_pulse.stop();
        Theme::install(nullptr);
        Clock::install(nullptr);
    }

    void spokenTextLandsInTheFocusedWindowWhileTheBubbleShows()
    {
        QmlWarningGuard guard;
        QQmlEngine engine;
        RecordingCoordinator *coordinator = m_coordinator.get();
        BubblePanelManager bubble(coordinator,
                                  [&] { return BubblePanelManager::createPanelWindow(&engine, coordinator); });
        bubble.setupPanel();
        bubble.update();
        auto *panel = qobject_cast<QQuickWindow *>(bubble.panel());
        QVERIFY(panel);
        QVERIFY(!panel->isVisible());

        const QString phrase = u"good morning everyone"_s;
        const QString speech = m_pulse.speechFile(phrase);
        QVERIFY(!speech.isEmpty());

        m_x.movePointer({900, 300});
        coordinator->handleKeyPress(u"dictation"_s);
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->state() == RecordingState::Recording, 10000);
        QTRY_VERIFY(panel->isExposed());
        QQuickItem *meter = nullptr;
        QTRY_VERIFY((meter = panel->findChild<QQuickItem *>(u"meter"_s)));
        auto *waveform = qobject_cast<WaveformEngine *>(meter->property("engine").value<QObject *>());
        QVERIFY(waveform);
        QVERIFY(targetKeepsFocus());
        QTest::qWait(300); // the capture stream settles

        // Speak while recording, the player running beside the event loop; the meter rises with the voice.
        QProcess player;
        player.start(u"paplay"_s, {u"--device=micfeed"_s, speech});
        QVERIFY(player.waitForStarted());
        double tallest = 0;
        float loudest = 0;
        bool shot = false;
        while (player.state() != QProcess::NotRunning) {
            QTest::qWait(30);
            loudest = std::max(loudest, coordinator->audioLevel());
            for (double height : waveform->barHeights())
                tallest = std::max(tallest, height);
            if (!shot && tallest > 8) {
                saveShot(panel, u"bubble-dictation-speaking"_s);
                shot = true;
            }
        }
        QCOMPARE(player.exitCode(), 0);
        QVERIFY2(tallest > 8, qPrintable(u"%1 %2"_s.arg(tallest).arg(loudest)));
        QVERIFY(targetKeepsFocus());

        coordinator->handleKeyRelease();
        QTRY_VERIFY_WITH_TIMEOUT(panel->findChild<QQuickItem *>(u"dots"_s) || coordinator->state() == RecordingState::Idle,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->state() == RecordingState::Idle, 60000);
        QVERIFY2(m_target.waitForText(phrase, 15000), qPrintable(m_target.text()));
        QCOMPARE(coordinator->lastText(), phrase);
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(targetKeepsFocus());
        QVERIFY(guard.failOnWarning());
    }
};

int main(int argc, char **argv)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        qWarning("Xvfb could not be started");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestBubbleDictation test;
    test.env = &env;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bubbledictation.moc"
