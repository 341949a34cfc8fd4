#pragma once

#include "Platform/IKeyboardTap.h"

#include <QByteArray>
#include <QList>

#include <memory>

/**
 * @brief The keyboard tap on X11.
 *
 * Observing: XInput2 raw key events of all master devices on the root window, on a connection and thread of their
 * own ("com.zantoc.keyboard-tap"). Raw events reach every client, whoever holds a grab, but cannot be stopped. Mouse
 * buttons and wheel steps are observed too, as pointer events: they interrupt a held key as another key would, and a
 * key press says whether a button was down at that moment. A keyboard that goes away (unplugged, switched off,
 * detached from its master) drops the held keys as a disabled tap: the releases the server sends for its keys are not
 * the user's. A keyboard the server counts as a pointer (one with a touchpad or a pointing stick, under the evdev
 * driver) is no keyboard gone: its keys come through the keyboard paired with its master pointer.
 *
 * Swallowing: each key that can complete a target is grabbed (XGrabKey, synchronous keyboard mode, with the target's
 * other modifiers and the four Caps/Num Lock variants) on a second connection. Its thread answers every activated
 * grab at once with the verdict the monitor gave for the matching raw press: XUngrabKeyboard swallows the press,
 * XAllowEvents(ReplayKeyboard) hands it to the focused window. A press without a raw event of its own (an
 * auto-repeat), or one the observer has not judged within a quarter of a second (a busy machine), is judged by the
 * keys held. Modifiers are grabbed only when modifier completions may be swallowed. Grab masks cannot tell left from
 * right modifiers, which is why the monitor's held set decides. When the observer thread ends, nothing judges presses
 * any more: the grab thread notices, logs it through the sink and passes every grabbed press on at once instead of
 * waiting for a verdict that cannot come.
 */
namespace XInputScroll {
/**
 * Whether an XInput2 raw motion moves one of the device's scroll valuators (a wheel that scrolls smoothly): mask
 * and maskLength as in XIValuatorState, values its raw values (one per bit set).
 */
bool movesScrollAxis(const QList<int> &scrollAxes, const unsigned char *mask, int maskLength, const double *values);
}

struct _XDisplay;

namespace XInputDevices {
/**
 * Whether the device sourceId is enabled and sends its keys through the master keyboard masterId: a slave keyboard
 * attached to it, or a slave pointer (a keyboard with a touchpad, say) attached to the master pointer of its pair.
 * False for a floating, disabled or vanished device, or one attached to another master.
 */
bool feedsMasterKeyboard(_XDisplay *display, int sourceId, int masterId);
}

class KeyboardTapX11 : public IKeyboardTap
{
public:
    /** displayName: the X display to use; empty means $DISPLAY. */
    explicit KeyboardTapX11(QByteArray displayName = QByteArray());
    ~KeyboardTapX11() override;

    bool create(IKeyboardTapSink *sink, QString *failureReason) override;
    std::optional<QSet<int>> keysDown() override;
    QMap<int, QString> setSwallowTargets(const QList<SwallowTarget> &targets, bool interceptModifiers) override;

    /** Grabbed presses answered so far, auto-repeats included (diagnostics, tests). */
    [[nodiscard]] quint64 answeredPresses() const;
    /** Grabbed presses answered after waiting the full verdict time for their raw event (diagnostics, tests). */
    [[nodiscard]] quint64 verdictTimeouts() const;
    /** True once the observer thread has ended while the tap was still in use (lost connection, ...). */
    [[nodiscard]] bool observerEnded() const;
    /** Ends the observer thread as a lost connection would, without touching the X server (tests of that failure). */
    void endObserverThread();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
