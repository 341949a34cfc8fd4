/*
 * Drives a KeyboardMonitor with a fake key tap, fake Fn setting and fake clock, and checks what it
 * swallows, reports, logs and writes. A test builds a Rig, calls start() with the target key sets,
 * then feeds key events into the tap. The verdict comes back directly from the tap call, while
 * held-key reports are collected once the event loop has run, so takeReports() comes before any
 * comparison of them. Later start() calls on the same rig reuse its tap, which is how retries,
 * retargeting and restoring are exercised. The environment made in initTestCase() has to exist
 * before the first rig, because the log path comes from it.
 */
#include "Core/ConfigStore.h"
#include "Desktop/KeyboardMonitor.h"
#include "FakeClock.h"
#include "FakeFnUsage.h"
#include "FakeKeyboardTap.h"
#include "FakeSettingsSuite.h"
#include "TestEnv.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// evdev codes
constexpr int kA = 30;
constexpr int kT = 20;
constexpr int kC = 46;
constexpr int kMinus = 12;
constexpr int kEscape = 1;
constexpr int kFn = 464;
constexpr int kLeftShift = 42;
constexpr int kRightShift = 54;
constexpr int kLeftControl = 29;
constexpr int kRightControl = 97;
constexpr int kV = 47;
constexpr int kEnter = 28;

using Keys = QSet<QString>;

// Names are kept exactly as spelled, and set comparison is case-sensitive. Targets are written in
// lower case ("rightcontrol", "fn") while reports come back in the monitor's own spelling
// ("RightControl", "FN"), so an expected report needs the latter.
Keys keys(std::initializer_list<QString> names)
{
    return Keys(names);
}
}

class TestKeyboardMonitor : public QObject
{
    Q_OBJECT

    struct Rig {
        // Declaration order matters: config takes the address of suite, and monitor is given
        // config and clock. Members are destroyed in reverse order, so the monitor goes before all
        // three.
        FakeSettingsSuite suite;
        ConfigStore config{&suite};
        FakeClock clock;
        // The constructor wraps tap and fn in unique_ptrs and hands them to the monitor, so the
        // Rig must not delete them. The raw pointers stay only for scripting and inspecting the
        // fakes.
        FakeKeyboardTap *tap = new FakeKeyboardTap;
        FakeFnUsage *fn = new FakeFnUsage;
        QString logPath;
        std::unique_ptr<KeyboardMonitor> monitor;
        QList<Keys> reports;

        explicit Rig(const QString &log)
            : logPath(log)
        {
            // Removes a log left by an earlier run before the monitor exists, so that log checks
            // see only this rig's lines.
            QFile::remove(logPath);
            monitor = std::make_unique<KeyboardMonitor>(std::unique_ptr<IKeyboardTap>(tap),
                                                        std::unique_ptr<IFnUsage>(fn), &config, &clock, logPath);
        }
        // The callback captures this, so a Rig must stay at one address; rig() keeps it on the
        // heap for that reason. May be called repeatedly, and reports from all calls land in the
        // same list.
        bool start(const QList<Keys> &targets, bool interceptFn)
        {
            return monitor->start([this](const Keys &held) { reports.append(held); }, targets, interceptFn);
        }
        // Runs the event loop so pending reports are delivered, then empties the list as it
        // returns it. Each call therefore yields only what came since the previous one, and
        // calling it without using the result discards earlier reports.
        QList<Keys> takeReports()
        {
            QCoreApplication::processEvents();
            return std::exchange(reports, {});
        }
        // A log that cannot be opened reads as an empty string.
        QString log() const
        {
            QFile file(logPath);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }
    };

    // The counter is raised before use, so the first rig logs to keyboard-1.log. Every data row
    // gets its own number too, which keeps logs apart within a run.
    std::unique_ptr<Rig> rig()
    {
        return std::make_unique<Rig>(m_env->logFolder() + u"keyboard-%1.log"_s.arg(++m_rigs));
    }

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void tapCreationFailsThenRetries()
    {
        auto r = rig();
        r->tap->createSucceeds = false;
        QSignalSpy reason(r->monitor.get(), &KeyboardMonitor::tapFailureReasonChanged);
        QVERIFY(!r->start({keys({u"rightcontrol"_s})}, false));
        QCOMPARE(r->monitor->tapFailureReason(), u"no X display"_s);
        // With no tap there is nothing to hand targets to, so the failed start must not have
        // tried.
        QCOMPARE(r->tap->swallowTargetUpdates, 0);
        r->tap->createSucceeds = true;
        QVERIFY(r->start({keys({u"rightcontrol"_s})}, false));
        QCOMPARE(r->tap->createCalls, 2);
        QVERIFY(r->monitor->tapFailureReason().isEmpty());
        // One change when the reason is set by the failure, one when the successful retry clears
        // it.
        QCOMPARE(reason.count(), 2);
        QVERIFY(r->start({}, false)); // an existing tap is kept
        QCOMPARE(r->tap->createCalls, 2);
        const QString log = r->log();
        QVERIFY2(log.contains(u"] createTap: tap creation failed (no X display)\n"_s), qPrintable(log));
        QVERIFY(log.contains(u"] createTap: success\n"_s));
        // Without the multiline option ^ matches only at the start of the text, so the first log
        // line itself must be a createTap entry stamped to the second and ending in Z.
        QVERIFY(
            QRegularExpression(u"^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] createTap"_s).match(log).hasMatch());
    }

    void fnFlagPath_data()
    {
        QTest::addColumn<bool>("interceptFn");
        QTest::newRow("intercepting") << true;
        QTest::newRow("not intercepting") << false;
    }
    void fnFlagPath()
    {
        QFETCH(bool, interceptFn);
        auto r = rig();
        QVERIFY(r->start({keys({u"fn"_s})}, interceptFn));
        // Fn arrives as a flag change, not as keyDown: the SecondaryFn bit set means pressed, and
        // flags of 0 mean released.
        const TapVerdict down = r->tap->flags(kFn, KeyTapFlags::SecondaryFn);
        QCOMPARE(down, interceptFn ? TapVerdict::Swallow : TapVerdict::Pass);
        QCOMPARE(r->takeReports(), QList<Keys>{keys({u"FN"_s})});
        // The release passes in both rows, even where the press was swallowed.
        QCOMPARE(r->tap->flags(kFn, 0), TapVerdict::Pass);
        QCOMPARE(r->takeReports(), QList<Keys>{Keys()});
        // A flag change that changes nothing is neither reported nor swallowed
        QCOMPARE(r->tap->flags(kFn, 0), TapVerdict::Pass);
        QVERIFY(r->takeReports().isEmpty());
    }

    void keyDownCompletingAShortcut_data()
    {
        QTest::addColumn<bool>("interceptFn");
        QTest::newRow("intercepting") << true;
        QTest::newRow("not intercepting") << false;
    }
    void keyDownCompletingAShortcut()
    {
        QFETCH(bool, interceptFn);
        auto r = rig();
        QVERIFY(r->start({keys({u"fn"_s, u"t"_s})}, interceptFn));
        QCOMPARE(r->tap->flags(kFn, KeyTapFlags::SecondaryFn), TapVerdict::Pass); // {fn} alone is no target
        // T completes {fn, t}, so it is swallowed in both rows: interceptFn matters for
        // modifier-only targets, not for a target completed by an ordinary key.
        QCOMPARE(r->tap->keyDown(kT), TapVerdict::Swallow);
        QCOMPARE(r->tap->keyDown(kT), TapVerdict::Swallow); // auto-repeat: swallowed, not reported
        QCOMPARE(r->tap->repeat(kT), TapVerdict::Swallow);
        QCOMPARE(r->takeReports(), (QList<Keys>{keys({u"FN"_s}), keys({u"FN"_s, u"T"_s})}));
        QCOMPARE(r->tap->keyUp(kT), TapVerdict::Pass);
        QCOMPARE(r->takeReports(), QList<Keys>{keys({u"FN"_s})});
        // T is up again, so a repeat gets no verdict at all, which is distinct from Pass.
        QCOMPARE(r->tap->repeat(kT), std::nullopt);
    }

    void modifierOnlyTarget()
    {
        auto r = rig();
        // A lone right-hand modifier fires on its tap: never grabbed nor swallowed, even while modifiers are
        // intercepted, so RightControl+C reaches the application whole
        QVERIFY(r->start({keys({u"rightcontrol"_s}), keys({u"fn"_s})}, true));
        // Two targets were given but only {fn} reaches the tap.
        QCOMPARE(r->tap->swallowTargets.size(), 1);
        QCOMPARE(r->tap->flags(kRightControl, KeyTapFlags::Control), TapVerdict::Pass);
        QCOMPARE(r->tap->repeat(kRightControl), TapVerdict::Pass);
        QCOMPARE(r->tap->keyDown(kC), TapVerdict::Pass);
        r->tap->keyUp(kC);
        r->tap->flags(kRightControl, 0);
        r->takeReports();
        // Other modifier-only targets keep the press rule: swallowed only while modifiers are intercepted
        QVERIFY(r->start({keys({u"rightcontrol"_s, u"rightshift"_s})}, true));
        QCOMPARE(r->tap->flags(kRightControl, KeyTapFlags::Control), TapVerdict::Pass);
        // The flags name both modifiers because a change without the Control bit would drop
        // RightControl from the held set, and the target would not be complete.
        QCOMPARE(r->tap->flags(kRightShift, KeyTapFlags::Control | KeyTapFlags::Shift), TapVerdict::Swallow);
        QCOMPARE(r->tap->repeat(kRightShift), TapVerdict::Swallow);
        // With C added, three keys are held and the two-key target no longer matches.
        QCOMPARE(r->tap->keyDown(kC), TapVerdict::Pass);
        r->takeReports();
        QVERIFY(r->start({keys({u"rightcontrol"_s, u"rightshift"_s})}, false));
        QCOMPARE(r->tap->flags(kRightControl, KeyTapFlags::Control), TapVerdict::Pass);
        QCOMPARE(r->tap->flags(kRightShift, KeyTapFlags::Control | KeyTapFlags::Shift), TapVerdict::Pass);
        QCOMPARE(r->tap->repeat(kRightShift), TapVerdict::Pass);
        // The list begins with RightControl alone although neither modifier was released
        // beforehand: the restart had forgotten them.
        QCOMPARE(r->takeReports(),
                 (QList<Keys>{keys({u"RightControl"_s}), keys({u"RightControl"_s, u"RightShift"_s})}));
    }

    void keysOutsideTheTable()
    {
        auto r = rig();
        QVERIFY(r->start({keys({u"rightcontrol"_s})}, false));
        // A is held so that the report caused by releasing Minus is visibly the unchanged set {A}
        // and not an empty one.
        r->tap->keyDown(kA);
        r->takeReports();
        QCOMPARE(r->tap->keyDown(kMinus), TapVerdict::Pass);
        QVERIFY(r->takeReports().isEmpty());
        QCOMPARE(r->tap->keyUp(kMinus), TapVerdict::Pass); // still reports the unchanged set
        QCOMPARE(r->takeReports(), QList<Keys>{keys({u"A"_s})});
    }

    void familyRule()
    {
        auto r = rig();
        QVERIFY(r->start({}, false));
        r->tap->flags(kLeftShift, KeyTapFlags::Shift);
        r->tap->flags(kRightShift, KeyTapFlags::Shift);
        // Flags do not tell left from right: the single Shift bit keeps both shift keys held while
        // Left Control is added.
        r->tap->flags(kLeftControl, KeyTapFlags::Shift | KeyTapFlags::Control);
        QCOMPARE(r->takeReports().last(), keys({u"LeftShift"_s, u"RightShift"_s, u"LeftControl"_s}));
        // A change whose flags lack shift drops both shift keys, even though their releases were missed
        r->tap->flags(kLeftControl, 0);
        // Left Control and both shift keys leave in one report, not one report per key.
        QCOMPARE(r->takeReports(), QList<Keys>{Keys()});
    }

    void secondStartForgetsHeldKeys()
    {
        auto r = rig();
        QVERIFY(r->start({}, false));
        r->tap->keyDown(kA);
        r->tap->keyDown(kT);
        r->takeReports();
        QVERIFY(r->start({}, false));
        QVERIFY(r->monitor->heldKeyNames().isEmpty());
        r->tap->keyUp(kA);
        // Had the restart kept its state, releasing A would have reported {T}; the empty set shows
        // T was forgotten as well.
        QCOMPARE(r->takeReports(), QList<Keys>{Keys()});
    }

    void headphoneKey_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("setting on") << true;
        QTest::newRow("setting off") << false;
    }
    void headphoneKey()
    {
        QFETCH(bool, enabled);
        auto r = rig();
        r->config.setEnableHeadphoneButtonTrigger(enabled);
        QSignalSpy trigger(r->monitor.get(), &KeyboardMonitor::headphoneTriggerPressed);
        QVERIFY(r->start({}, false));
        QCOMPARE(r->tap->media(MediaKeys::PlayPause, true), TapVerdict::Pass);
        QCOMPARE(r->tap->media(MediaKeys::PlayPause, false), TapVerdict::Pass);
        QCOMPARE(r->tap->media(MediaKeys::PlayPause + 1, true), TapVerdict::Pass);
        QCoreApplication::processEvents();
        // Of the three media events only the PlayPause press counts: its release and the
        // neighbouring key code trigger nothing even with the setting on.
        QCOMPARE(trigger.count(), enabled ? 1 : 0);
        QVERIFY(r->takeReports().isEmpty());
    }

    void tapDisabled()
    {
        auto r = rig();
        // The keys are dropped, not released: the matcher is told so, then gets the empty set
        QList<Keys> seen;
        connect(r->monitor.get(), &KeyboardMonitor::heldKeysLost, this, [&] { seen.append(Keys{u"(lost)"_s}); });
        // Bypasses Rig::start() so that reports and the heldKeysLost marker go into one list,
        // which makes their relative order checkable.
        QVERIFY(r->monitor->start([&](const Keys &held) { seen.append(held); }, {}, false));
        r->tap->disabled(u"deviceRemoved"_s);
        QCoreApplication::processEvents();
        // No key was held, so disabling the tap announces neither a loss nor an empty set.
        QVERIFY(seen.isEmpty());
        r->tap->keyDown(kA);
        QCoreApplication::processEvents();
        seen.clear();
        r->tap->disabled(u"deviceRemoved"_s);
        QCoreApplication::processEvents();
        QCOMPARE(seen, (QList<Keys>{Keys{u"(lost)"_s}, Keys()}));
        QVERIFY(r->log().contains(u"] tapDisabled: deviceRemoved, re-enabling + clearing state\n"_s));
    }

    void reconcile()
    {
        auto r = rig();
        QVERIFY(r->start({}, false));
        // Sets what the fake answers when asked which keys are really down; reconcile compares the
        // held keys with it.
        r->tap->physicallyDown = QSet<int>{kA, kT};
        r->tap->flags(kLeftShift, KeyTapFlags::Shift);
        r->tap->keyDown(kA);
        r->tap->keyDown(kT);
        r->takeReports();
        // A's release was missed; reconcile before the next event drops it without a report of its own
        r->tap->physicallyDown = QSet<int>{kT};
        r->tap->keyDown(kEscape);
        // A single report: A's removal and Escape's press show up together.
        QCOMPARE(r->takeReports(), QList<Keys>{keys({u"LeftShift"_s, u"T"_s, u"Escape"_s})});
        QVERIFY(r->log().contains(u"] reconcile: purged phantom key keyCode=30\n"_s));
        QVERIFY(r->log().contains(u"] keyDown: ESC (keyCode=0x01) seen by tap\n"_s));
        // Modifiers are left to the family rule, and a platform that cannot tell purges nothing
        r->tap->physicallyDown = std::nullopt;
        r->monitor->reconcile();
        QCOMPARE(r->monitor->heldKeyNames(), keys({u"LeftShift"_s, u"T"_s, u"Escape"_s}));
        // T is missing here and is purged. LeftShift is missing as well but stays, being a
        // modifier.
        r->tap->physicallyDown = QSet<int>{kEscape};
        r->monitor->reconcile();
        QCOMPARE(r->monitor->heldKeyNames(), keys({u"LeftShift"_s, u"Escape"_s}));
        QVERIFY(r->takeReports().isEmpty());
        // A key whose release is being handled already reads as up: that is no phantom
        r->tap->physicallyDown = QSet<int>{};
        r->tap->keyUp(kEscape);
        QCOMPARE(r->takeReports(), QList<Keys>{keys({u"LeftShift"_s})});
        // A purge logs the code in decimal at the end of the line. The earlier Escape press logged
        // "keyCode=0x01)", which this text does not match.
        QVERIFY(!r->log().contains(u"keyCode=1\n"_s));
    }

    void injectedKeysAreIgnoredUntilTheirReleases()
    {
        auto r = rig();
        QVERIFY(r->start({keys({u"leftcontrol"_s, u"v"_s})}, false));
        r->clock.advance(5000);
        r->monitor->ignoreInjectedKeys({kLeftControl, kV}, 1000);
        r->tap->flags(kLeftControl, KeyTapFlags::Control);
        // Passes although leftcontrol+v is a target, since both keys are being ignored.
        QCOMPARE(r->tap->keyDown(kV), TapVerdict::Pass);
        r->tap->keyDown(kA); // other keys still count meanwhile
        r->tap->keyUp(kA);
        QCOMPARE(r->takeReports(), (QList<Keys>{keys({u"A"_s}), keys({})}));
        // A second announcement before the releases adds its keys
        r->monitor->ignoreInjectedKeys({kEnter}, 1000);
        r->tap->keyUp(kV);
        r->tap->flags(kLeftControl, 0);
        QVERIFY(r->takeReports().isEmpty());
        // The user's own Left Control and V right after the injected releases count at once
        r->clock.advance(10);
        r->tap->flags(kLeftControl, KeyTapFlags::Control);
        // Only 10 of the 1000 units have passed since the announcement, so it is the injected
        // releases, not the time limit, that made these keys count again.
        QCOMPARE(r->tap->keyDown(kV), TapVerdict::Swallow);
        r->tap->keyUp(kV);
        r->tap->flags(kLeftControl, 0);
        // One report for each of the four events: Control down, V down, V up, Control up.
        QCOMPARE(r->takeReports().size(), 4);
        // Return, injected too, is still ignored until its own press and release
        r->tap->keyDown(kEnter);
        QVERIFY(r->takeReports().isEmpty());
        // A release that never shows ends at the cap
        r->clock.advance(1001);
        // Enter was announced 10 + 1001 = 1011 units ago, past its cap of 1000. This release is
        // thus handled normally and reports the unchanged, empty set, and the press after it
        // reports Enter.
        r->tap->keyUp(kEnter);
        r->tap->keyDown(kEnter);
        QCOMPARE(r->takeReports(), (QList<Keys>{keys({}), keys({u"Enter"_s})}));
    }

    void swallowTargetsReachTheTap()
    {
        auto r = rig();
        // Index 0 refers to the list the tap receives, not the one given to start(). There
        // {rightcontrol, t} is second, but it moves to the front once the lone rightcontrol is
        // left out, so the refusal has to be mapped back to the right target.
        r->tap->refuse.insert(0, u"BadAccess: key 28 is grabbed by another program"_s);
        QSignalSpy unavailable(r->monitor.get(), &KeyboardMonitor::unavailableKeySetsChanged);
        QVERIFY(r->start(
            {keys({u"rightcontrol"_s}), keys({u"rightcontrol"_s, u"t"_s}), keys({u"fn"_s}), keys({u"nosuchkey"_s})},
            true));
        // A key the tap never reports drops its target; a lone right-hand modifier is never grabbed
        QCOMPARE(r->tap->swallowTargets.size(), 2);
        // Compared as sets because the order of codes taken from a QSet is arbitrary.
        QCOMPARE(
            QSet<int>(r->tap->swallowTargets.at(0).keyCodes.cbegin(), r->tap->swallowTargets.at(0).keyCodes.cend()),
            (QSet<int>{kRightControl, kT}));
        QCOMPARE(r->tap->swallowTargets.at(1).keyCodes, QList<int>{KeyboardMonitor::FnKeyCode});
        QVERIFY(r->tap->interceptModifiers);
        QCOMPARE(r->monitor->unavailableKeySets(), QList<Keys>{keys({u"rightcontrol"_s, u"t"_s})});
        QCOMPARE(unavailable.count(), 1);
        QVERIFY(r->log().contains(
            u"] grab refused: [rightcontrol, t] BadAccess: key 28 is grabbed by another program\n"_s));

        // Clearing hands the tap an empty list, ends interception and empties the unavailable
        // sets, which emits the change signal a second time.
        r->monitor->clearTargets();
        QVERIFY(r->tap->swallowTargets.isEmpty());
        QVERIFY(!r->tap->interceptModifiers);
        QVERIFY(r->monitor->unavailableKeySets().isEmpty());
        QCOMPARE(unavailable.count(), 2);
        // Targets are gone: nothing is swallowed any more
        QCOMPARE(r->tap->flags(kRightControl, KeyTapFlags::Control), TapVerdict::Pass);
    }

    void fnUsage_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<int>("initial");
        // Both lists hold the exact values written, in order: the first on starting with an
        // intercepted fn target, the second on switching to a target without fn.
        QTest::addColumn<QList<int>>("suppressWrites");
        QTest::addColumn<QList<int>>("restoreWrites");
        QTest::newRow("type 1") << true << true << 1 << QList<int>{0} << QList<int>{1};
        // A value that is already 0 is written as 1 and then 0, so the last write still leaves 0.
        // The restore does the same, since the saved value is 0 too.
        QTest::newRow("already 0") << true << true << 0 << QList<int>{1, 0} << QList<int>{1, 0};
        QTest::newRow("type 2") << true << true << 2 << QList<int>{0} << QList<int>{2};
        // The initial 1 cannot be read, so it cannot be put back: the restore writes 0 and ends on
        // 2 instead.
        QTest::newRow("no getter") << false << true << 1 << QList<int>{0} << QList<int>{0, 2};
        QTest::newRow("no setter") << true << false << 1 << QList<int>{} << QList<int>{};
        QTest::newRow("neither (Linux)") << false << false << 1 << QList<int>{} << QList<int>{};
    }
    void fnUsage()
    {
        QFETCH(bool, readable);
        QFETCH(bool, writable);
        QFETCH(int, initial);
        QFETCH(QList<int>, suppressWrites);
        QFETCH(QList<int>, restoreWrites);
        auto r = rig();
        r->fn->readable = readable;
        r->fn->writable = writable;
        r->fn->value = initial;
        QVERIFY(r->start({keys({u"fn"_s})}, true));
        QCOMPARE(r->fn->writes, suppressWrites);
        r->fn->writes.clear();
        QVERIFY(r->start({keys({u"fn"_s})}, true)); // suppressed already: the first saved value is kept
        QVERIFY(r->fn->writes.isEmpty());
        QVERIFY(r->start({keys({u"rightcontrol"_s})}, false));
        QCOMPARE(r->fn->writes, restoreWrites);
        r->fn->writes.clear();
        QVERIFY(r->start({}, false)); // nothing saved: nothing to restore
        QVERIFY(r->fn->writes.isEmpty());
    }

    void clearTargetsRestoresFnUsage()
    {
        auto r = rig();
        r->fn->value = 1;
        QVERIFY(r->start({keys({u"fn"_s})}, true));
        r->monitor->clearTargets();
        // The writes are not cleared in between, so this shows both steps: 0 on start, then the
        // saved 1 from clearTargets() without another start().
        QCOMPARE(r->fn->writes, (QList<int>{0, 1}));
    }

private:
    std::unique_ptr<TestEnv> m_env;
    // Shared by all tests in the run, and never reset, so log names do not repeat.
    int m_rigs = 0;
};

// Creates a QCoreApplication, which gives processEvents() an event loop without needing a display.
QTEST_GUILESS_MAIN(TestKeyboardMonitor)
#include "tst_keyboardmonitor.moc"
