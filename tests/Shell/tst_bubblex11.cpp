#include "FakeColorSchemeSource.h"
#include "FakeDictationState.h"
#include "ProcessGuard.h"
#include "QmlWarningGuard.h"
#include "QuickTestWindow.h"
#include "Shell/BubblePanelManager.h"
#include "Shell/LevelBars.h"
#include "Shell/Theme.h"
#include "Shell/WaveformEngine.h"
#include "SteppedAnimationTime.h"
#include "XProbe.h"

#include "Platform/Clock.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QDir>
#include <QEasingCurve>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

class TestBubbleX11 : public QObject
{
    Q_OBJECT
    ProcessGuard m_openbox;
    XProbe m_x;
    TestTargetWindow m_target;
    unsigned long m_focused = 0;
    std::unique_ptr<SystemClock> m_clock;
    FakeColorSchemeSource m_desktop;
    std::unique_ptr<Theme> m_theme;

    // The target window keeps both the X input focus and the window manager's active window.
    bool targetKeepsFocus() { return m_x.activeWindow() == m_focused && m_x.inputFocus() == m_focused; }

    static void saveShot(QQuickWindow *window, const QString &name)
    {
        QDir().mkpath(QStringLiteral(ZANTOC_BINARY_DIR "/screenshots"));
        QVERIFY(window->grabWindow().save(QStringLiteral(ZANTOC_BINARY_DIR "/screenshots/") + name + u".png"_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_clock = std::make_unique<SystemClock>();
        Clock::install(m_clock.get());
        m_theme = std::make_unique<Theme>(&m_desktop);
        m_theme->setAppearance(u"Light"_s);
        Theme::install(m_theme.get());
        QVERIFY(m_x.isOpen());
        QVERIFY(m_openbox.start(u"openbox"_s, {u"--sm-disable"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_x.windowManagerRunning(), 20000);
        QVERIFY(m_target.start({u"--line-edit"_s, u"--title=target"_s}));
        // The window manager focuses the frame's client; wait until both views agree on the target.
        QTRY_VERIFY_WITH_TIMEOUT(m_x.activeWindow() != 0 && m_x.activeWindow() == m_x.inputFocus(), 10000);
        m_focused = m_x.activeWindow();
        QCOMPARE(m_focused, (unsigned long)m_target.windowId());
    }

    void cleanupTestCase()
    {
        Theme::install(nullptr);
        Clock::install(nullptr);
    }

    void bubbleNeverTakesTheFocus()
    {
        QmlWarningGuard guard;
        QQmlEngine engine;
        FakeDictationState coordinator;
        BubblePanelManager manager(&coordinator,
                                   [&] { return BubblePanelManager::createPanelWindow(&engine, &coordinator); });
        manager.setupPanel();
        manager.update();
        auto *panel = qobject_cast<QQuickWindow *>(manager.panel());
        QVERIFY(panel);
        QVERIFY(!panel->isVisible());

        // The window type and flags as another client reads them.
        const unsigned long id = panel->winId();
        QCOMPARE(m_x.property(id, "_NET_WM_DESKTOP"), QList<unsigned long>{0xFFFFFFFFul});

        m_x.movePointer({300, 200});
        coordinator.setAudioLevel(0.6f);
        coordinator.setState(u"recording"_s);
        QTRY_VERIFY(panel->isExposed());
        QVERIFY(m_x.property(id, "_NET_WM_WINDOW_TYPE").contains(m_x.atom("_NET_WM_WINDOW_TYPE_UTILITY")));
        QTRY_VERIFY(m_x.property(id, "_NET_WM_STATE").contains(m_x.atom("_NET_WM_STATE_ABOVE")));
        QCOMPARE(m_x.acceptsInput(id), std::optional(false));
        QCOMPARE(m_x.property(id, "_NET_WM_DESKTOP"), QList<unsigned long>{0xFFFFFFFFul});
        // The frame asked for; where the window manager finally maps it is its own choice.
        QCOMPARE(BubblePanelManager::currentPlacement(), std::optional(QRectF(640 - 84, 800 - 112 - 96, 168, 96)));
        QCOMPARE(panel->size(), QSize(168, 96));
        QVERIFY(targetKeepsFocus());
        // No compositing manager here: the window is cut to the bubble, else its margin would be drawn black.
        QVERIFY(panel->mask().contains(QPoint(40, 48)));
        QVERIFY(!panel->mask().contains(QPoint(2, 2)));
        QVERIFY(!panel->mask().contains(QPoint(137, 30)));

        QQuickItem *bubble = panel->findChild<QQuickItem *>(u"bubble"_s);
        QVERIFY(bubble);
        QTRY_VERIFY(bubble->findChild<QQuickItem *>(u"meter"_s));
        // The meter has risen with the level: its tallest bar stands well above the flat line.
        auto *meter = qobject_cast<LevelBars *>(bubble->findChild<QQuickItem *>(u"meter"_s));
        QVERIFY(meter);
        // Rendered in software on this server: the meter draws 15 frames a second.
        QCOMPARE(meter->frameIntervalMs(), 66);
        const auto tallestBar = [meter] {
            const QList<qreal> heights = meter->shownHeights();
            return heights.isEmpty() ? 0.0 : *std::max_element(heights.cbegin(), heights.cend());
        };
        QTRY_VERIFY(tallestBar() > 2 * WaveformEngine::flatHeight * meter->barScale());
        // The shot shows the meter faded in, with bars drawn since the check.
        QTRY_COMPARE(bubble->findChild<QQuickItem *>(u"meterFace"_s)->opacity(), 1.0);
        const int drawn = meter->frameCount();
        QTRY_VERIFY(meter->frameCount() > drawn);
        saveShot(panel, u"bubble-recording-light"_s);
        // The capsule's fill comes from the theme, and follows its appearance.
        const QPoint insideCapsule(40, 48);
        QCOMPARE(panel->grabWindow().pixelColor(insideCapsule), Theme::tokenValue(u"accentBackground"_s, false));
        m_theme->setAppearance(u"Dark"_s);
        // The bars keep moving: only the colours have to settle.
        QVERIFY(QuickTestWindow::waitForAnimations(panel, 5000, "QQuickColorAnimation"));
        saveShot(panel, u"bubble-recording-dark"_s);
        QCOMPARE(panel->grabWindow().pixelColor(insideCapsule), Theme::tokenValue(u"accentBackground"_s, true));
        m_theme->setAppearance(u"Light"_s);

        // Updates while shown, then a click on the bubble: the focus stays.
        for (int i = 0; i < 10; ++i) {
            coordinator.setAudioLevel(0.1f * float(i));
            QTest::qWait(20);
        }
        QVERIFY(targetKeepsFocus());
        m_x.click(m_x.centreOnScreen(id));
        QTest::qWait(300);
        QVERIFY(targetKeepsFocus());

        // The faces swap with a fade: for a moment the meter fades out while the dots fade in.
        QQuickItem *meterFace = bubble->findChild<QQuickItem *>(u"meterFace"_s);
        QQuickItem *dotsFace = bubble->findChild<QQuickItem *>(u"dotsFace"_s);
        QObject *dotsFade = dotsFace->property("fade").value<QObject *>();
        QVERIFY(dotsFade);
        QCOMPARE(dotsFade->property("duration").toInt(), 130);
        QCOMPARE(dotsFade->property("easing").value<QEasingCurve>().type(), QEasingCurve::InOutQuad);
        {
            // Frame by frame, 10 ms apart: both faces show together for a while, one fading out, one in.
            SteppedAnimationTime time;
            coordinator.setState(u"finalizing"_s);
            QTRY_VERIFY(bubble->findChild<QQuickItem *>(u"dots"_s));
            int together = 0;
            for (int ms = 10; ms <= 200; ms += 10) {
                time.step(10);
                QVERIFY(QuickTestWindow::waitForFrame(panel));
                together += dotsFace->opacity() > 0 && dotsFace->opacity() < 1 && meterFace->opacity() > 0
                            && meterFace->opacity() < 1;
            }
            QVERIFY(together >= 5);
            QCOMPARE(dotsFace->opacity(), 1.0);
            QCOMPARE(meterFace->opacity(), 0.0);
        }
        QTRY_VERIFY(!bubble->findChild<QQuickItem *>(u"meter"_s));
        // One step of the dots: the highlight has moved on to the second one.
        QTRY_COMPARE(bubble->findChild<QQuickItem *>(u"dots"_s)->property("active").toInt(), 1);
        QVERIFY(QuickTestWindow::waitForAnimations(panel));
        saveShot(panel, u"bubble-processing-light"_s);
        m_theme->setAppearance(u"Dark"_s);
        QVERIFY(QuickTestWindow::waitForAnimations(panel));
        saveShot(panel, u"bubble-processing-dark"_s);
        m_theme->setAppearance(u"Light"_s);

        coordinator.setCurrentActionId(u"translate"_s);
        QQuickItem *badge = bubble->findChild<QQuickItem *>(u"translateBadge"_s);
        QVERIFY(badge);
        QVERIFY(badge->property("valid").toBool()); // the app's own symbol, whatever the fonts
        QTRY_COMPARE(badge->opacity(), 1.0);
        QTRY_COMPARE(bubble->property("topRightRadius").toReal(), 4.0);
        QVERIFY(panel->mask().contains(QPoint(136, 31))); // the badge's sharper corner is not cut away
        saveShot(panel, u"bubble-translate-light"_s);
        m_theme->setAppearance(u"Dark"_s);
        QVERIFY(QuickTestWindow::waitForAnimations(panel));
        saveShot(panel, u"bubble-translate-dark"_s);
        m_theme->setAppearance(u"Light"_s);

        // An error wins over every state: the warning shakes, the badge fades and the corner rounds again.
        coordinator.setShowBubbleError(true);
        QTRY_VERIFY(bubble->findChild<QQuickItem *>(u"warning"_s));
        QTRY_COMPARE(badge->opacity(), 0.0);
        QTRY_COMPARE(bubble->property("topRightRadius").toReal(), 18.0);
        QVERIFY(bubble->findChild<QQuickItem *>(u"warning"_s)->property("valid").toBool());
        QTRY_COMPARE(bubble->findChild<QQuickItem *>(u"warning"_s)->rotation(), -8.0);
        saveShot(panel, u"bubble-error-light"_s);
        m_theme->setAppearance(u"Dark"_s);
        QVERIFY(QuickTestWindow::waitForAnimations(panel));
        saveShot(panel, u"bubble-error-dark"_s);
        QVERIFY(targetKeepsFocus());

        // With reduced motion a new warning rests at -8 degrees without swinging.
        m_theme->setAppearance(u"Light"_s);
        m_desktop.setReducedMotion(true);
        coordinator.setShowBubbleError(false);
        QTRY_VERIFY(!bubble->findChild<QQuickItem *>(u"warning"_s));
        coordinator.setShowBubbleError(true);
        QTRY_VERIFY(bubble->findChild<QQuickItem *>(u"warning"_s));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(bubble->findChild<QQuickItem *>(u"warning"_s)->rotation(), -8.0);
            QTest::qWait(40);
        }
        m_desktop.setReducedMotion(false);

        // Back to idle with the error gone: hidden, and the target still has the focus.
        coordinator.setCurrentActionId(QString());
        coordinator.setState(u"idle"_s);
        coordinator.setShowBubbleError(false);
        QTRY_VERIFY(!panel->isVisible());
        QTest::qWait(200);
        QVERIFY(targetKeepsFocus());
        QVERIFY(guard.failOnWarning());
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            qputenv("QT_QUICK_BACKEND", "software");
            QApplication app(argc, argv);
            app.setQuitOnLastWindowClosed(false);
            TestBubbleX11 test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_bubblex11.moc"
