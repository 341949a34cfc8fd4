/*
 * Forwards each call to the inner injector, and before a send registers the keys about to be
 * injected with the monitor, if there is one.
 */
#include "Desktop/MonitoredKeyInjector.h"

#include "Desktop/KeyboardMonitor.h"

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
    // The registration must come first, because the tap can report the keys on its own thread
    // before the send returns. Once the monitor is destroyed the QPointer is null and the send
    // simply goes ahead.
    if (m_monitor)
        m_monitor->ignoreInjectedKeys(m_inner->pasteChordKeys(), injectionWindowMs);
    return m_inner->sendPasteChord();
}

bool MonitoredKeyInjector::sendReturn()
{
    if (m_monitor)
        m_monitor->ignoreInjectedKeys(m_inner->returnKeys(), injectionWindowMs);
    return m_inner->sendReturn();
}

QString MonitoredKeyInjector::lastError() const
{
    return m_inner->lastError();
}

QSet<int> MonitoredKeyInjector::pasteChordKeys() const
{
    return m_inner->pasteChordKeys();
}

QSet<int> MonitoredKeyInjector::returnKeys() const
{
    return m_inner->returnKeys();
}
