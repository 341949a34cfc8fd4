#pragma once

#include "Platform/IWakeSource.h"

/** @brief A wake source the test fires by hand. */
class FakeWakeSource : public IWakeSource
{
    Q_OBJECT
public:
    using IWakeSource::IWakeSource;
    void fireWoke(const QString &source = QStringLiteral("PrepareForSleep")) { Q_EMIT woke(source); }
    void fireUnlocked(const QString &source = QStringLiteral("Unlock")) { Q_EMIT unlocked(source); }
};
