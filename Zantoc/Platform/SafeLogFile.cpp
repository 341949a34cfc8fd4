/*
 * Opens the log file anew for each call and closes it again, so no descriptor outlives a call.
 * append() and ensureExists() both go through openChecked(), which hands them a checked descriptor
 * to close, or -1 and an error text. The folder name is the only shared state, guarded by its
 * mutex.
 */
#include "Platform/SafeLogFile.h"

#include <QDateTime>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace SafeLogFile {
namespace {
QMutex s_folderMutex;
QString s_folder = u"/tmp/"_s;

int openChecked(const QString &path, bool create, QString *error)
{
    const QByteArray native = path.toLocal8Bit();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a reader.
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create)
        flags |= O_CREAT;
    const int fd = ::open(native.constData(), flags, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat st {
    };
    // Asks the open descriptor, not the path, so the answer holds for the very file written to,
    // even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        if (error)
            *error = u"refusing a log file that is not a regular file owned by this user: "_s + path;
        return -1;
    }
    return fd;
}
} // namespace

QString folder()
{
    QMutexLocker lock(&s_folderMutex);
    return s_folder;
}

void setFolder(const QString &newFolder)
{
    QMutexLocker lock(&s_folderMutex);
    s_folder = newFolder.endsWith(u'/') ? newFolder : newFolder + u'/';
}

bool append(const QString &path, const QByteArray &bytes, bool create, QString *error)
{
    const int fd = openChecked(path, create, error);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    bool ok = true;
    // write() may take only part: if it takes 60 of 100 bytes, the next pass sends the other 40.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
        written += n;
    }
    ::close(fd);
    return ok;
}

bool ensureExists(const QString &path, QString *error)
{
    const int fd = openChecked(path, true, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QString timestampNow()
{
    // The Z is fixed text, so the time must already be UTC.
    return QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-ddTHH:mm:ss'Z'"_s);
}

} // namespace SafeLogFile
