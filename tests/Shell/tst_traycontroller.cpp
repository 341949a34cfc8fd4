/*
 * Runs TrayController in-process against a fake dictation state, a fake clock and fake settings,
 * and checks its status text, menu labels, menu commands and panel position. A test that needs a
 * controller builds the fakes first and the controller after them, so the controller is destroyed
 * before the objects it points to. TrayController::install is not called here; the menu is read
 * and triggered directly through its actions. Time moves just when a test advances the clock. The
 * language test also replaces process-wide instances and sets them back to null at its end.
 */
#include "Core/LanguageManager.h"
#include "Core/SettingsSuites.h"
#include "FakeClock.h"
#include "FakeDictationState.h"
#include "FakeSettingsSuite.h"
#include "Shell/TrayController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace Qt::StringLiterals;

class TestTrayController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusFollowsTheState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << u"idle"_s << u"Ready"_s;
        QTest::newRow("recording") << u"recording"_s << u"Recording…"_s;
        QTest::newRow("finalizing") << u"finalizing"_s << u"Finalizing…"_s;
        // The committing state is shown under a different word, so the label can't be built from
        // the state's name.
        QTest::newRow("committing") << u"committing"_s << u"Processing…"_s;
    }
    void statusFollowsTheState()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        FakeDictationState coordinator;
        FakeClock clock;
        TrayController tray(&coordinator, &clock, {});
        int changes = 0;
        connect(&tray, &TrayController::stateChanged, this, [&] { ++changes; });
        coordinator.setState(state);
        QCOMPARE(tray.statusText(), text);
        // Setting idle on a fresh coordinator must not count as a change. The other rows expect
        // exactly one signal, so a doubled emission fails too.
        QCOMPARE(changes, state == u"idle"_s ? 0 : 1);
    }

    // The menu and the status row follow the display language, like the windows do.
    void menuFollowsTheDisplayLanguage()
    {
        FakeSettingsSuite appGroup;
        FakeSettingsSuite standard;
        // The suites go in before the LanguageManager is built, because it reads the stored
        // display language.
        SettingsSuites::install(&appGroup, &standard);
        LanguageManager language;
        LanguageManager::install(&language);
        language.installBundleOverride();
        // Starting from an explicit English makes the later switch to zh-Hans a real change,
        // whatever language was stored.
        language.setLanguage(u"en"_s);
        FakeDictationState coordinator;
        FakeClock clock;
        TrayController tray(&coordinator, &clock, {});
        connect(&language, &LanguageManager::languageChanged, &tray, &TrayController::retranslate); // as the app does
        int changes = 0;
        connect(&tray, &TrayController::stateChanged, this, [&] { ++changes; });

        language.setLanguage(u"zh-Hans"_s);
        // Actions are picked by position: Quit has to stay last and Open first, the order
        // menuHoldsTheFiveCommands pins down.
        QCOMPARE(tray.menu()->actions().constLast()->text(), u"\u9000\u51FA Zantoc"_s);
        QCOMPARE(tray.menu()->actions().constFirst()->text(), u"\u6253\u5F00 Zantoc"_s);
        QCOMPARE(tray.statusText(), u"\u5C31\u7EEA"_s);
        QVERIFY(changes > 0);
        language.setLanguage(u"en"_s);
        QCOMPARE(tray.menu()->actions().constLast()->text(), u"Quit Zantoc"_s);
        // Both shared pointers refer to locals of this function, so they are cleared before those
        // go out of scope.
        LanguageManager::install(nullptr);
        SettingsSuites::install(nullptr, nullptr);
    }

    void menuHoldsTheFiveCommands()
    {
        FakeDictationState coordinator;
        FakeClock clock;
        QStringList calls;
        // The hooks are positional: navigate, updates, quit. Each one logs its name, so the list
        // shows which ran and in what order.
        TrayController tray(&coordinator, &clock,
                            {[&](const QString &section) { calls << u"navigate:"_s + section; },
                             [&] { calls << u"updates"_s; }, [&] { calls << u"quit"_s; }});
        QStringList labels;
        // Separators are skipped, so the check fixes the labels and their order but not the
        // grouping.
        for (QAction *action : tray.menu()->actions())
            if (!action->isSeparator())
                labels << action->text();
        QCOMPARE(
            labels,
            (QStringList{u"Open Zantoc"_s, u"History"_s, u"Settings"_s, u"Check for Updates…"_s, u"Quit Zantoc"_s}));
        const auto trigger = [&](const QString &label) {
            for (QAction *action : tray.menu()->actions())
                if (action->text() == label)
                    action->trigger();
        };
        // Before the launch sequence set the delegate, "Open Zantoc" does nothing; "History" still navigates, 0.1 s
        // later.
        trigger(u"Open Zantoc"_s);
        trigger(u"History"_s);
        QVERIFY(calls.isEmpty());
        // 99 ms is one short of the delay and the next 1 ms reaches it, which tests the limit from
        // both sides.
        clock.advance(99);
        QVERIFY(calls.isEmpty());
        clock.advance(1);
        QCOMPARE(calls, QStringList{u"navigate:history"_s});
        trigger(u"Settings"_s);
        clock.advance(100);
        // The clock is not advanced after this: updates and quit run at once, without the
        // navigation delay.
        trigger(u"Check for Updates…"_s);
        trigger(u"Quit Zantoc"_s);
        QCOMPARE(calls, (QStringList{u"navigate:history"_s, u"navigate:settings"_s, u"updates"_s, u"quit"_s}));
    }

    void panelPlacement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("expected");
        // A default QRect is null, which is how a missing icon geometry reaches panelGeometry.
        const QRect unknown;
        // A top bar icon: the panel opens under it, centred.
        QTest::newRow("icon in a top bar") << QRect(1000, 0, 24, 24) << QPoint(5, 5) << QRect(902, 24, 220, 300);
        // A bottom bar icon: above it.
        QTest::newRow("icon in a bottom bar") << QRect(600, 776, 24, 24) << QPoint(5, 5) << QRect(502, 476, 220, 300);
        // No geometry from the host: at the pointer, kept inside the screen.
        QTest::newRow("no geometry, pointer at the top right")
            << unknown << QPoint(1270, 10) << QRect(1060, 10, 220, 300);
        // Across, 640 - 110 = 530. Only 10 px are left below the pointer, so the panel goes above
        // it: 790 - 300 = 490. Merely pushing it back inside the screen would give 500.
        QTest::newRow("no geometry, pointer at the bottom") << unknown << QPoint(640, 790) << QRect(530, 490, 220, 300);
    }
    // The panel is 220 x 300 on a 1280 x 800 screen. For the top bar icon the centre is 1000 + 12,
    // less half the panel's width gives 902, and the icon's height gives y = 24. For the pointer
    // at 1270 the same sum gives 1160, which is held back to 1280 - 220 = 1060.
    void panelPlacement()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, expected);
        QCOMPARE(TrayController::panelGeometry(icon, pointer, QSize(220, 300), QRect(0, 0, 1280, 800)), expected);
    }
};

QTEST_MAIN(TestTrayController)
#include "tst_traycontroller.moc"
