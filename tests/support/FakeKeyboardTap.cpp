/*
 * Turns short scripted calls into KeyTapEvents and hands them to the sink that create() stored.
 * The helpers go through send(), which calls the sink directly and returns its verdict, while
 * repeat() asks the sink about a held key without an event. A successful create() must come before
 * either. Calls from the other direction are recorded and answered from fields the test sets.
 */
#include "FakeKeyboardTap.h"

bool FakeKeyboardTap::create(IKeyboardTapSink *sink, QString *reason)
{
    ++createCalls;
    // A failed create() stores no sink and writes through reason, which must not be null here.
    if (!createSucceeds) {
        *reason = failureReason;
        return false;
    }
    m_sink = sink;
    return true;
}

std::optional<QSet<int>> FakeKeyboardTap::keysDown()
{
    ++keysDownQueries;
    return physicallyDown;
}

QMap<int, QString> FakeKeyboardTap::setSwallowTargets(const QList<SwallowTarget> &targets, bool intercept)
{
    swallowTargets = targets;
    interceptModifiers = intercept;
    ++swallowTargetUpdates;
    QMap<int, QString> refused;
    for (auto it = refuse.cbegin(); it != refuse.cend(); ++it) {
        // Refusals for indexes past the list are left out: with entries at 0 and 2 and two
        // targets, only 0 is returned.
        if (it.key() < targets.size())
            refused.insert(it.key(), it.value());
    }
    return refused;
}

TapVerdict FakeKeyboardTap::send(const KeyTapEvent &event)
{
    Q_ASSERT(m_sink);
    return m_sink->handleTapEvent(event);
}

TapVerdict FakeKeyboardTap::keyDown(int code)
{
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::KeyDown;
    event.keyCode = code;
    event.pointerButtonHeld = pointerButtonHeld;
    return send(event);
}

TapVerdict FakeKeyboardTap::keyUp(int code)
{
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::KeyUp;
    event.keyCode = code;
    return send(event);
}

TapVerdict FakeKeyboardTap::flags(int code, quint64 flags)
{
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::FlagsChanged;
    event.keyCode = code;
    event.flags = flags;
    event.pointerButtonHeld = pointerButtonHeld;
    return send(event);
}

TapVerdict FakeKeyboardTap::media(int mediaKey, bool down)
{
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::SystemDefined;
    // The key code is the same for every media event; mediaKey and mediaKeyDown tell them apart.
    event.keyCode = 164;
    event.mediaKey = mediaKey;
    event.mediaKeyDown = down;
    return send(event);
}

TapVerdict FakeKeyboardTap::pointer(int button)
{
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::PointerButton;
    event.keyCode = button;
    return send(event);
}

TapVerdict FakeKeyboardTap::disabled(const QString &reason)
{
    KeyTapEvent event;
    event.type = KeyTapEvent::Type::TapDisabled;
    event.reason = reason;
    return send(event);
}

std::optional<TapVerdict> FakeKeyboardTap::repeat(int code)
{
    return m_sink->heldKeyVerdict(code);
}
