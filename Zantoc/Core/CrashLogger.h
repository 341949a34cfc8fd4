#pragma once

#include <QString>

/**
 * @brief The diagnostic log: one "[time] [tag] message" line per call, appended to
 * "/tmp/zantoc-<channel>-crash-debug.log" on a serial writer thread, so callers never wait for the disk.
 */
namespace CrashLogger {

/** Queues one line. Safe from any thread; never fails towards the caller. */
void log(const QString &tag, const QString &message);

/** The log file's path. */
[[nodiscard]] QString fileURL();

/** Blocks until every queued line has been written (tests, shutdown). */
void flush();

} // namespace CrashLogger
