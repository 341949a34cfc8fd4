#pragma once

#include <QString>

/**
 * @brief The sign-in log behind AuthManager::log: "[time] message" lines in "/tmp/zantoc-<channel>-auth.log", each
 * also printed to standard output, written synchronously on the caller's thread.
 *
 * At the first line of a process a file of more than 1 MiB moves to "<name>.prev" and a new one is started; the move
 * is skipped (the file keeps growing) when "<name>.prev" is anything but an older generation of this user's. A file
 * that disappears later is not recreated (its lines then go to standard output only).
 */
namespace AuthLog {

void log(const QString &message);

/** The log file's path. */
[[nodiscard]] QString fileURL();

/** Test seam: forget the once-per-process rotation so the next line rotates again. */
void resetForTesting();

} // namespace AuthLog
