#include "Platform/KeyboardTapX11.h"

#include "Platform/KeyboardTapNull.h"
#include "Platform/X11ErrorTrap.h"
#include "Platform/X11ExtensionLock.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// X11 headers last: they define macros (None, Bool, Status, KeyPress) that collide with Qt names.
#include <X11/extensions/XInput2.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// The button of a headset, as the kernel reports it: wired jacks and USB headsets send KEY_PLAYPAUSE (X keycode
// 172, XF86AudioPlay); Bluetooth headsets reach the kernel through BlueZ's AVRCP input device, which turns the
// headset's Play and Pause into KEY_PLAYCD and KEY_PAUSECD (208 XF86AudioPlay, 209 XF86AudioPause), one or the other
// depending on whether the headset believes something plays.
constexpr int kHeadsetButtons[] = {164, 200, 201};
constexpr int kKeycodeOffset = 8; // X11 keycode = evdev code + 8
constexpr int kBadAccess = 10;
// How long a grabbed press may wait for its raw event to be judged. The keyboard is frozen meanwhile; after that the
// held keys decide.
constexpr unsigned long kVerdictWaitMs = 250;

struct ModifierKey {
    int code;
    quint64 family;
    uint16_t fallbackMask;
};

constexpr ModifierKey kModifiers[] = {
    {42, KeyTapFlags::Shift, XCB_MOD_MASK_SHIFT},     {54, KeyTapFlags::Shift, XCB_MOD_MASK_SHIFT},
    {29, KeyTapFlags::Control, XCB_MOD_MASK_CONTROL}, {97, KeyTapFlags::Control, XCB_MOD_MASK_CONTROL},
    {56, KeyTapFlags::Option, XCB_MOD_MASK_1},        {100, KeyTapFlags::Option, XCB_MOD_MASK_1},
    {125, KeyTapFlags::Command, XCB_MOD_MASK_4},      {126, KeyTapFlags::Command, XCB_MOD_MASK_4},
};

const ModifierKey *modifierKey(int code)
{
    for (const ModifierKey &key : kModifiers) {
        if (key.code == code)
            return &key;
    }
    return nullptr;
}

struct Verdict {
    int code;
    unsigned long time;
    TapVerdict verdict;
};

struct Grab {
    uint8_t keycode;
    uint16_t modifiers;
    friend bool operator==(const Grab &, const Grab &) = default;
};

struct GrabRequest {
    QList<SwallowTarget> targets;
    bool interceptModifiers = false;
    bool done = false;
    QMap<int, QString> refused;
};

int makeEventFd()
{
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void signalFd(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void drainFd(int fd)
{
    uint64_t value = 0;
    [[maybe_unused]] const auto read = ::read(fd, &value, sizeof value);
}

} // namespace

std::unique_ptr<IKeyboardTap> makeKeyboardTap()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<KeyboardTapNull>(u"no X display (DISPLAY is not set)"_s);
    return std::make_unique<KeyboardTapX11>();
}

struct KeyboardTapX11::Private {
    QByteArray displayName;
    IKeyboardTapSink *sink = nullptr;

    // Observer: Xlib + XInput2, used only by its thread once created.
    Display *observer = nullptr;
    int xiOpcode = 0;
    std::atomic_bool observerDead{false};
    std::atomic_bool observerEnded{false}; // its thread left its loop while the tap was in use
    std::atomic_bool observerAbandoned{false}; // endObserverThread()
    QThread *observerThread = nullptr;
    int observerStopFd = -1;
    QSet<int> downModifiers; // observer thread only
    QHash<int, QSet<int>> downButtons; // observer thread only: source device id -> its mouse buttons down
    bool watchingMotion = false; // observer thread only
    QHash<int, QList<int>> scrollAxes; // observer thread only: device id -> its scroll valuators

    // Verdicts of the raw presses, for the grab thread.
    QMutex verdictMutex;
    QWaitCondition verdictArrived;
    std::deque<Verdict> verdicts;
    // The grab thread asks the observer to catch up with the server; the observer reports how far it got.
    std::atomic<quint64> syncRequested{0};
    quint64 syncedUpTo = 0; // under verdictMutex

    // Grabber: xcb, its events read only by its thread.
    xcb_connection_t *grabber = nullptr;
    xcb_window_t root = 0;
    QThread *grabThread = nullptr;
    int grabWakeFd = -1;
    std::atomic_bool stopping{false};
    QMutex requestMutex;
    QWaitCondition requestDone;
    GrabRequest *pendingRequest = nullptr;
    QList<Grab> activeGrabs; // grab thread only
    std::atomic<quint64> answered{0};
    std::atomic<quint64> verdictTimeouts{0};
    bool observerEndLogged = false; // grab thread only
    QMap<int, uint16_t> modifierMasks; // evdev code -> X modifier mask

    // Key-state queries from any thread, on a connection that never carries events.
    QMutex queryMutex;
    xcb_connection_t *query = nullptr;

    void destroy();
    bool openObserver(QString *failureReason);
    bool openGrabber(QString *failureReason);
    void readModifierMasks();

    void selectRawEvents(bool withMotion);
    void observerMain();
    void handleRaw(const XIRawEvent *raw);
    void handlePointer(const XIRawEvent *raw);
    void dropHeldKeys();
    const QList<int> &scrollAxesOf(int deviceId);
    void recordVerdict(int code, unsigned long time, TapVerdict verdict);

    void grabMain();
    void answerGrabbedPress(const xcb_key_press_event_t *press);
    void applyGrabRequest(GrabRequest *request);
};

KeyboardTapX11::KeyboardTapX11(QByteArray displayName)
    : d(std::make_unique<Private>())
{
    d->displayName = std::move(displayName);
}

KeyboardTapX11::~KeyboardTapX11()
{
    d->destroy();
}

void KeyboardTapX11::Private::destroy()
{
    stopping = true;
    if (observerThread) {
        signalFd(observerStopFd);
        observerThread->wait();
        delete observerThread;
        observerThread = nullptr;
    }
    if (grabThread) {
        signalFd(grabWakeFd);
        {
            // Release a press that waits for a verdict.
            QMutexLocker locker(&verdictMutex);
            verdictArrived.wakeAll();
        }
        grabThread->wait();
        delete grabThread;
        grabThread = nullptr;
    }
    if (observer) {
        const std::lock_guard extensions(X11ExtensionLock::mutex());
        XCloseDisplay(observer);
        observer = nullptr;
    }
    if (grabber) {
        xcb_disconnect(grabber);
        grabber = nullptr;
    }
    if (query) {
        xcb_disconnect(query);
        query = nullptr;
    }
    for (int *fd : {&observerStopFd, &grabWakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    stopping = false;
    observerDead = false;
    observerEnded = false;
    observerAbandoned = false;
    observerEndLogged = false;
    watchingMotion = false;
    downButtons.clear();
    scrollAxes.clear();
}

bool KeyboardTapX11::create(IKeyboardTapSink *sink, QString *failureReason)
{
    d->sink = sink;
    if (!d->openObserver(failureReason) || !d->openGrabber(failureReason)) {
        d->destroy();
        return false;
    }
    d->observerStopFd = makeEventFd();
    d->grabWakeFd = makeEventFd();

    // Each thread signals once its loop runs; the caller returns only when events flow.
    QSemaphore ready;
    d->observerThread = QThread::create([this, &ready] {
        ready.release();
        d->observerMain();
    });
    d->observerThread->setObjectName(u"com.zantoc.keyboard-tap"_s);
    d->grabThread = QThread::create([this, &ready] {
        ready.release();
        d->grabMain();
    });
    d->grabThread->setObjectName(u"com.zantoc.keyboard-grab"_s);
    d->observerThread->start(QThread::TimeCriticalPriority);
    d->grabThread->start(QThread::TimeCriticalPriority);
    ready.acquire(2);
    return true;
}

bool KeyboardTapX11::Private::openObserver(QString *failureReason)
{
    const std::lock_guard extensions(X11ExtensionLock::mutex());
    observer = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!observer) {
        *failureReason = u"cannot open the X display"_s;
        return false;
    }
    // When the server goes away the observer thread just stops.
    X11ErrorTrap::markDeadOnConnectionLoss(observer, &observerDead);
    int event = 0;
    int error = 0;
    if (!XQueryExtension(observer, "XInputExtension", &xiOpcode, &event, &error)) {
        *failureReason = u"the X server has no XInput extension"_s;
        return false;
    }

    X11ErrorTrap trap(observer);
    int major = 2;
    int minor = 2;
    const int status = XIQueryVersion(observer, &major, &minor);
    bool ok = status == Success && major >= 2;
    if (ok) {
        selectRawEvents(false);
        unsigned char hierarchyMask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyMask, XI_HierarchyChanged);
        XIEventMask mask = {XIAllDevices, int(sizeof hierarchyMask), hierarchyMask};
        XISelectEvents(observer, DefaultRootWindow(observer), &mask, 1);
        ok = !trap.failed();
    }
    if (!ok) {
        *failureReason = u"the X server does not offer XInput 2"_s;
        return false;
    }
    return true;
}

void KeyboardTapX11::Private::selectRawEvents(bool withMotion)
{
    // Keys, and mouse buttons (the wheel of most pointers included: steps 4 to 7), whose releases tell which are held
    // when a key goes down. A wheel that scrolls smoothly arrives as motion of a scroll valuator instead; motion is
    // watched only while a modifier is down, the only time a wheel step matters (it cancels a modifier's lone tap), so
    // moving the mouse costs nothing otherwise.
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    if (withMotion)
        XISetMask(mask, XI_RawMotion);
    XIEventMask masks = {XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(observer, DefaultRootWindow(observer), &masks, 1);
    XFlush(observer);
    watchingMotion = withMotion;
}

bool KeyboardTapX11::Private::openGrabber(QString *failureReason)
{
    const char *name = displayName.isEmpty() ? nullptr : displayName.constData();
    grabber = xcb_connect(name, nullptr);
    {
        QMutexLocker locker(&queryMutex);
        if (!query)
            query = xcb_connect(name, nullptr);
    }
    if (xcb_connection_has_error(grabber) || xcb_connection_has_error(query)) {
        *failureReason = u"cannot open a second connection to the X display"_s;
        return false;
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(grabber)).data->root;
    readModifierMasks();
    return true;
}

void KeyboardTapX11::Private::readModifierMasks()
{
    for (const ModifierKey &key : kModifiers)
        modifierMasks.insert(key.code, key.fallbackMask);
    xcb_get_modifier_mapping_reply_t *reply =
        xcb_get_modifier_mapping_reply(grabber, xcb_get_modifier_mapping(grabber), nullptr);
    if (!reply)
        return;
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const int code = int(keycodes[modifier * perModifier + i]) - kKeycodeOffset;
            if (modifierKey(code))
                modifierMasks.insert(code, uint16_t(1u << modifier));
        }
    }
    free(reply);
}

std::optional<QSet<int>> KeyboardTapX11::keysDown()
{
    QMutexLocker locker(&d->queryMutex);
    if (!d->query)
        d->query = xcb_connect(d->displayName.isEmpty() ? nullptr : d->displayName.constData(), nullptr);
    if (xcb_connection_has_error(d->query))
        return std::nullopt;
    xcb_query_keymap_reply_t *reply = xcb_query_keymap_reply(d->query, xcb_query_keymap(d->query), nullptr);
    if (!reply)
        return std::nullopt;
    QSet<int> down;
    for (int byte = 0; byte < 32; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (reply->keys[byte] & (1u << bit))
                down.insert(byte * 8 + bit - kKeycodeOffset);
        }
    }
    free(reply);
    return down;
}

void KeyboardTapX11::Private::observerMain()
{
    const int xfd = ConnectionNumber(observer);
    quint64 handledSync = 0;
    while (!stopping && !observerDead && !observerAbandoned) {
        const quint64 wanted = syncRequested.load();
        bool synced = false;
        if (wanted > handledSync) {
            handledSync = wanted;
            // A round trip brings in every raw event the server generated before the grabbed press.
            XSync(observer, False);
            synced = true;
        }
        while (!observerDead && XPending(observer) > 0) {
            XEvent event;
            XNextEvent(observer, &event);
            XGenericEventCookie *cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(observer, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                handleRaw(static_cast<const XIRawEvent *>(cookie->data));
            } else if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease
                       || cookie->evtype == XI_RawMotion) {
                handlePointer(static_cast<const XIRawEvent *>(cookie->data));
            } else if (cookie->evtype == XI_HierarchyChanged) {
                const auto *change = static_cast<const XIHierarchyEvent *>(cookie->data);
                scrollAxes.clear(); // device ids can be reused
                constexpr int gone = XISlaveRemoved | XISlaveDetached | XIDeviceDisabled;
                for (int i = 0; i < change->num_info; ++i) {
                    if (change->info[i].flags & gone)
                        downButtons.remove(change->info[i].deviceid);
                }
                // Keys held on a vanished keyboard need not report their release.
                if (change->flags & gone)
                    dropHeldKeys();
            }
            XFreeEventData(observer, cookie);
        }
        if (synced) {
            QMutexLocker locker(&verdictMutex);
            syncedUpTo = std::max(syncedUpTo, wanted);
            verdictArrived.wakeAll();
        }
        if (stopping || observerDead || observerAbandoned)
            break;
        if (syncRequested.load() > wanted)
            continue;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {observerStopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            drainFd(observerStopFd);
    }
    if (stopping)
        return;
    // Nothing judges raw presses from now on: release a grabbed press that waits for a verdict, and let the grab
    // thread know.
    {
        QMutexLocker locker(&verdictMutex);
        observerEnded = true;
        verdictArrived.wakeAll();
    }
    signalFd(grabWakeFd);
}

void KeyboardTapX11::Private::handleRaw(const XIRawEvent *raw)
{
    const bool press = raw->evtype == XI_RawKeyPress;
    const int code = raw->detail - kKeycodeOffset;
    KeyTapEvent event;
    event.keyCode = code;

    if (std::find(std::begin(kHeadsetButtons), std::end(kHeadsetButtons), code) != std::end(kHeadsetButtons)) {
        event.type = KeyTapEvent::Type::SystemDefined;
        event.mediaKey = MediaKeys::PlayPause;
        event.mediaKeyDown = press;
        sink->handleTapEvent(event);
        return;
    }

    if (modifierKey(code)) {
        // Raw events are not filtered by key state (a release can repeat): only real changes become flag changes.
        if (press == downModifiers.contains(code))
            return;
        // A keyboard unplugged, switched off or detached from its master while keys are held has them released by
        // the server, just before the change of the device hierarchy: that is no release by the user.
        if (!press && !XInputDevices::feedsMasterKeyboard(observer, raw->sourceid, raw->deviceid)) {
            dropHeldKeys();
            return;
        }
        if (press)
            downModifiers.insert(code);
        else
            downModifiers.remove(code);
        if (watchingMotion == downModifiers.isEmpty())
            selectRawEvents(!downModifiers.isEmpty());
        event.type = KeyTapEvent::Type::FlagsChanged;
        for (int down : std::as_const(downModifiers))
            event.flags |= modifierKey(down)->family;
    } else {
        event.type = press ? KeyTapEvent::Type::KeyDown : KeyTapEvent::Type::KeyUp;
    }
    event.pointerButtonHeld = press && !downButtons.isEmpty();
    const TapVerdict verdict = sink->handleTapEvent(event);
    if (press)
        recordVerdict(code, raw->time, verdict);
}

bool XInputDevices::feedsMasterKeyboard(_XDisplay *display, int sourceId, int masterId)
{
    // One query, so the device and the pair of masters are seen as they are at one moment.
    X11ErrorTrap trap(display);
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices)
        return false;
    const XIDeviceInfo *source = nullptr;
    const XIDeviceInfo *master = nullptr;
    for (int i = 0; i < count; ++i) {
        if (devices[i].deviceid == sourceId)
            source = &devices[i];
        if (devices[i].deviceid == masterId)
            master = &devices[i];
    }
    bool feeds = false;
    if (source && master && source->enabled && master->use == XIMasterKeyboard) {
        // The server routes a key of a slave pointer through the keyboard paired with its master pointer.
        feeds = source->use == XISlaveKeyboard
            ? source->attachment == masterId
            : source->use == XISlavePointer && source->attachment == master->attachment;
    }
    XIFreeDeviceInfo(devices);
    return !trap.failed() && feeds;
}

void KeyboardTapX11::Private::dropHeldKeys()
{
    downModifiers.clear();
    if (watchingMotion)
        selectRawEvents(false);
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::TapDisabled;
    event.reason = u"deviceRemoved"_s;
    sink->handleTapEvent(event);
}

void KeyboardTapX11::Private::handlePointer(const XIRawEvent *raw)
{
    // Buttons are counted in the server's order, so a key press knows whether one was down at that moment (asking the
    // server later could find it already let go).
    if (raw->evtype == XI_RawButtonRelease) {
        const auto source = downButtons.find(raw->sourceid);
        if (source != downButtons.end() && source->remove(raw->detail) && source->isEmpty())
            downButtons.erase(source);
        return;
    }
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::PointerButton;
    if (raw->evtype == XI_RawButtonPress) {
        downButtons[raw->sourceid].insert(raw->detail);
        event.keyCode = raw->detail;
    } else {
        const QList<int> &axes = scrollAxesOf(raw->sourceid);
        if (!XInputScroll::movesScrollAxis(axes, raw->valuators.mask, raw->valuators.mask_len, raw->raw_values))
            return;
    }
    sink->handleTapEvent(event);
}

const QList<int> &KeyboardTapX11::Private::scrollAxesOf(int deviceId)
{
    const auto known = scrollAxes.constFind(deviceId);
    if (known != scrollAxes.cend())
        return *known;
    QList<int> axes;
    {
        X11ErrorTrap trap(observer); // the device may be gone already
        int count = 0;
        if (XIDeviceInfo *info = XIQueryDevice(observer, deviceId, &count)) {
            for (int d = 0; d < count; ++d) {
                for (int c = 0; c < info[d].num_classes; ++c) {
                    if (info[d].classes[c]->type == XIScrollClass)
                        axes.append(reinterpret_cast<const XIScrollClassInfo *>(info[d].classes[c])->number);
                }
            }
            XIFreeDeviceInfo(info);
        }
        [[maybe_unused]] const bool failed = trap.failed();
    }
    return *scrollAxes.insert(deviceId, axes);
}

bool XInputScroll::movesScrollAxis(const QList<int> &scrollAxes, const unsigned char *mask, int maskLength,
                                   const double *values)
{
    if (scrollAxes.isEmpty())
        return false;
    // values holds one entry per bit set in the mask, in bit order.
    int index = 0;
    for (int bit = 0; bit < maskLength * 8; ++bit) {
        if (!XIMaskIsSet(mask, bit))
            continue;
        if (scrollAxes.contains(bit) && values[index] != 0.0)
            return true;
        ++index;
    }
    return false;
}

void KeyboardTapX11::Private::recordVerdict(int code, unsigned long time, TapVerdict verdict)
{
    QMutexLocker locker(&verdictMutex);
    // An older press of this key was answered before this one could happen (the grab froze the keyboard), or was
    // never grabbed: its verdict is of no use any more.
    std::erase_if(verdicts, [code](const Verdict &v) { return v.code == code; });
    verdicts.push_back(Verdict{code, time, verdict});
    while (verdicts.size() > 64)
        verdicts.pop_front();
    verdictArrived.wakeAll();
}

void KeyboardTapX11::Private::grabMain()
{
    const int xfd = xcb_get_file_descriptor(grabber);
    while (!stopping) {
        {
            QMutexLocker locker(&requestMutex);
            if (pendingRequest) {
                applyGrabRequest(pendingRequest);
                pendingRequest->done = true;
                pendingRequest = nullptr;
                requestDone.wakeAll();
            }
        }
        if (observerEnded && !observerEndLogged) {
            observerEndLogged = true;
            sink->tapNotice(observerDead
                                ? u"observer thread ended: the X connection was lost; grabbed keys now pass unjudged"_s
                                : u"observer thread ended; grabbed keys now pass unjudged"_s);
        }
        while (xcb_generic_event_t *event = xcb_poll_for_event(grabber)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                answerGrabbedPress(reinterpret_cast<const xcb_key_press_event_t *>(event));
            free(event);
        }
        if (xcb_connection_has_error(grabber))
            break;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {grabWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            drainFd(grabWakeFd);
    }
    // Nobody answers requests any more.
    QMutexLocker locker(&requestMutex);
    if (pendingRequest) {
        pendingRequest->done = true;
        pendingRequest = nullptr;
        requestDone.wakeAll();
    }
}

void KeyboardTapX11::Private::answerGrabbedPress(const xcb_key_press_event_t *press)
{
    const int code = int(press->detail) - kKeycodeOffset;
    std::optional<TapVerdict> verdict;
    {
        QMutexLocker locker(&verdictMutex);
        const auto findVerdict = [&]() -> std::optional<TapVerdict> {
            for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
                if (it->code == code && it->time == press->time) {
                    const TapVerdict found = it->verdict;
                    verdicts.erase(it);
                    return found;
                }
            }
            return std::nullopt;
        };
        verdict = findVerdict();
        if (!verdict && observerEnded) {
            verdict = TapVerdict::Pass; // nobody judges presses any more: never hold the keyboard for one
        } else if (!verdict) {
            // Let the observer catch up: then either the raw event of this press has been judged, or there is none
            // (an auto-repeat), and the held keys decide. Without the catch-up a key whose release is still queued
            // would look held.
            const quint64 ticket = ++syncRequested;
            signalFd(observerStopFd);
            QDeadlineTimer deadline(kVerdictWaitMs);
            bool late = false;
            while (!(verdict = findVerdict()) && syncedUpTo < ticket && !stopping && !observerEnded) {
                if (!verdictArrived.wait(&verdictMutex, deadline)) {
                    ++verdictTimeouts;
                    late = true;
                    break;
                }
            }
            // When the observer has not caught up by the end of the wait (a busy machine), the keys held as it last
            // saw them decide, as for an auto-repeat: a key they do not hold passes, the held key of a shortcut (its
            // auto-repeat, most often) is not handed to the window.
            if (!verdict && (syncedUpTo >= ticket || late)) {
                locker.unlock();
                verdict = sink->heldKeyVerdict(code);
                locker.relock();
            }
        }
    }
    if (verdict == TapVerdict::Swallow)
        xcb_ungrab_keyboard(grabber, press->time);
    else
        xcb_allow_events(grabber, XCB_ALLOW_REPLAY_KEYBOARD, press->time);
    xcb_flush(grabber);
    ++answered;
}

quint64 KeyboardTapX11::answeredPresses() const
{
    return d->answered.load();
}

quint64 KeyboardTapX11::verdictTimeouts() const
{
    return d->verdictTimeouts.load();
}

bool KeyboardTapX11::observerEnded() const
{
    return d->observerEnded.load();
}

void KeyboardTapX11::endObserverThread()
{
    d->observerAbandoned = true;
    signalFd(d->observerStopFd);
}

void KeyboardTapX11::Private::applyGrabRequest(GrabRequest *request)
{
    static constexpr uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    struct Wanted {
        Grab grab;
        QList<int> targets; // the targets this grab completes
    };
    QList<Wanted> wanted;
    for (qsizetype index = 0; index < request->targets.size(); ++index) {
        const QList<int> &codes = request->targets.at(index).keyCodes;
        if (codes.contains(-1))
            continue; // the Fn key never reaches X11, so this combination cannot complete here
        for (int completing : codes) {
            if (modifierKey(completing) && !request->interceptModifiers)
                continue;
            uint16_t modifiers = 0;
            for (int other : codes) {
                if (other != completing && modifierKey(other))
                    modifiers |= modifierMasks.value(other);
            }
            for (uint16_t variant : lockVariants) {
                const Grab grab{uint8_t(completing + kKeycodeOffset), uint16_t(modifiers | variant)};
                const auto same = std::find_if(wanted.begin(), wanted.end(),
                                               [&grab](const Wanted &w) { return w.grab == grab; });
                if (same == wanted.end())
                    wanted.append(Wanted{grab, {int(index)}});
                else if (!same->targets.contains(int(index)))
                    same->targets.append(int(index));
            }
        }
    }

    // Grabs held already stay as they are, so their keys are never unguarded for a moment (a retry of a refused grab
    // runs while the others work); only what is no longer wanted is let go, and only what is missing is asked for.
    const auto isWanted = [&wanted](const Grab &grab) {
        return std::any_of(wanted.cbegin(), wanted.cend(), [&grab](const Wanted &w) { return w.grab == grab; });
    };
    for (auto it = activeGrabs.begin(); it != activeGrabs.end();) {
        if (isWanted(*it)) {
            ++it;
            continue;
        }
        xcb_ungrab_key(grabber, it->keycode, root, it->modifiers);
        it = activeGrabs.erase(it);
    }
    struct Pending {
        const Wanted *wanted;
        xcb_void_cookie_t cookie;
    };
    QList<Pending> pending;
    for (const Wanted &w : std::as_const(wanted)) {
        if (activeGrabs.contains(w.grab))
            continue;
        pending.append(Pending{&w, xcb_grab_key_checked(grabber, 0, root, w.grab.modifiers, w.grab.keycode,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC)});
    }
    for (const Pending &p : std::as_const(pending)) {
        xcb_generic_error_t *error = xcb_request_check(grabber, p.cookie);
        if (!error) {
            activeGrabs.append(p.wanted->grab);
            continue;
        }
        const QString reason = error->error_code == kBadAccess
            ? u"BadAccess: key %1 is grabbed by another program"_s.arg(p.wanted->grab.keycode)
            : u"X error %1 on key %2"_s.arg(error->error_code).arg(p.wanted->grab.keycode);
        for (int target : p.wanted->targets) {
            if (!request->refused.contains(target))
                request->refused.insert(target, reason);
        }
        free(error);
    }
    xcb_flush(grabber);
}

QMap<int, QString> KeyboardTapX11::setSwallowTargets(const QList<SwallowTarget> &targets, bool interceptModifiers)
{
    if (!d->grabThread)
        return {};
    GrabRequest request;
    request.targets = targets;
    request.interceptModifiers = interceptModifiers;
    QMutexLocker locker(&d->requestMutex);
    d->pendingRequest = &request;
    signalFd(d->grabWakeFd);
    QDeadlineTimer deadline(5000);
    while (!request.done) {
        if (!d->requestDone.wait(&d->requestMutex, deadline))
            break;
    }
    if (!request.done) {
        d->pendingRequest = nullptr; // the grab thread is stuck; do not leave it a dangling request
        return {};
    }
    return request.refused;
}
