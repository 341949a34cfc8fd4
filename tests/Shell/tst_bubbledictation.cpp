// A real dictation with the live bubble on screen: a focused window under a window manager, the shortcut pressed on
// the keyboard, speech played into a private sound server's virtual microphone, recognised by the development
// server, pasted through the X clipboard.
// The bubble shows the meter while the user speaks and the dots while the text is finished, and the text still lands
// in the window that had the focus.

#include "DictationRig.h"
#include "ProcessGuard.h"
#include "PulseFixture.h"
#include "QmlWarningGuard.h"
#include "QuickTestWindow.h"
#include "TestTargetWindow.h"
#include "XProbe.h"
#include "XvfbTestMain.h"

#include "Dictation/RecordingCoordinator.h"
#include "Platform/Clock.h"
#include "Shell/BubblePanelManager.h"
#include "Shell/LevelBars.h"
#include "Shell/Theme.h"
#include "Speech/AudioEngine.h"

#include <QApplication>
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
    XProbe m_x;
    ProcessGuard m_openbox;
    PulseFixture m_pulse;
    std::unique_ptr<DictationRig> m_rig;
    std::unique_ptr<Theme> m_theme;
    TestTargetWindow m_target;
    unsigned long m_focused = 0;

    bool targetKeepsFocus() { return m_x.activeWindow() == m_focused && m_x.inputFocus() == m_focused; }

private Q_SLOTS:
    void initTestCase()
    {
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
        m_rig = std::make_unique<DictationRig>(env->path() + u"/rig"_s);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_rig->server.setScenario(u"speech.grammar"_s, QStringLiteral(DATA_DIR "/speech/phrases.gram"));
        m_rig->config.setCopyToClipboard(false);
        Clock::install(&m_rig->clock);
    }

    void cleanupTestCase()
    {
        Clock::install(nullptr);
        m_rig.reset();
        m_pulse.stop();
        Theme::install(nullptr);
    }

    void spokenTextLandsInTheFocusedWindowWhileTheBubbleShows()
    {
        QmlWarningGuard guard;
        QQmlEngine engine;
        RecordingCoordinator *coordinator = m_rig->coordinator.get();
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

        // The shortcut, as the user presses it while typing in the focused window.
        m_x.movePointer({900, 300});
        m_rig->shortcut();
        QVERIFY(m_rig->waitForState(u"recording"_s, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->engine->isRecording(), 10000);
        QTRY_VERIFY(panel->isExposed());
        LevelBars *meter = nullptr;
        QTRY_VERIFY((meter = panel->findChild<LevelBars *>(u"meter"_s)));
        QVERIFY(targetKeepsFocus());
        QTest::qWait(200); // the capture stream settles

        // Speak while recording, the player running beside the event loop; the drawn bars rise with the voice.
        QProcess player;
        player.start(u"paplay"_s, {u"--device=micfeed"_s, speech});
        QVERIFY(player.waitForStarted());
        double tallest = 0;
        float loudest = 0;
        bool shot = false;
        while (player.state() != QProcess::NotRunning) {
            QTest::qWait(30);
            loudest = std::max(loudest, coordinator->audioLevel());
            for (double height : meter->shownHeights())
                tallest = std::max(tallest, height);
            if (!shot && tallest > 8) {
                // Only every second tick draws in software: the shot waits for bars drawn since the check.
                const int drawn = meter->frameCount();
                QTRY_VERIFY(meter->frameCount() > drawn);
                QVERIFY(QuickTestWindow::saveWindowScreenshot(panel, u"bubble-dictation-speaking"_s));
                shot = true;
            }
        }
        QCOMPARE(player.exitCode(), 0);
        QVERIFY2(tallest > 8, qPrintable(u"%1 %2"_s.arg(tallest).arg(loudest)));
        QVERIFY(targetKeepsFocus());

        // The user stops once the app has heard the whole phrase, as they would after seeing the meter settle.
        QVERIFY(m_rig->waitForSpeechCaptured(300, 30000));
        m_rig->shortcut();
        QTRY_VERIFY_WITH_TIMEOUT(
            panel->findChild<QQuickItem *>(u"dots"_s) || coordinator->state() == RecordingState::Idle, 10000);
        QVERIFY(m_rig->waitForState(u"idle"_s, 60000));
        QCOMPARE(coordinator->lastText(), phrase);
        QVERIFY2(m_target.waitForText(phrase, 30000), qPrintable(m_target.text()));
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(targetKeepsFocus());
        QVERIFY(guard.failOnWarning());
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &env) {
        qputenv("QT_QUICK_BACKEND", "software");
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        TestBubbleDictation test;
        test.env = &env;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_bubbledictation.moc"
