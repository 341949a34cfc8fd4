// The keyboard monitor and the shortcut matcher on a real X server: keys are sent with XTest (exact keycodes), and a
// focused window of this process records what reaches it.
#include "Core/ConfigStore.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/MonitoredKeyInjector.h"
#include "FakeClock.h"
#include "FakeRecordingCoordinator.h"
#include "FakeSettingsSuite.h"
#include "Platform/FnUsageNull.h"
#include "Platform/KeyboardTapX11.h"
#include "Platform/KeyInjectorX11.h"
#include "Platform/X11ErrorTrap.h"
#include "Platform/X11ExtensionLock.h"
#include "Stores/ShortcutStore.h"
#include "XvfbTestMain.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <optional>

#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// X11 keycodes (evdev + 8)
constexpr unsigned kRightControl = 105;
constexpr unsigned kLeftControl = 37;
constexpr unsigned kT = 28;
constexpr unsigned kC = 54;
constexpr unsigned kA = 38;
constexpr unsigned kZ = 52;
constexpr unsigned kPlayPause = 172;
constexpr unsigned kV = 55;
constexpr unsigned kEscape = 9;
constexpr unsigned kEnd = 115;

// A connection of its own that changes the server's device hierarchy (the monitor's threads use the extensions
// meanwhile, so it is opened and closed under their lock).
class DeviceHierarchy
{
public:
    DeviceHierarchy()
    {
        const std::lock_guard extensions(X11ExtensionLock::mutex());
        m_display = XOpenDisplay(nullptr);
        int event = 0, error = 0, xtestMajor = 0, xtestMinor = 0, major = 2, minor = 2;
        if (m_display
            && (!XTestQueryExtension(m_display, &event, &error, &xtestMajor, &xtestMinor)
                || XIQueryVersion(m_display, &major, &minor) != Success)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
    }
    virtual ~DeviceHierarchy()
    {
        if (!m_display)
            return;
        const std::lock_guard extensions(X11ExtensionLock::mutex());
        XCloseDisplay(m_display);
    }
    DeviceHierarchy(const DeviceHierarchy &) = delete;
    DeviceHierarchy &operator=(const DeviceHierarchy &) = delete;

    [[nodiscard]] Display *display() const { return m_display; }

    template<typename Info>
    void changeHierarchy(Info info)
    {
        XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo *>(&info), 1);
        XSync(m_display, False);
    }
    void setEnabled(int device, bool enabled)
    {
        unsigned char value = enabled ? 1 : 0;
        XIChangeProperty(m_display, device, XInternAtom(m_display, "Device Enabled", False), XA_INTEGER, 8,
                         PropModeReplace, &value, 1);
        XSync(m_display, False);
    }
    // The id and attachment of the device of that use with that name (null: any name but an XTest device's)
    std::pair<int, int> deviceNamed(const char *name, int use)
    {
        std::pair<int, int> found{-1, -1};
        int count = 0;
        XIDeviceInfo *devices = XIQueryDevice(m_display, XIAllDevices, &count);
        for (int i = 0; i < count && found.first < 0; ++i) {
            const bool named = name ? qstrcmp(devices[i].name, name) == 0 : !strstr(devices[i].name, "XTEST");
            if (devices[i].use == use && named)
                found = {devices[i].deviceid, devices[i].attachment};
        }
        XIFreeDeviceInfo(devices);
        return found;
    }

private:
    Display *m_display = nullptr;
};

// A keyboard of the X server that goes away while Right Control is held on it, in one of three ways: "disabled"
// (switched off, as xinput disable does), "detached" (floated off its master) or "removed" (the keyboard of a second
// master, removed with it). The server is put back as it was when the object goes.
class KeyboardGoingAway : public DeviceHierarchy
{
public:
    explicit KeyboardGoingAway(QString how)
        : m_how(std::move(how))
    {
    }
    ~KeyboardGoingAway() override
    {
        if (!display())
            return;
        X11ErrorTrap trap(display());
        if (m_how == u"removed" && m_master > 0 && !m_gone)
            changeHierarchy(XIRemoveMasterInfo{XIRemoveMaster, m_master, XIFloating, 0, 0});
        else if (m_how == u"disabled" && m_device > 0)
            setEnabled(m_device, true);
        else if (m_how == u"detached" && m_device > 0 && m_gone)
            changeHierarchy(XIAttachSlaveInfo{XIAttachSlave, m_device, m_master});
        [[maybe_unused]] const bool failed = trap.failed();
    }

    bool pressRightControl()
    {
        if (!display())
            return false;
        X11ErrorTrap trap(display());
        if (m_how == u"removed") {
            // XTest sends through the keyboard of the connection's client pointer: make that the new master's
            changeHierarchy(XIAddMasterInfo{XIAddMaster, const_cast<char *>("zantoc-test"), True, True});
            m_master = deviceNamed("zantoc-test pointer", XIMasterPointer).first;
            if (m_master < 0)
                return false;
            XISetClientPointer(display(), 0, m_master);
            XTestFakeKeyEvent(display(), kRightControl, True, CurrentTime);
        } else {
            // The server's own keyboard, not an XTest one (which can be neither disabled nor detached)
            std::tie(m_device, m_master) = deviceNamed(nullptr, XISlaveKeyboard);
            XDevice *device = m_device > 0 ? XOpenDevice(display(), XID(m_device)) : nullptr;
            if (!device)
                return false;
            XTestFakeDeviceKeyEvent(display(), device, kRightControl, True, nullptr, 0, CurrentTime);
            XCloseDevice(display(), device);
        }
        return !trap.failed();
    }

    bool goAway()
    {
        if (!display())
            return false;
        X11ErrorTrap trap(display());
        if (m_how == u"removed")
            changeHierarchy(XIRemoveMasterInfo{XIRemoveMaster, m_master, XIFloating, 0, 0});
        else if (m_how == u"detached")
            changeHierarchy(XIDetachSlaveInfo{XIDetachSlave, m_device});
        else
            setEnabled(m_device, false);
        m_gone = !trap.failed();
        return m_gone;
    }

private:
    QString m_how;
    int m_device = -1;
    int m_master = -1;
    bool m_gone = false;
};

struct Received {
    bool press;
    quint32 keycode;
    Qt::KeyboardModifiers modifiers;
};

class RecordingWindow : public QRasterWindow
{
public:
    QList<Received> events;

    [[nodiscard]] bool pressed(quint32 keycode) const
    {
        return std::any_of(events.cbegin(), events.cend(),
                           [&](const Received &e) { return e.press && e.keycode == keycode; });
    }
    [[nodiscard]] QString describe() const
    {
        QStringList parts;
        for (const Received &e : events)
            parts.append((e.press ? u"down:"_s : u"up:"_s) + QString::number(e.keycode));
        return parts.join(u' ');
    }
    [[nodiscard]] Qt::KeyboardModifiers modifiersOfPress(quint32 keycode) const
    {
        for (const Received &e : events) {
            if (e.press && e.keycode == keycode)
                return e.modifiers;
        }
        return {};
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        events.append({true, event->nativeScanCode(), event->modifiers()});
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        events.append({false, event->nativeScanCode(), event->modifiers()});
    }
    void paintEvent(QPaintEvent *) override { }
};

// Judges as a monitor whose one target is Right Control+T would (T is swallowed while a Control key is down), and can
// hold the tap's observer thread at the press of one key, as a busy machine holds it up.
class HoldingSink : public IKeyboardTapSink
{
public:
    std::atomic_int holdAt{0}; // evdev code of the press to hold the thread at, once; 0: none
    QSemaphore held;
    QSemaphore resume;

    TapVerdict handleTapEvent(const KeyTapEvent &event) override
    {
        int expected = event.keyCode;
        if (event.type == KeyTapEvent::Type::KeyDown && holdAt.compare_exchange_strong(expected, 0)) {
            held.release();
            resume.acquire();
        }
        QMutexLocker locker(&m_mutex);
        if (event.type == KeyTapEvent::Type::FlagsChanged)
            m_control = event.flags & KeyTapFlags::Control;
        else if (event.type == KeyTapEvent::Type::KeyDown)
            m_down.insert(event.keyCode);
        else if (event.type == KeyTapEvent::Type::KeyUp)
            m_down.remove(event.keyCode);
        return event.type == KeyTapEvent::Type::KeyDown ? verdictFor(event.keyCode) : TapVerdict::Pass;
    }
    std::optional<TapVerdict> heldKeyVerdict(int keyCode) override
    {
        QMutexLocker locker(&m_mutex);
        return m_down.contains(keyCode) ? std::optional(verdictFor(keyCode)) : std::nullopt;
    }

private:
    TapVerdict verdictFor(int keyCode) const
    {
        return keyCode == int(kT) - 8 && m_control ? TapVerdict::Swallow : TapVerdict::Pass;
    }

    QMutex m_mutex;
    bool m_control = false;
    QSet<int> m_down;
};
}

class TestKeyboardX11 : public QObject
{
    Q_OBJECT

    struct Rig {
        FakeSettingsSuite suite;
        ConfigStore config{&suite};
        ShortcutStore store{&suite}; // built-in shortcuts: RightControl, RightControl+T
        FakeClock clock;
        KeyboardMonitor monitor;
        FakeRecordingCoordinator coordinator;
        HotkeySystem hotkeys;

        explicit Rig(const QString &logPath)
            : monitor(std::make_unique<KeyboardTapX11>(), std::make_unique<FnUsageNull>(), &config, &clock, logPath)
            , hotkeys(&store, &monitor, &coordinator, &config, nullptr, &clock)
        {
            clock.advance(10'000);
        }
        void listen()
        {
            hotkeys.setIsListening(true);
            hotkeys.rebuildTargets();
            hotkeys.startMonitoring();
        }
    };

    void key(unsigned keycode, bool press)
    {
        XTestFakeKeyEvent(m_xtest, keycode, press ? True : False, CurrentTime);
        XSync(m_xtest, False);
    }
    void tap(unsigned keycode)
    {
        key(keycode, true);
        key(keycode, false);
    }
    void click(unsigned button)
    {
        XTestFakeButtonEvent(m_xtest, button, True, CurrentTime);
        XTestFakeButtonEvent(m_xtest, button, False, CurrentTime);
        XSync(m_xtest, False);
    }
    // Everything sent before has been delivered once the window sees a sentinel key.
    bool settle()
    {
        m_window->events.clear();
        tap(kZ);
        return QTest::qWaitFor([&] { return m_window->pressed(kZ); }, 10000);
    }
    // Gives the window the keyboard focus, proven by the sentinel key. Not through Qt: after another window had the
    // focus, Qt may still count this one as active (it has not read the change yet), and its request carries the last
    // server time it has seen, which the server ignores when it is older than the other window's taking of the focus.
    // The keys then went to the root window for the rest of the run.
    bool focusWindow()
    {
        XSetInputFocus(m_xtest, Window(m_window->winId()), RevertToParent, CurrentTime);
        XSync(m_xtest, False);
        return settle();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_xtest = XOpenDisplay(nullptr);
        QVERIFY(m_xtest);
        int event = 0, error = 0, major = 0, minor = 0;
        QVERIFY(XTestQueryExtension(m_xtest, &event, &error, &major, &minor));
        m_window = std::make_unique<RecordingWindow>();
        m_window->resize(200, 100);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), 10000));
        QVERIFY(focusWindow());
    }

    void cleanupTestCase()
    {
        m_window.reset();
        if (m_xtest)
            XCloseDisplay(m_xtest);
    }

    void init()
    {
        QVERIFY(settle());
        m_window->events.clear();
    }

    void rightControlTapsAndTheTranslateChord()
    {
        Rig r(m_logFolder + u"x11-1.log"_s);
        r.listen();
        QVERIFY(r.monitor.tapFailureReason().isEmpty());
        QVERIFY(r.hotkeys.shortcutsInUseElsewhere().isEmpty());

        // A lone tap starts a dictation, the next one stops it
        tap(kRightControl);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, QStringList{u"press:dictation"_s}, 10000);
        r.coordinator.currentState = RecordingState::Recording;
        r.clock.advance(100);
        tap(kRightControl);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, (QStringList{u"press:dictation"_s, u"release"_s}), 10000);
        // Escape still cancels
        tap(kEscape);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, (QStringList{u"press:dictation"_s, u"release"_s, u"cancel"_s}),
                                  10000);

        // Right Control+T starts a translation at once; T never reaches the window, Right Control does
        r.coordinator.currentState = RecordingState::Idle;
        r.coordinator.calls.clear();
        r.clock.advance(100);
        m_window->events.clear();
        key(kRightControl, true);
        key(kT, true);
        key(kT, false);
        key(kRightControl, false);
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, QStringList{u"press:translate"_s}, 10000);
        QVERIFY(!m_window->pressed(kT));
        QVERIFY(m_window->pressed(kRightControl));
        QTRY_VERIFY_WITH_TIMEOUT(!r.hotkeys.activeShortcut(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(r.monitor.heldKeyNames().isEmpty(), 10000);
        QCOMPARE(r.coordinator.calls, QStringList{u"press:translate"_s});
    }

    // Right Control pressed and released with anything else in between is a chord (zoom with "-", "=" or the wheel,
    // copy with Insert, open in a new tab with a click), not a tap, whether or not the key is one the shortcut table
    // names. Nor is it a tap while a mouse button is held (a Control+drag), nor when its keyboard goes away
    // (unplugged, switched off, detached) while it is held: the server then lets go of the key, not the user.
    void loneTapIsCancelledByAnyOtherInput_data()
    {
        QTest::addColumn<unsigned>("keycode"); // X keycode pressed in between, 0: none
        QTest::addColumn<unsigned>("button"); // X pointer button pressed in between, 0: none
        // "button held": the left button goes down before the key and up after it; "button let go": it goes up while
        // the key is held; "click before": a click just before the key; "disabled", "detached", "removed": the key is
        // held on a keyboard that goes away that way instead of being released
        QTest::addColumn<QString>("around");
        QTest::addColumn<bool>("fires");
        QTest::newRow("plain tap") << 0u << 0u << QString() << true;
        QTest::newRow("C (in the key table)") << kC << 0u << QString() << false;
        QTest::newRow("minus") << 20u << 0u << QString() << false;
        QTest::newRow("equals") << 21u << 0u << QString() << false;
        QTest::newRow("backslash") << 51u << 0u << QString() << false;
        QTest::newRow("ISO key beside left Shift") << 94u << 0u << QString() << false;
        QTest::newRow("Insert") << 118u << 0u << QString() << false;
        QTest::newRow("keypad 1") << 87u << 0u << QString() << false;
        QTest::newRow("keypad plus") << 86u << 0u << QString() << false;
        QTest::newRow("keypad Enter") << 104u << 0u << QString() << false;
        QTest::newRow("Print") << 107u << 0u << QString() << false;
        QTest::newRow("Menu") << 135u << 0u << QString() << false;
        QTest::newRow("F13") << 191u << 0u << QString() << false;
        QTest::newRow("F24") << 202u << 0u << QString() << false;
        QTest::newRow("left button") << 0u << 1u << QString() << false;
        QTest::newRow("right button") << 0u << 3u << QString() << false;
        QTest::newRow("wheel up") << 0u << 4u << QString() << false;
        QTest::newRow("wheel down") << 0u << 5u << QString() << false;
        QTest::newRow("left button held") << 0u << 0u << u"button held"_s << false;
        QTest::newRow("left button held, let go meanwhile") << 0u << 0u << u"button let go"_s << false;
        QTest::newRow("click just before") << 0u << 0u << u"click before"_s << true;
        QTest::newRow("keyboard disabled") << 0u << 0u << u"disabled"_s << false;
        QTest::newRow("keyboard detached from its master") << 0u << 0u << u"detached"_s << false;
        QTest::newRow("keyboard removed with its master") << 0u << 0u << u"removed"_s << false;
    }
    void loneTapIsCancelledByAnyOtherInput()
    {
        QFETCH(unsigned, keycode);
        QFETCH(unsigned, button);
        QFETCH(QString, around);
        QFETCH(bool, fires);
        Rig r(m_logFolder + u"x11-11.log"_s);
        r.config.setEnableHeadphoneButtonTrigger(true); // the sentinel below
        r.listen();
        // Put back only once the monitor has seen everything (below), or it could find the keyboard back already
        std::optional<KeyboardGoingAway> keyboard;
        if (around == u"disabled" || around == u"detached" || around == u"removed") {
            keyboard.emplace(around);
            QVERIFY(keyboard->pressRightControl());
            QVERIFY(keyboard->goAway());
        } else {
            if (around == u"button held" || around == u"button let go" || around == u"click before")
                XTestFakeButtonEvent(m_xtest, 1, True, CurrentTime);
            if (around == u"click before")
                XTestFakeButtonEvent(m_xtest, 1, False, CurrentTime);
            key(kRightControl, true);
            if (keycode != 0)
                tap(keycode);
            if (button != 0)
                click(button);
            if (around == u"button let go")
                XTestFakeButtonEvent(m_xtest, 1, False, CurrentTime);
            key(kRightControl, false);
            if (around == u"button held")
                XTestFakeButtonEvent(m_xtest, 1, False, CurrentTime);
        }
        // The monitor handles everything in the server's order: once the headphone key's press (a dictation press of
        // its own) arrives, whatever the tap started has arrived before it.
        tap(kPlayPause);
        const QStringList expected = fires ? QStringList{u"press:dictation"_s, u"press:dictation"_s}
                                           : QStringList{u"press:dictation"_s};
        QTRY_VERIFY_WITH_TIMEOUT(r.coordinator.calls.size() >= expected.size(), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(r.coordinator.calls, expected);
        QTRY_VERIFY_WITH_TIMEOUT(r.monitor.heldKeyNames().isEmpty(), 10000);
    }

    // A modifier's release is the user's when its device is enabled and sends through that master keyboard. Under the
    // evdev driver a keyboard with a touchpad or a pointing stick is one slave pointer with keys, whose keys come
    // through the keyboard paired with its master pointer. XTest cannot send a key from a pointer (the server refuses
    // a device without keys and cannot give one keys), so the server's own mouse stands for such a keyboard here, in
    // the server's real hierarchy.
    void keysComeThroughTheMasterKeyboardOfTheirDevice_data()
    {
        QTest::addColumn<int>("use"); // XISlavePointer: the server's own mouse; XISlaveKeyboard: its keyboard
        // "disabled", "floating" (detached from its master), "second master" (attached to the device of its kind of a
        // second master); empty: as the server started
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("throughSecondMaster"); // the key comes through the second master's keyboard
        QTest::addColumn<bool>("users");
        QTest::newRow("keyboard") << int(XISlaveKeyboard) << QString() << false << true;
        QTest::newRow("keyboard, through another master") << int(XISlaveKeyboard) << QString() << true << false;
        QTest::newRow("pointer with keys") << int(XISlavePointer) << QString() << false << true;
        QTest::newRow("pointer with keys, disabled") << int(XISlavePointer) << u"disabled"_s << false << false;
        QTest::newRow("pointer with keys, floating") << int(XISlavePointer) << u"floating"_s << false << false;
        QTest::newRow("pointer with keys, on another master")
            << int(XISlavePointer) << u"second master"_s << false << false;
        QTest::newRow("pointer with keys, on another master, through its keyboard")
            << int(XISlavePointer) << u"second master"_s << true << true;
    }
    void keysComeThroughTheMasterKeyboardOfTheirDevice()
    {
        QFETCH(int, use);
        QFETCH(QString, change);
        QFETCH(bool, throughSecondMaster);
        QFETCH(bool, users);
        DeviceHierarchy hierarchy;
        QVERIFY(hierarchy.display());
        X11ErrorTrap trap(hierarchy.display());
        const auto [device, master] = hierarchy.deviceNamed(nullptr, use);
        const int coreKeyboard = hierarchy.deviceNamed("Virtual core keyboard", XIMasterKeyboard).first;
        hierarchy.changeHierarchy(XIAddMasterInfo{XIAddMaster, const_cast<char *>("zantoc-test"), True, True});
        const int secondPointer = hierarchy.deviceNamed("zantoc-test pointer", XIMasterPointer).first;
        const int secondKeyboard = hierarchy.deviceNamed("zantoc-test keyboard", XIMasterKeyboard).first;
        const auto restore = qScopeGuard([&, device = device, master = master] {
            X11ErrorTrap trap(hierarchy.display());
            hierarchy.setEnabled(device, true);
            hierarchy.changeHierarchy(XIAttachSlaveInfo{XIAttachSlave, device, master});
            hierarchy.changeHierarchy(XIRemoveMasterInfo{XIRemoveMaster, secondPointer, XIFloating, 0, 0});
            [[maybe_unused]] const bool failed = trap.failed();
        });
        QVERIFY(device > 0 && coreKeyboard > 0 && secondPointer > 0 && secondKeyboard > 0);

        if (change == u"disabled")
            hierarchy.setEnabled(device, false);
        else if (change == u"floating")
            hierarchy.changeHierarchy(XIDetachSlaveInfo{XIDetachSlave, device});
        else if (change == u"second master")
            hierarchy.changeHierarchy(
                XIAttachSlaveInfo{XIAttachSlave, device, use == XISlavePointer ? secondPointer : secondKeyboard});
        QVERIFY(!trap.failed());
        QCOMPARE(XInputDevices::feedsMasterKeyboard(hierarchy.display(), device,
                                                    throughSecondMaster ? secondKeyboard : coreKeyboard),
                 users);
    }

    // A wheel that scrolls smoothly sends motion of a scroll valuator instead of button presses (XTest cannot make
    // such a device): only a moved scroll valuator counts as a wheel step.
    void smoothScrollIsAWheelStep_data()
    {
        QTest::addColumn<QList<int>>("scrollAxes");
        QTest::addColumn<QList<int>>("setBits");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<bool>("scroll");
        QTest::newRow("pointer motion") << QList<int>{2, 3} << QList<int>{0, 1} << QList<double>{3, -1} << false;
        QTest::newRow("vertical scroll") << QList<int>{2, 3} << QList<int>{3} << QList<double>{15} << true;
        QTest::newRow("motion and scroll") << QList<int>{2, 3} << QList<int>{0, 1, 2} << QList<double>{1, 1, -15}
                                           << true;
        QTest::newRow("scroll valuator at rest") << QList<int>{2, 3} << QList<int>{0, 3} << QList<double>{4, 0}
                                                 << false;
        QTest::newRow("device without scroll valuators") << QList<int>{} << QList<int>{2} << QList<double>{15}
                                                         << false;
        QTest::newRow("high valuator number") << QList<int>{9} << QList<int>{1, 9} << QList<double>{0, 1} << true;
    }
    void smoothScrollIsAWheelStep()
    {
        QFETCH(QList<int>, scrollAxes);
        QFETCH(QList<int>, setBits);
        QFETCH(QList<double>, values);
        QFETCH(bool, scroll);
        unsigned char mask[2] = {};
        for (int bit : setBits)
            mask[bit / 8] |= uint8_t(1u << (bit % 8));
        QCOMPARE(XInputScroll::movesScrollAxis(scrollAxes, mask, int(sizeof mask), values.constData()), scroll);
    }

    void otherControlChordsReachTheWindow()
    {
        Rig r(m_logFolder + u"x11-2.log"_s);
        r.listen();
        // LeftControl+T is no target: the grab on T (Control held) replays it to the window
        m_window->events.clear();
        key(kLeftControl, true);
        key(kT, true);
        key(kT, false);
        key(kLeftControl, false);
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QVERIFY(m_window->pressed(kT));
        QVERIFY(m_window->modifiersOfPress(kT) & Qt::ControlModifier);
        QVERIFY(r.coordinator.calls.isEmpty());
    }

    void loneRightControlIsNeverGrabbed()
    {
        // Even while modifier completions are intercepted
        Rig r(m_logFolder + u"x11-3.log"_s);
        QList<QSet<QString>> reports;
        QVERIFY(r.monitor.start([&](const QSet<QString> &keys) { reports.append(keys); },
                                {QSet<QString>{u"rightcontrol"_s}}, true));
        m_window->events.clear();
        key(kRightControl, true);
        key(kC, true);
        key(kC, false);
        key(kRightControl, false);
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QVERIFY(m_window->pressed(kRightControl));
        QVERIFY(m_window->pressed(kC));
        QVERIFY(m_window->modifiersOfPress(kC) & Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains(QSet<QString>{u"RightControl"_s, u"C"_s}), 10000);
        QVERIFY(reports.contains(QSet<QString>{u"RightControl"_s}));
    }

    void grabHeldByAnotherProgramIsReported()
    {
        // Another client holds Control+T (all four lock variants) first
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        for (uint16_t lock :
             {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            xcb_generic_error_t *error =
                xcb_request_check(other,
                                  xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | lock, kT,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            QVERIFY(!error);
        }

        Rig r(m_logFolder + u"x11-4.log"_s);
        QSignalSpy changed(&r.hotkeys, &HotkeySystem::shortcutsInUseElsewhereChanged);
        r.listen();
        QCOMPARE(r.hotkeys.shortcutsInUseElsewhere(), QStringList{u"RightControl+T"_s});
        QCOMPARE(changed.count(), 1);
        // The other shortcut still works
        key(kRightControl, true);
        key(kRightControl, false);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, QStringList{u"press:dictation"_s}, 10000);
        // While the other program holds on, asking again changes nothing
        r.clock.advance(KeyboardMonitor::grabRetryMs);
        QCOMPARE(r.hotkeys.shortcutsInUseElsewhere(), QStringList{u"RightControl+T"_s});
        xcb_disconnect(other);

        // Once it lets go, the next try grabs the key, and the shortcut is swallowed again
        r.clock.advance(KeyboardMonitor::grabRetryMs);
        QVERIFY(r.hotkeys.shortcutsInUseElsewhere().isEmpty());
        QCOMPARE(changed.count(), 2);
        r.coordinator.calls.clear();
        r.clock.advance(100);
        m_window->events.clear();
        key(kRightControl, true);
        tap(kT);
        key(kRightControl, false);
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, QStringList{u"press:translate"_s}, 10000);
        QVERIFY(!m_window->pressed(kT));
    }

    void theAppsOwnPasteIsNotTakenForAShortcut()
    {
        Rig r(m_logFolder + u"x11-7.log"_s);
        QList<QSet<QString>> reports;
        QVERIFY(r.monitor.start([&](const QSet<QString> &keys) { reports.append(keys); },
                                {QSet<QString>{u"leftcontrol"_s, u"v"_s}}, false));
        KeyInjectorX11 injector;
        QVERIFY(injector.available());

        // Unannounced, the synthetic Ctrl+V completes the shortcut and is swallowed
        m_window->events.clear();
        QVERIFY(injector.sendPasteChord());
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QVERIFY(!m_window->pressed(kV));

        // Announced through the monitored injector, it reaches the window and the monitor never sees it. The
        // monitor's reports come through the event loop after its own state: wait until the release of everything
        // has been reported, so no report of the chord above arrives after the list is cleared.
        QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.last().isEmpty() && r.monitor.heldKeyNames().isEmpty(),
                                 10000);
        reports.clear();
        m_window->events.clear();
        MonitoredKeyInjector monitored(&injector, &r.monitor);
        QVERIFY(monitored.sendPasteChord());
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QVERIFY2(m_window->pressed(kV), qPrintable(m_window->describe()));
        QVERIFY(m_window->modifiersOfPress(kV) & Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty(), 10000);
        for (const QSet<QString> &held : std::as_const(reports))
            QVERIFY(!held.contains(u"V"_s) && !held.contains(u"LeftControl"_s));
    }

    void autoRepeatsOfTheCompletingKeyAreSwallowed()
    {
        auto tapOwned = std::make_unique<KeyboardTapX11>();
        KeyboardTapX11 *x11 = tapOwned.get();
        FakeSettingsSuite suite;
        ConfigStore config(&suite);
        FakeClock clock;
        KeyboardMonitor monitor(std::move(tapOwned), std::make_unique<FnUsageNull>(), &config, &clock,
                                m_logFolder + u"x11-8.log"_s);
        QVERIFY(monitor.start([](const QSet<QString> &) {}, {QSet<QString>{u"rightcontrol"_s, u"t"_s}}, false));
        m_window->events.clear();
        key(kRightControl, true);
        key(kT, true);
        // The server repeats a held key after its repeat delay; each repeat activates the grab again
        QTRY_VERIFY_WITH_TIMEOUT(x11->answeredPresses() >= 3, 15000);
        key(kT, false);
        key(kRightControl, false);
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QVERIFY(!m_window->pressed(kT));
    }

    // On a busy machine the observer thread can fall behind the grabs: a grabbed press it has not judged by the end of
    // the wait is judged by the keys held as it last saw them, as an auto-repeat is. T's release and next press wait
    // behind a press the observer is held at.
    void grabbedPressTheObserverIsLateFor_data()
    {
        QTest::addColumn<bool>("heldBefore"); // T was down, and seen, before the observer fell behind
        QTest::addColumn<bool>("reachesWindow");
        QTest::newRow("key held as last seen: swallowed") << true << false;
        QTest::newRow("key not held as last seen: passed") << false << true;
    }
    void grabbedPressTheObserverIsLateFor()
    {
        QFETCH(bool, heldBefore);
        QFETCH(bool, reachesWindow);
        HoldingSink sink;
        KeyboardTapX11 x11;
        QString reason;
        QVERIFY2(x11.create(&sink, &reason), qPrintable(reason));
        const auto resume = qScopeGuard([&] { sink.resume.release(); });
        QVERIFY(x11.setSwallowTargets({SwallowTarget{{int(kRightControl) - 8, int(kT) - 8}}}, false).isEmpty());
        m_window->events.clear();
        key(kRightControl, true);
        if (heldBefore) {
            key(kT, true);
            QTRY_VERIFY_WITH_TIMEOUT(x11.answeredPresses() >= 1, 10000);
        }
        sink.holdAt = int(kA) - 8;
        key(kA, true);
        QVERIFY(sink.held.tryAcquire(1, 10000));
        const quint64 timeouts = x11.verdictTimeouts();
        if (heldBefore)
            key(kT, false);
        key(kT, true);
        QTRY_VERIFY_WITH_TIMEOUT(x11.verdictTimeouts() > timeouts, 10000);
        sink.resume.release();
        key(kT, false);
        key(kA, false);
        key(kRightControl, false);
        tap(kZ); // the sentinel
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kZ), 10000);
        // The window gets its keys in the server's order: what follows A's press came while the observer was held
        const auto &events = m_window->events;
        const auto isPressOf = [](quint32 keycode) {
            return [keycode](const Received &e) { return e.press && e.keycode == keycode; };
        };
        const auto a = std::find_if(events.cbegin(), events.cend(), isPressOf(kA));
        QVERIFY(a != events.cend());
        QVERIFY2(std::any_of(a, events.cend(), isPressOf(kT)) == reachesWindow, qPrintable(m_window->describe()));
    }

    void grabThreadNoticesTheObserversEnd()
    {
        auto tapOwned = std::make_unique<KeyboardTapX11>();
        KeyboardTapX11 *x11 = tapOwned.get();
        FakeSettingsSuite suite;
        ConfigStore config(&suite);
        FakeClock clock;
        const QString logPath = m_logFolder + u"x11-9.log"_s;
        KeyboardMonitor monitor(std::move(tapOwned), std::make_unique<FnUsageNull>(), &config, &clock, logPath);
        QVERIFY(monitor.start([](const QSet<QString> &) {}, {QSet<QString>{u"rightcontrol"_s, u"t"_s}}, false));
        x11->endObserverThread();
        QTRY_VERIFY_WITH_TIMEOUT(x11->observerEnded(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(logPath).contains(u"tap: observer thread ended"_s), 10000);

        // Grabbed presses are passed on at once, never held for a verdict that cannot come
        m_window->events.clear();
        const quint64 answered = x11->answeredPresses();
        for (int i = 0; i < 3; ++i) {
            key(kRightControl, true);
            tap(kT);
            key(kRightControl, false);
        }
        tap(kA);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->pressed(kA), 10000);
        QCOMPARE(x11->answeredPresses(), answered + 3);
        QCOMPARE(x11->verdictTimeouts(), quint64(0));
        QVERIFY(m_window->pressed(kT));
    }

    void rightControlCopyAndPasteInATextField()
    {
        Rig r(m_logFolder + u"x11-10.log"_s);
        r.config.setEnableHeadphoneButtonTrigger(true); // the sentinel below
        r.listen();
        TestTargetWindow field;
        QVERIFY(field.start({u"--line-edit"_s, u"--select=hello"_s}));
        key(kRightControl, true);
        tap(kC);
        key(kRightControl, false);
        tap(kEnd);
        key(kRightControl, true);
        tap(kV);
        key(kRightControl, false);
        QVERIFY2(field.waitForText(u"hellohello"_s), qPrintable(field.text()));
        // The monitor handles keys in order: once the headphone key's press arrives, the chords before it were seen
        // and started nothing.
        tap(kPlayPause);
        QTRY_VERIFY_WITH_TIMEOUT(!r.coordinator.calls.isEmpty(), 10000);
        QCOMPARE(r.coordinator.calls, QStringList{u"press:dictation"_s});
        QCOMPARE(r.coordinator.source, TriggerSource::Headphone);
        field.stop();
        QVERIFY(focusWindow());
    }

    // What headsets send for their button: wired jacks and USB headsets KEY_PLAYPAUSE; Bluetooth headsets, through
    // BlueZ's AVRCP input device, KEY_PLAYCD for Play and KEY_PAUSECD for Pause.
    void headphoneKey_data()
    {
        QTest::addColumn<unsigned>("keycode");
        QTest::newRow("KEY_PLAYPAUSE (XF86AudioPlay)") << kPlayPause;
        QTest::newRow("KEY_PLAYCD (XF86AudioPlay)") << 208u;
        QTest::newRow("KEY_PAUSECD (XF86AudioPause)") << 209u;
    }
    void headphoneKey()
    {
        QFETCH(unsigned, keycode);
        Rig r(m_logFolder + u"x11-5.log"_s);
        r.config.setEnableHeadphoneButtonTrigger(true);
        r.listen();
        tap(keycode);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, QStringList{u"press:dictation"_s}, 10000);
        QCOMPARE(r.coordinator.source, TriggerSource::Headphone);
        // The press again stops the dictation; its release does nothing
        r.coordinator.currentState = RecordingState::Recording;
        tap(keycode);
        QTRY_COMPARE_WITH_TIMEOUT(r.coordinator.calls, (QStringList{u"press:dictation"_s, u"release"_s}), 10000);
    }

    void keyStateQuery()
    {
        KeyboardTapX11 tap;
        key(kA, true);
        const auto down = tap.keysDown();
        key(kA, false);
        QVERIFY(down);
        QVERIFY(down->contains(30));
        const auto up = tap.keysDown();
        QVERIFY(up && !up->contains(30));
    }

    void noDisplayIsReported()
    {
        FakeSettingsSuite suite;
        ConfigStore config(&suite);
        FakeClock clock;
        KeyboardMonitor monitor(std::make_unique<KeyboardTapX11>(":987"), std::make_unique<FnUsageNull>(), &config,
                                &clock, m_logFolder + u"x11-6.log"_s);
        QVERIFY(!monitor.start({}, {QSet<QString>{u"rightcontrol"_s}}, false));
        QCOMPARE(monitor.tapFailureReason(), u"cannot open the X display"_s);
        QVERIFY(!monitor.start({}, {}, false)); // tries again, still no crash

        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        auto tap = makeKeyboardTap();
        qputenv("DISPLAY", display);
        QString reason;
        QVERIFY(!tap->create(nullptr, &reason));
        QCOMPARE(reason, u"no X display (DISPLAY is not set)"_s);
    }

public:
    QString m_logFolder;

private:
    Display *m_xtest = nullptr;
    std::unique_ptr<RecordingWindow> m_window;
};

int main(int argc, char **argv)
{
    // The text field joins the accessibility bus through the session bus.
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &env) {
            QGuiApplication app(argc, argv);
            TestKeyboardX11 test;
            test.m_logFolder = env.logFolder();
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_keyboardx11.moc"
