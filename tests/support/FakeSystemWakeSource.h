/*
 * Reports itself as available, with an empty reason, and emits woke with the given name at each
 * wake() call.
 */
#pragma once

#include "Platform/ISystemWakeSource.h"

/** @brief Wake events on demand. */
class FakeSystemWakeSource : public ISystemWakeSource
{
    Q_OBJECT
public:
    using ISystemWakeSource::ISystemWakeSource;

    [[nodiscard]] bool isAvailable() const override { return true; }
    [[nodiscard]] QString unavailableReason() const override { return {}; }

    void wake(const QString &name = QStringLiteral("login1.PrepareForSleep")) { Q_EMIT woke(name); }
};
