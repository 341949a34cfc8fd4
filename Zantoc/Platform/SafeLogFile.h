#pragma once

#include <QByteArray>
#include <QString>

/**
 * @brief Appending to the app's log files under a shared folder such as /tmp without trusting what is there.
 *
 * Files are opened with O_NOFOLLOW|O_APPEND|O_CLOEXEC and, when created, mode 0600. A symbolic link, a file that is
 * not a regular file and a file owned by another user are refused: another local user could have planted them.
 */
namespace SafeLogFile {

/** The folder log files live in, ending in "/": "/tmp/" unless a test moved it. */
[[nodiscard]] QString folder();
/** Test seam: moves every log file of the process into another folder. */
void setFolder(const QString &folder);

/**
 * Appends bytes to the file in one write. create: create the file (0600) when it does not exist.
 * Returns false and fills error when the file cannot be used; never throws.
 */
bool append(const QString &path, const QByteArray &bytes, bool create, QString *error = nullptr);

/** Creates the file empty (0600) when it does not exist; refuses it as append() would. */
bool ensureExists(const QString &path, QString *error = nullptr);

/** ISO 8601 UTC time with whole seconds, as in "2026-03-01T08:15:42Z". */
[[nodiscard]] QString timestampNow();

} // namespace SafeLogFile
