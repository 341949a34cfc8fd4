#include "Desktop/MonitoredKeyInjector.h"

#include "Desktop/KeyboardMonitor.h"

namespace {
// evdev codes
constexpr int kLeftControl = 29;
constexpr int kV = 47;
constexpr int kEnter = 28;
}

MonitoredKeyInjector::MonitoredKeyInjector(IKeyInjector *inner, KeyboardMonitor *monitor)
    : m_inner(inner)
    , m_monitor(monitor)
{
}

bool MonitoredKeyInjector::available() const
{
    return m_inner->available();
}

bool MonitoredKeyInjector::modifierHeld()
{
    return m_inner->modifierHeld();
}

bool MonitoredKeyInjector::sendPasteChord()
{
    if (m_monitor)
        m_monitor->ignoreInjectedKeys({kLeftControl, kV}, injectionWindowMs);
    return m_inner->sendPasteChord();
}

bool MonitoredKeyInjector::sendReturn()
{
    if (m_monitor)
        m_monitor->ignoreInjectedKeys({kEnter}, injectionWindowMs);
    return m_inner->sendReturn();
}

QString MonitoredKeyInjector::lastError() const
{
    return m_inner->lastError();
}
