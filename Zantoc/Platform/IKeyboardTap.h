#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

/** @brief One event seen by a keyboard tap, in the platform-neutral form the keyboard monitor works on. */
struct KeyTapEvent {
    enum class Type {
        KeyDown,
        KeyUp,
        /** A modifier key went down or up; flags holds the families still down after the event. */
        FlagsChanged,
        /** A media key; mediaKey and mediaKeyDown describe it. */
        SystemDefined,
        /** A mouse button went down or the wheel turned (keyCode: the button, 0 for a wheel seen as motion). */
        PointerButton,
        /**
         * The tap may have missed events, or the keys were let go of by the system rather than the user (a keyboard
         * unplugged or switched off while they were held); reason says why. The held keys can no longer be trusted.
         */
        TapDisabled,
    };

    Type type = Type::KeyDown;
    /** Linux evdev key code (X11 keycode - 8). */
    int keyCode = 0;
    quint64 flags = 0;
    int mediaKey = 0;
    bool mediaKeyDown = false;
    /** A key went down (KeyDown, or FlagsChanged of a modifier going down) while a mouse button was held. */
    bool pointerButtonHeld = false;
    QString reason;
};

/** Modifier family flags of KeyTapEvent::flags. */
namespace KeyTapFlags {
constexpr quint64 Shift = 0x20000;
constexpr quint64 Control = 0x40000;
constexpr quint64 Option = 0x80000;
constexpr quint64 Command = 0x100000;
constexpr quint64 SecondaryFn = 0x800000;
}

/** Media key numbers of KeyTapEvent::mediaKey. */
namespace MediaKeys {
/** Play, pause or play/pause: the one button of a headset, whichever of them it sends. */
constexpr int PlayPause = 16;
}

enum class TapVerdict { Pass, Swallow };

/** @brief Receiver of a tap's events; called on the tap's own thread. */
class IKeyboardTapSink
{
public:
    virtual ~IKeyboardTapSink() = default;
    /** Handles one event and says whether the event should reach the focused application. */
    virtual TapVerdict handleTapEvent(const KeyTapEvent &event) = 0;
    /**
     * Verdict for another press of a key that is already held (an auto-repeat, which carries no event of its
     * own on every platform); nothing when the key is not held.
     */
    virtual std::optional<TapVerdict> heldKeyVerdict(int keyCode) = 0;
    /** Something about the tap itself worth a line in the keyboard log (a thread that ended, ...). Any thread. */
    virtual void tapNotice(const QString &message) { Q_UNUSED(message); }
};

/** @brief A key combination the tap should be able to swallow: evdev codes, -1 for the Fn key. */
struct SwallowTarget {
    QList<int> keyCodes;
};

/**
 * @brief A system-wide keyboard tap: observes every key event of the desktop on a thread of its own and feeds it to
 * a sink, and swallows the events the sink asks it to.
 *
 * Platforms that can only swallow what they registered beforehand (X11 key grabs) learn the combinations through
 * setSwallowTargets().
 */
class IKeyboardTap
{
public:
    virtual ~IKeyboardTap() = default;

    /**
     * Creates the tap and starts its thread; returns only once events flow. On failure returns false with a reason
     * and leaves nothing behind, so a later call can try again. Called at most once successfully.
     */
    virtual bool create(IKeyboardTapSink *sink, QString *failureReason) = 0;

    /** The keys physically down now (evdev codes), or nothing when the platform cannot tell. Any thread. */
    virtual std::optional<QSet<int>> keysDown() = 0;

    /**
     * Replaces the combinations that may need swallowing. interceptModifiers: modifier-only completions (a modifier
     * press that completes a combination) may be swallowed too. Returns, per target index, a description of why it
     * cannot be swallowed (another program holds it); an empty map when all is well. Main thread.
     */
    virtual QMap<int, QString> setSwallowTargets(const QList<SwallowTarget> &targets, bool interceptModifiers) = 0;
};

/** The tap for this session: X11 when a display with XInput2 is reachable, else one that explains why not. */
std::unique_ptr<IKeyboardTap> makeKeyboardTap();
