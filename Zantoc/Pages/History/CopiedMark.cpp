/*
 * Raises a mark at once on trigger() and lowers it through a clock callback, signalling just the
 * real changes, so a second trigger while active emits nothing.
 */
#include "Pages/History/CopiedMark.h"

#include "Platform/Clock.h"

CopiedMark::CopiedMark(QObject *parent)
    : QObject(parent)
{
}

void CopiedMark::setDurationMs(int ms)
{
    if (m_durationMs == ms)
        return;
    m_durationMs = ms;
    Q_EMIT durationMsChanged();
}

void CopiedMark::trigger()
{
    setActive(true);
    Clock::shared()->schedule(m_durationMs, this, [this] { setActive(false); });
}

void CopiedMark::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
}
