#include "Account/AuthLog.h"

#include "Core/BuildChannel.h"
#include "Platform/SafeLogFile.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace AuthLog {
namespace {
QMutex s_mutex;
QString s_path; // settled at the first line of the process

// Whether name is free for the previous generation, or holds an older one of ours that rename(2) may replace.
// Anything else (a symbolic link, a FIFO, a file of another user) may have been planted by another local user in the
// shared folder and is left alone.
bool previousNameIsOurs(const QByteArray &name)
{
    struct stat st {
    };
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Rotation once per process: a file larger than 1 MiB (0x100000 bytes) becomes the previous generation. Only
// rename(2) moves it, which never follows a link and never copies; when the move cannot be done safely the live file
// simply keeps growing.
void rotateIfLarge(const QString &path)
{
    const QByteArray live = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(live.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || st.st_size < 1048577)
        return;
    const QByteArray previous = live + ".prev";
    if (previousNameIsOurs(previous))
        ::rename(live.constData(), previous.constData());
}

QString settlePath()
{
    const QString path = fileURL();
    rotateIfLarge(path);
    SafeLogFile::ensureExists(path);
    return path;
}
} // namespace

QString fileURL()
{
    return SafeLogFile::folder() + BuildChannel::authLogFileName();
}

void log(const QString &message)
{
    const QByteArray line = (u"["_s + SafeLogFile::timestampNow() + u"] "_s + message + u'\n').toUtf8();
    QMutexLocker lock(&s_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    if (s_path.isEmpty())
        s_path = settlePath();
    SafeLogFile::append(s_path, line, false);
}

void resetForTesting()
{
    QMutexLocker lock(&s_mutex);
    s_path.clear();
}

} // namespace AuthLog
