#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

/** Runs the event loop until done() or timeoutMs, whichever comes first. */
inline void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}
