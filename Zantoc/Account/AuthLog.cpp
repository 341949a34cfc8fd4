#include "Account/AuthLog.h"

#include "Core/BuildChannel.h"
#include "Platform/SafeLogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace AuthLog {
namespace {
QMutex s_mutex;
QString s_path; // settled at the first line of the process

QString settlePath()
{
    const QString path = fileURL();
    const QFileInfo info(path);
    // Rotation once per process: a file larger than 1 MiB (0x100000 bytes) becomes the previous generation.
    if (info.exists() && !info.isSymLink() && info.size() >= 1048577) {
        const QString previous = path + u".prev"_s;
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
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
