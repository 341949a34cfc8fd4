/*
 * Checks how sets of held keys turn into calls on the recording coordinator. The tests build a
 * Rig, in which stored shortcuts become targets, play key sets through report() and collect the
 * resulting calls with takeCalls(). They set the coordinator's state and move the clock by hand,
 * because the same keys can start, stop, upgrade or do nothing depending on both. Some tests begin
 * further down, at the fake keyboard tap, and so cover the way through KeyboardMonitor as well;
 * there the reports arrive by way of the event loop and have to be waited for.
 */
#include "Core/ConfigStore.h"
#include "CrashLogText.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/KeyboardMonitor.h"
#include "FakeClock.h"
#include "FakeFnUsage.h"
#include "FakeKeyboardTap.h"
#include "FakeRecordingCoordinator.h"
#include "FakeSettingsSuite.h"
#include "FakeSystemWakeSource.h"
#include "Stores/ShortcutStore.h"
#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
using Keys = QSet<QString>;

// Produces the text ShortcutStore keeps: an array with the dictation action first and the
// translate action second. The targets come out in this order, which decides between equal
// shortcuts.
QString actionsJson(const QStringList &dictation, const QStringList &translate)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{ShortcutAction{u"dictation"_s, dictation, {}}.toJson(),
                                                      ShortcutAction{u"translate"_s, translate, {}}.toJson()})
                                 .toJson(QJsonDocument::Compact));
}
}

class TestHotkeySystem : public QObject
{
    Q_OBJECT

    struct Rig {
        // The order of the members matters. Later ones hold pointers to earlier ones, and
        // destruction runs backwards, so the hotkey system goes first and the settings suite last.
        FakeSettingsSuite suite;
        std::unique_ptr<ShortcutStore> store;
        ConfigStore config{&suite};
        FakeClock clock;
        // The monitor takes ownership in the constructor. This pointer is kept only to play input
        // and inspect the tap, and is valid as long as the monitor lives.
        FakeKeyboardTap *tap = new FakeKeyboardTap;
        std::unique_ptr<KeyboardMonitor> monitor;
        FakeRecordingCoordinator coordinator;
        FakeSystemWakeSource wake;
        std::unique_ptr<HotkeySystem> hotkeys;

        Rig(const QStringList &dictation, const QStringList &translate, const QString &logPath, qint64 uptimeMs)
        {
            // Written before the store is created, so the store finds the shortcuts whenever it
            // reads them.
            suite.values.insert(ShortcutStore::storageKey, actionsJson(dictation, translate));
            store = std::make_unique<ShortcutStore>(&suite);
            monitor = std::make_unique<KeyboardMonitor>(std::unique_ptr<IKeyboardTap>(tap),
                                                        std::make_unique<FakeFnUsage>(), &config, &clock, logPath);
            hotkeys = std::make_unique<HotkeySystem>(store.get(), monitor.get(), &coordinator, &config, &wake, &clock);
            // Puts the first key press some time after the start of the clock.
            // firstPressRightAtTheStartCounts() passes 0 to test the very start.
            clock.advance(uptimeMs);
            hotkeys->setIsListening(true);
            hotkeys->rebuildTargets();
            // Comes last because what it sets up in the tap, such as the interception of FN,
            // depends on the targets.
            hotkeys->startMonitoring();
        }
        // One report of the monitor, then the coordinator calls it started.
        void report(const Keys &keys)
        {
            // Goes straight to the matcher, past the tap. The call to the coordinator is only
            // queued there, so the event loop has to run once before takeCalls() can see it.
            hotkeys->handleStateChange(keys);
            QCoreApplication::processEvents();
        }
        // Empties the list as it returns it, so a check sees only the calls since the last one.
        QStringList takeCalls() { return std::exchange(coordinator.calls, {}); }
    };

    std::unique_ptr<Rig> rig(const QStringList &dictation = {u"FN"_s}, const QStringList &translate = {u"FN+T"_s},
                             qint64 uptimeMs = 10'000)
    {
        return std::make_unique<Rig>(dictation, translate, m_env->logFolder() + u"keyboard.log"_s, uptimeMs);
    }

private Q_SLOTS:
    // The rigs write their keyboard log into this environment's folder, so it has to exist before
    // the first call of rig().
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    // FN starts a dictation, and T joins 200 ms later, inside the upgrade window. The running
    // recording is turned into a translation instead of being started anew, and the base shortcut
    // stays FN because that key began the press.
    void upgradeWithinTheWindow()
    {
        auto r = rig();
        r->report({u"FN"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
        r->coordinator.currentState = RecordingState::Recording;
        r->clock.advance(200);
        r->report({u"FN"_s, u"T"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"upgrade:translate"_s});
        QCOMPARE(r->hotkeys->activeShortcut(), u"FN+T"_s);
        QCOMPARE(r->hotkeys->baseShortcut(), u"FN"_s);
        r->report({u"FN"_s}); // T let go: the press began with FN, which is still held
        QCOMPARE(r->hotkeys->activeShortcut(), u"FN+T"_s);
        r->report({});
        QVERIFY(!r->hotkeys->activeShortcut());
        QVERIFY(r->takeCalls().isEmpty()); // releases never reach the coordinator
        // 100 ms is past the debounce. FN alone now stops the recording, even though the active
        // shortcut had become FN+T: while recording, a press means stop.
        r->clock.advance(100);
        r->report({u"FN"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"release"_s});
        QVERIFY(crashLogText().contains(u"[HotkeySystem] UPGRADE — FN → FN+T"_s));
    }

    // T joins after 600 ms, when the upgrade window has closed. The press stays an ordinary FN
    // press, and the time left is logged as 0, not as a negative number.
    void upgradeAfterTheWindowIsIgnored()
    {
        auto r = rig();
        r->report({u"FN"_s});
        r->coordinator.currentState = RecordingState::Recording;
        r->clock.advance(600);
        r->report({u"FN"_s, u"T"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
        QCOMPARE(r->hotkeys->activeShortcut(), u"FN"_s);
        QVERIFY(crashLogText().contains(u"upgrade check — matched:FN+T windowRemaining:0ms"_s));
    }

    // The fake coordinator does not start recording by itself when pressed. That leaves the short
    // gap in which the press has been sent but there is no recording to upgrade yet.
    void upgradeWhileNotRecordingOnlyMovesThePress()
    {
        auto r = rig();
        r->report({u"FN"_s});
        r->clock.advance(100);
        r->report({u"FN"_s, u"T"_s}); // coordinator still idle: no upgrade call
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
        QCOMPARE(r->hotkeys->activeShortcut(), u"FN+T"_s);
    }

    // T alone matches nothing. Once FN joins, both FN and FN+T match, and the longer one has to
    // win at once, without a dictation started first and upgraded after.
    void longerShortcutFirst()
    {
        auto r = rig();
        r->report({u"T"_s});
        r->report({u"T"_s, u"FN"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"press:translate"_s});
    }

    // The limit itself counts as enough: a gap of 49 ms is blocked, one of 50 ms accepted. Press
    // and release share one time in this test, so the gap is the same measured from either.
    void debounce_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("30 ms") << 30 << false;
        QTest::newRow("49 ms") << 49 << false;
        QTest::newRow("50 ms") << 50 << true;
        QTest::newRow("200 ms") << 200 << true;
    }
    void debounce()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, accepted);
        auto r = rig();
        r->report({u"FN"_s});
        r->report({});
        r->takeCalls();
        // In this state an accepted second press shows up as "release", which cannot be mistaken
        // for the first press.
        r->coordinator.currentState = RecordingState::Recording;
        r->clock.advance(gapMs);
        r->report({u"FN"_s});
        QCOMPARE(r->takeCalls(), accepted ? QStringList{u"release"_s} : QStringList{});
        // The base shortcut is remembered for a blocked press too, while the active shortcut is
        // set only for an accepted one.
        QCOMPARE(r->hotkeys->baseShortcut(), u"FN"_s);
        QCOMPARE(r->hotkeys->activeShortcut().has_value(), accepted);
        if (accepted)
            return;
        // The blocked press has no release of its own; the next press after the debounce counts
        r->report({});
        QCOMPARE(r->hotkeys->baseShortcut(), u"FN"_s);
        // In the 30 ms row this press comes 80 ms after the last accepted one and 50 ms after the
        // blocked one, so it is far enough from both.
        r->clock.advance(50);
        r->report({u"FN"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"release"_s});
    }

    // The clock starts with the process, so the first press may come at its very start: it is not a bounce.
    void firstPressRightAtTheStartCounts()
    {
        // If 0 stood for "no press yet", this press would lie 0 ms after it and be dropped by the
        // 50 ms debounce.
        auto r = rig({u"FN"_s}, {u"FN+T"_s}, 0);
        r->report({u"FN"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
    }

    // A key outside the shortcut neither ends the press nor starts another. The press ends when FN
    // goes up, even though X is still held.
    void unrelatedKeyKeepsThePress()
    {
        auto r = rig();
        r->report({u"FN"_s});
        r->report({u"FN"_s, u"X"_s});
        QCOMPARE(r->hotkeys->activeShortcut(), u"FN"_s);
        r->report({u"X"_s});
        QVERIFY(!r->hotkeys->activeShortcut());
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
    }

    void escape_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("calls");
        // With no recording under way there is nothing to cancel, so the coordinator must not be
        // called.
        QTest::newRow("idle") << int(RecordingState::Idle) << QStringList{};
        QTest::newRow("recording") << int(RecordingState::Recording) << QStringList{u"cancel"_s};
        QTest::newRow("committing") << int(RecordingState::Committing) << QStringList{u"cancel"_s};
    }
    void escape()
    {
        QFETCH(int, state);
        QFETCH(QStringList, calls);
        auto r = rig();
        r->coordinator.currentState = RecordingState(state);
        r->report({u"Escape"_s});
        r->report({u"Escape"_s}); // held: no second cancel
        QCOMPARE(r->takeCalls(), calls);
    }

    // While a recording is being finalized, the press is still tracked as active, but no action
    // follows from it. The log line tells this apart from a key that was never matched.
    void pressWhileProcessing()
    {
        auto r = rig();
        r->coordinator.currentState = RecordingState::Finalizing;
        r->report({u"FN"_s});
        QVERIFY(r->takeCalls().isEmpty());
        QCOMPARE(r->hotkeys->activeShortcut(), u"FN"_s);
        QVERIFY(crashLogText().contains(u"triggerAction — IGNORED (processing in progress)"_s));
    }

    void captureMode()
    {
        auto r = rig();
        QList<CaptureKeyEvent> events;
        r->report({u"FN"_s});
        r->takeCalls();
        r->hotkeys->enterCaptureMode();
        QVERIFY(r->hotkeys->isCaptureMode());
        // Entering capture mode drops the press in progress, so the FN held at this moment has no
        // later effect.
        QVERIFY(!r->hotkeys->activeShortcut());
        QVERIFY(r->tap->swallowTargets.isEmpty()); // the monitor swallows nothing while the recorder listens
        r->hotkeys->setCaptureCallback([&](const CaptureKeyEvent &event) { events.append(event); });
        // Outside capture mode, Escape would cancel and FN would stop the recording in this state.
        // The silence checked further down therefore comes from the mode.
        r->coordinator.currentState = RecordingState::Recording;
        r->report({u"LeftShift"_s});
        r->report({u"LeftShift"_s, u"A"_s});
        // Events are the difference between two reports: LeftShift is in both but goes down once.
        // FN, held when the mode began, produces no event for going up.
        QCOMPARE(events,
                 (QList<CaptureKeyEvent>{{u"LeftShift"_s, CaptureKeyEvent::EventType::Down},
                                         {u"A"_s, CaptureKeyEvent::EventType::Down}}));
        events.clear();
        r->report({});
        QCOMPARE(events.size(), 2);
        // Both keys go up in the same report, and a set has no fixed order, so only the type of
        // the events is compared.
        QVERIFY(std::all_of(events.cbegin(), events.cend(),
                            [](const CaptureKeyEvent &e) { return e.type == CaptureKeyEvent::EventType::Up; }));
        r->report({u"Escape"_s});
        r->report({u"FN"_s});
        QVERIFY(r->takeCalls().isEmpty());

        events.clear();
        r->hotkeys->exitCaptureMode();
        QVERIFY(!r->hotkeys->isCaptureMode());
        // Leaving the mode gives the tap its two targets back, one for FN and one for FN+T.
        QCOMPARE(r->tap->swallowTargets.size(), 2);
        r->report({});
        QVERIFY(events.isEmpty()); // the callback is gone
    }

    void wakeForgetsThePress_data()
    {
        QTest::addColumn<bool>("unlock");
        QTest::newRow("wake") << false;
        QTest::newRow("unlock") << true;
    }
    void wakeForgetsThePress()
    {
        QFETCH(bool, unlock);
        auto r = rig();
        // Goes through the tap, not through report(), because the monitor itself has to believe
        // that A is held.
        r->tap->keyDown(30); // A, held before the sleep
        r->report({u"FN"_s});
        r->takeCalls();
        r->coordinator.currentState = RecordingState::Recording;
        // No key is physically down any more, as if A had been let go during the sleep without a
        // key-up event. The wake makes the monitor compare its held keys with this set.
        r->tap->physicallyDown = QSet<int>{};
        r->wake.wake(unlock ? u"login1.Session.Unlock"_s : u"login1.PrepareForSleep"_s);
        QVERIFY(!r->hotkeys->activeShortcut());
        QVERIFY(r->monitor->heldKeyNames().isEmpty()); // reconciled
        // 10 ms would normally be blocked by the 50 ms debounce. The press counts only because the
        // wake also cleared the remembered press times.
        r->clock.advance(10); // within the debounce, but the times were reset
        r->report({u"FN"_s});
        QCOMPARE(r->takeCalls(), QStringList{u"release"_s});
    }

    // The button works as a toggle: it starts a dictation when idle, stops a running recording and
    // does nothing while one is being finalized. Only a start marks the headphones as the source.
    void headphone_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("headphoneSource");
        QTest::newRow("idle") << int(RecordingState::Idle) << QStringList{u"press:dictation"_s} << true;
        QTest::newRow("recording") << int(RecordingState::Recording) << QStringList{u"release"_s} << false;
        QTest::newRow("finalizing") << int(RecordingState::Finalizing) << QStringList{} << false;
    }
    void headphone()
    {
        QFETCH(int, state);
        QFETCH(QStringList, calls);
        QFETCH(bool, headphoneSource);
        auto r = rig({u"FN"_s}, {u"FN+T"_s});
        r->config.setEnableHeadphoneButtonTrigger(true);
        r->report({u"FN"_s}); // a keyboard press just before: no debounce applies
        r->takeCalls();
        r->coordinator.currentState = RecordingState(state);
        // Enters at the tap, so the call arrives through the event loop and the check below has to
        // wait for it.
        r->tap->media(MediaKeys::PlayPause, true);
        QTRY_COMPARE(r->coordinator.calls, calls);
        QCOMPARE(r->coordinator.source == TriggerSource::Headphone, headphoneSource);
    }

    // Interception needs both the setting and FN among the targets. The translate shortcut is free
    // of FN here, so the dictation column alone decides the second condition.
    void startMonitoringInterceptsFnOnlyWhenAsked_data()
    {
        QTest::addColumn<QStringList>("dictation");
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("intercept");
        QTest::newRow("fn target, setting on") << QStringList{u"FN"_s} << true << true;
        QTest::newRow("fn target, setting off") << QStringList{u"FN"_s} << false << false;
        QTest::newRow("no fn target") << QStringList{u"RightControl"_s} << true << false;
    }
    void startMonitoringInterceptsFnOnlyWhenAsked()
    {
        QFETCH(QStringList, dictation);
        QFETCH(bool, setting);
        QFETCH(bool, intercept);
        auto r = rig(dictation, {u"RightControl+T"_s});
        r->config.setInterceptSystemKey(setting);
        // The rig has already started monitoring under the earlier setting. Starting again makes
        // the new value take effect.
        r->hotkeys->startMonitoring();
        QCOMPARE(r->tap->interceptModifiers, intercept);
    }

    void targetsComeFromTheStoredShortcuts()
    {
        // The blank entry and the one made only of plus signs give no target, and the spaces
        // around Home are trimmed. The two equal RightControl entries both remain, each with its
        // own action.
        auto r = rig({u"RightControl"_s, u"  "_s, u"++"_s, u" Home "_s}, {u"RightControl+T"_s, u"RightControl"_s});
        QStringList normalized;
        for (const ShortcutTarget &target : r->hotkeys->targets())
            normalized.append(target.actionId + u':' + target.normalized);
        QCOMPARE(normalized,
                 (QStringList{u"dictation:RightControl"_s, u"dictation:Home"_s, u"translate:RightControl+T"_s,
                              u"translate:RightControl"_s}));
        // The first of two equal targets wins
        r->report({u"RightControl"_s});
        // A lone right modifier acts when it goes up, so the press appears only after this empty
        // report.
        r->report({});
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
        // " Home " is held by no action exactly: logged and ignored
        r->clock.advance(100);
        r->report({u"Home"_s});
        QVERIFY(r->takeCalls().isEmpty());
        QVERIFY(crashLogText().contains(u"triggerAction — no action for shortcut:Home"_s));
    }

    // Keys that match no shortcut are logged as modifier names plus a count: LeftShift, Q and Z
    // become "leftshift" and "+2 other", so ordinary typing does not appear in the log by name.
    // The keys of a matched shortcut are named in full.
    void logNamesOnlyModifiersOfTypedKeys()
    {
        auto r = rig({u"RightControl"_s}, {u"RightControl+T"_s});
        r->report({u"LeftShift"_s, u"Q"_s, u"Z"_s});
        r->report({u"RightControl"_s, u"T"_s});
        const QString log = crashLogText();
        QVERIFY2(log.contains(u"handleStateChange — pressed:[\"leftshift\", +2 other] matched:nil"_s), qPrintable(log));
        QVERIFY(!log.contains(u"\"q\""_s));
        QVERIFY(!log.contains(u"\"z\""_s));
        QVERIFY(log.contains(u"handleStateChange — pressed:[\"rightcontrol\", \"t\"] matched:RightControl+T"_s));
    }

    void shortcutsInUseElsewhere()
    {
        auto r = rig({u"RightControl"_s}, {u"RightControl+T"_s});
        QSignalSpy changed(r->hotkeys.get(), &HotkeySystem::shortcutsInUseElsewhereChanged);
        r->tap->refuse.insert(0, u"BadAccess"_s); // the lone RightControl is never grabbed: RightControl+T is first
        // Monitoring already runs from the rig's constructor. This second start asks for the grabs
        // again, and now the tap refuses the first one.
        r->hotkeys->startMonitoring();
        QCOMPARE(r->hotkeys->shortcutsInUseElsewhere(), QStringList{u"RightControl+T"_s});
        // One refused grab is announced once.
        QCOMPARE(changed.count(), 1);
        r->tap->refuse.clear();
        r->hotkeys->startMonitoring();
        QVERIFY(r->hotkeys->shortcutsInUseElsewhere().isEmpty());

        // Nobody says when the other program lets go: the refused grab is asked for again until it is granted
        r->tap->refuse.insert(0, u"BadAccess"_s);
        r->hotkeys->startMonitoring();
        QCOMPARE(r->hotkeys->shortcutsInUseElsewhere(), QStringList{u"RightControl+T"_s});
        const int updates = r->tap->swallowTargetUpdates;
        // Moving the fake clock by one retry period makes the monitor ask again within this call,
        // with no event loop needed.
        r->clock.advance(KeyboardMonitor::grabRetryMs);
        QCOMPARE(r->tap->swallowTargetUpdates, updates + 1);
        QCOMPARE(r->hotkeys->shortcutsInUseElsewhere(), QStringList{u"RightControl+T"_s});
        r->tap->refuse.clear();
        r->clock.advance(KeyboardMonitor::grabRetryMs);
        QVERIFY(r->hotkeys->shortcutsInUseElsewhere().isEmpty());
        // Two attempts after the first refusal: one refused again, one granted.
        QCOMPARE(r->tap->swallowTargetUpdates, updates + 2);
        // Ten more periods pass without another attempt, which shows that the retry ends with the
        // grant.
        r->clock.advance(10 * KeyboardMonitor::grabRetryMs); // granted: no more asking
        QCOMPARE(r->tap->swallowTargetUpdates, updates + 2);
        QCOMPARE(r->tap->swallowTargets.size(), 1); // the same targets every time
    }

    void reportsFromTheMonitorReachTheMatcher()
    {
        auto r = rig({u"RightControl"_s}, {u"RightControl+T"_s});
        // The modifier alone passes on to the focused program, since it might belong to any other
        // chord. Only T, which completes the shortcut, is swallowed, so no T is typed there.
        QCOMPARE(r->tap->flags(97, KeyTapFlags::Control), TapVerdict::Pass);
        QCOMPARE(r->tap->keyDown(20), TapVerdict::Swallow);
        QTRY_COMPARE(r->coordinator.calls, QStringList{u"press:translate"_s});
        r->takeCalls();
        r->tap->keyUp(20);
        r->tap->flags(97, 0);
        // Moves past the debounce, so the tap that follows counts as a press of its own.
        r->clock.advance(100);
        r->coordinator.currentState = RecordingState::Recording;
        // A lone tap of the modifier, down and up. As a recording is running by now, it stops it.
        r->tap->flags(97, KeyTapFlags::Control);
        r->tap->flags(97, 0);
        QTRY_COMPARE(r->coordinator.calls, QStringList{u"release"_s});
    }

    // Keys the held set never shows (outside the key table), mouse buttons and the wheel reach the matcher through
    // the monitor: any of them between the press and the release of the key is no lone tap. Neither is the key
    // pressed while a mouse button is down, nor a key that the system lets go of (a keyboard that goes away).
    void loneTapIsCancelledByInputTheHeldKeysDoNotShow_data()
    {
        // 0: nothing, 1: a key outside the key table, 2: a pointer button, 3: a mouse button held from before the key
        // to after it, 4: the held keys dropped instead of released (the tap disabled)
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("fires");
        QTest::newRow("plain tap") << 0 << 0 << true;
        QTest::newRow("minus") << 1 << 12 << false;
        QTest::newRow("keypad 1") << 1 << 79 << false;
        QTest::newRow("F13") << 1 << 183 << false;
        QTest::newRow("left button") << 2 << 1 << false;
        QTest::newRow("wheel step") << 2 << 5 << false;
        QTest::newRow("smooth wheel") << 2 << 0 << false;
        QTest::newRow("mouse button held") << 3 << 0 << false;
        QTest::newRow("keyboard gone") << 4 << 0 << false;
    }
    // In all rows the key goes down, something may happen, and the key goes up. The held keys
    // alone look like a plain tap each time, so the monitor's two signals have to tell the matcher
    // that it was none.
    void loneTapIsCancelledByInputTheHeldKeysDoNotShow()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, fires);
        auto r = rig({u"RightControl"_s}, {u"RightControl+T"_s});
        // With nothing held, typing and clicking stay off the main thread's queue
        QSignalSpy untracked(r->monitor.get(), &KeyboardMonitor::untrackedInputWhileHeld);
        QSignalSpy lost(r->monitor.get(), &KeyboardMonitor::heldKeysLost);
        r->tap->keyDown(12);
        r->tap->keyUp(12);
        r->tap->pointer(1);
        QCoreApplication::processEvents();
        QCOMPARE(untracked.count(), 0);

        // Set before the key goes down, because this case is about a button that was already
        // pressed by then.
        r->tap->pointerButtonHeld = kind == 3;
        r->tap->flags(97, KeyTapFlags::Control);
        if (kind == 1) {
            QCOMPARE(r->tap->keyDown(code), TapVerdict::Pass);
            r->tap->keyUp(code);
        } else if (kind == 2) {
            QCOMPARE(r->tap->pointer(code), TapVerdict::Pass);
        } else if (kind == 4) {
            // The monitor drops its held keys here, so the modifier disappears without having been
            // let go. The release that follows finds nothing held.
            r->tap->disabled(u"deviceRemoved"_s);
        }
        r->tap->flags(97, 0);
        r->tap->pointerButtonHeld = false;
        QCOMPARE(r->monitor->heldKeyNames(), QSet<QString>());
        // The reports, then the coordinator call they queue
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(r->takeCalls(), fires ? QStringList{u"press:dictation"_s} : QStringList());
        // Pressing and releasing the other key together give one signal, not two.
        QCOMPARE(untracked.count(), kind == 1 || kind == 2 || kind == 3 ? 1 : 0);
        QCOMPARE(lost.count(), kind == 4 ? 1 : 0);

        // The next plain tap fires again
        if (!fires) {
            // The spoiled tap must leave nothing behind. The wait of 100 ms keeps the debounce out
            // of the result.
            r->clock.advance(100);
            r->tap->flags(97, KeyTapFlags::Control);
            r->tap->flags(97, 0);
            QTRY_COMPARE(r->coordinator.calls, QStringList{u"press:dictation"_s});
        }
    }

    // The other shortcut contains the tested key as well, so when the key goes down it is still
    // open whether a chord will follow.
    void loneRightModifierFiresOnItsTap_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("otherShortcut");
        QTest::newRow("RightControl") << u"RightControl"_s << u"RightControl+T"_s;
        QTest::newRow("RightShift") << u"RightShift"_s << u"RightShift+T"_s;
        QTest::newRow("RightAlt") << u"RightAlt"_s << u"LeftControl+RightAlt+T"_s;
        QTest::newRow("RightMeta") << u"RightMeta"_s << u"RightMeta+T"_s;
    }
    // A right modifier used alone cannot act on its press, because that would start a dictation
    // with every copy or paste. It acts on release, and only if no other key was held from before
    // or pressed in between.
    void loneRightModifierFiresOnItsTap()
    {
        QFETCH(QString, key);
        QFETCH(QString, otherShortcut);
        auto r = rig({key}, {otherShortcut});
        // Chords with the key (copy, paste) start nothing
        for (const QString &letter : {u"C"_s, u"V"_s}) {
            r->report({key});
            r->report({key, letter});
            r->report({key});
            r->report({});
            // Long enough for the debounce to pass, so the silence in the next round is owed to
            // the chord rule.
            r->clock.advance(100);
        }
        // Neither does a tap while another key is held, nor one that another key interrupts
        r->report({u"LeftShift"_s});
        // Here the other key was down first; from the report of the key alone onwards, it comes in
        // the middle. Both orders have to spoil the tap.
        r->report({u"LeftShift"_s, key});
        r->report({u"LeftShift"_s});
        r->report({});
        r->report({key});
        r->report({key, u"A"_s});
        r->report({key});
        r->report({});
        QVERIFY(r->takeCalls().isEmpty());
        QVERIFY(!r->hotkeys->activeShortcut());

        // A lone tap starts a dictation when the key goes up, the next tap stops it
        r->clock.advance(100);
        r->report({key});
        QVERIFY(r->takeCalls().isEmpty());
        r->report({});
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
        // The tap is over as soon as it has acted, so it leaves no active shortcut behind, unlike
        // a held FN.
        QVERIFY(!r->hotkeys->activeShortcut());
        r->coordinator.currentState = RecordingState::Recording;
        r->clock.advance(300);
        r->report({key});
        r->report({});
        QCOMPARE(r->takeCalls(), QStringList{u"release"_s});
        QVERIFY(crashLogText().contains(u"[HotkeySystem] lone tap — shortcut:"_s + key));
    }

    // Follows one rig through a chord, a cancel and a double tap, so anything left over from one
    // step would show in the next.
    void rightControlChordsWithTheDefaultShortcuts()
    {
        auto r = rig({u"RightControl"_s}, {u"RightControl+T"_s});
        // The longer shortcut starts a translation on its completing key
        r->report({u"RightControl"_s});
        r->report({u"RightControl"_s, u"T"_s});
        // The longer shortcut acts as soon as T goes down and does not wait for a release, as the
        // lone key does.
        QCOMPARE(r->takeCalls(), QStringList{u"press:translate"_s});
        r->report({u"RightControl"_s});
        // Letting T go ends this press. In upgradeWithinTheWindow() the press had begun with FN
        // alone and went on, but RightControl alone begins none.
        QVERIFY(!r->hotkeys->activeShortcut());
        r->report({}); // no tap: T came in between
        QVERIFY(r->takeCalls().isEmpty());
        // Escape still cancels
        r->coordinator.currentState = RecordingState::Recording;
        r->report({u"Escape"_s});
        r->report({});
        QCOMPARE(r->takeCalls(), QStringList{u"cancel"_s});
        // Taps within the debounce count once
        r->coordinator.currentState = RecordingState::Idle;
        r->clock.advance(100);
        r->report({u"RightControl"_s});
        r->report({});
        // The second tap comes 20 ms after the first, within the 50 ms debounce. As the state is
        // still idle, a second accepted tap would show up as a second "press:dictation".
        r->clock.advance(20);
        r->report({u"RightControl"_s});
        r->report({});
        QCOMPARE(r->takeCalls(), QStringList{u"press:dictation"_s});
    }

private:
    // Shared by all tests of the run, while the rigs, with their settings, clock and coordinator,
    // are built anew in each.
    std::unique_ptr<TestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestHotkeySystem)
#include "tst_hotkeysystem.moc"
