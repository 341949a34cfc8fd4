#pragma once

#include <QString>

class QObject;

/**
 * @brief Development aid: writes one line per timer event delivered on the main thread to a file, so the timers that
 * keep an idle app awake can be named. A line reads
 *   "<ms since start> <receiver class> \"<object name>\" parent <parent class> interval <ms>|- <single|repeat|->".
 * The app's clock names the timers it starts after the object that asked for them ("Clock: <class>").
 * Off unless start() was called; development builds call it when ZANTOC_TIMER_TRACE holds a file path.
 */
namespace TimerTrace {

/** Starts tracing into path (created or truncated); false when the file cannot be opened. */
bool start(const QString &path);
/** Stops tracing and closes the file. */
void stop();
[[nodiscard]] bool active();
/** The line written for a timer event delivered to receiver (without the time stamp). */
[[nodiscard]] QString describe(const QObject *receiver);

} // namespace TimerTrace
