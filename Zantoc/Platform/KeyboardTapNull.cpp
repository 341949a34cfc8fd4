/*
 * Fails every creation with the reason stored at construction, and never uses the sink.
 */
#include "Platform/KeyboardTapNull.h"

#include <QMap>

KeyboardTapNull::KeyboardTapNull(QString reason)
    : m_reason(std::move(reason))
{
}

bool KeyboardTapNull::create(IKeyboardTapSink *, QString *failureReason)
{
    if (failureReason)
        *failureReason = m_reason;
    return false;
}

std::optional<QSet<int>> KeyboardTapNull::keysDown()
{
    // Unknown state; an empty set would mean that no key is held.
    return std::nullopt;
}

QMap<int, QString> KeyboardTapNull::setSwallowTargets(const QList<SwallowTarget> &, bool)
{
    return {};
}
