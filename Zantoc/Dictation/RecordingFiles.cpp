// Where a dictation's audio is kept: one WAV file per dictation in a folder per local day.

#include "Dictation/RecordingCoordinator.h"

#include "Core/PrivateFolder.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <initializer_list>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void appendLe32(QByteArray &bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xFF));
}

void appendLe16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

QString systemError(const QString &what, int error)
{
    return what + u": "_s + QString::fromLocal8Bit(std::strerror(error));
}

// The temporaries the writers of this process have open, by file name (unique by its random part): the sweep of
// stale ones leaves these alone.
QMutex s_temporariesLock;
QSet<QString> s_liveTemporaries;

/** Lists a temporary as in use from before it is created until after it is renamed or removed. */
class LiveTemporary
{
public:
    explicit LiveTemporary(const QString &path)
        : m_name(QFileInfo(path).fileName())
    {
        QMutexLocker lock(&s_temporariesLock);
        s_liveTemporaries.insert(m_name);
    }
    ~LiveTemporary()
    {
        QMutexLocker lock(&s_temporariesLock);
        s_liveTemporaries.remove(m_name);
    }
    LiveTemporary(const LiveTemporary &) = delete;
    LiveTemporary &operator=(const LiveTemporary &) = delete;

private:
    QString m_name;
};

constexpr QLatin1StringView temporaryInfix(".tmp-");

// Writes the pieces, in order, to a new owner-only file, flushes it to the disk and moves it over path in one step. A
// partial file never stays behind. (Pieces, so a long recording is not copied once more behind its header.)
bool writeAtomically(const QString &path, std::initializer_list<QByteArrayView> pieces, QString *error)
{
    const QString temporary = path + temporaryInfix + QUuid::createUuid().toString(QUuid::Id128);
    const LiveTemporary live(temporary);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = systemError(u"cannot create "_s + temporary, errno);
        return false;
    }
    for (const QByteArrayView bytes : pieces) {
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = systemError(u"cannot write "_s + temporary, n < 0 ? errno : ENOSPC);
                ::close(fd);
                ::unlink(temporaryName.constData());
                return false;
            }
            written += n;
        }
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *error = systemError(u"cannot flush "_s + temporary, errno);
        ::unlink(temporaryName.constData());
        return false;
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError(u"cannot rename to "_s + path, errno);
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

} // namespace

QString RecordingCoordinator::recordingsDirectory(const QString &dataFolder, const QDateTime &start)
{
    // The local day of the start, so a recording across midnight stays with the day it began.
    return dataFolder + u"/recordings/"_s + start.toLocalTime().toString(u"yyyy-MM-dd"_s);
}

QByteArray RecordingCoordinator::wavHeader(quint32 dataSize)
{
    QByteArray header;
    header.reserve(44);
    header.append("RIFF", 4);
    appendLe32(header, dataSize + 36);
    header.append("WAVE", 4);
    header.append("fmt ", 4);
    appendLe32(header, 16);
    appendLe16(header, 1);
    appendLe16(header, 1);
    appendLe32(header, 16000);
    appendLe32(header, 32000);
    appendLe16(header, 2);
    appendLe16(header, 16);
    header.append("data", 4);
    appendLe32(header, dataSize);
    return header;
}

QString RecordingCoordinator::audioFilePath(const QString &dataFolder, const QDateTime &start, const QDateTime &end)
{
    return recordingsDirectory(dataFolder, start) + u"/"_s + QString::number(start.toMSecsSinceEpoch()) + u"_"_s
        + QString::number(end.toMSecsSinceEpoch()) + u".wav"_s;
}

std::optional<QString> RecordingCoordinator::saveAudioFile(const QString &dataFolder, const QByteArray &pcm,
                                                           const QDateTime &start, const QDateTime &end, QString *error)
{
    QString reason;
    const auto fail = [&](const QString &why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The size fields are 32 bits wide: longer audio cannot be described by the header.
    if (quint64(pcm.size()) > quint64(0xFFFFFFFFu) - 36)
        return fail(u"recording too long for a WAV header (%1 bytes)"_s.arg(pcm.size()));
    const QString folder = recordingsDirectory(dataFolder, start);
    if (!PrivateFolder::ensure(folder))
        return fail(u"cannot create folder "_s + folder);
    const QString path = audioFilePath(dataFolder, start, end);
    const QByteArray header = wavHeader(quint32(pcm.size()));
    if (!writeAtomically(path, {header, pcm}, &reason))
        return fail(reason);
    return path;
}

QStringList RecordingCoordinator::removeStaleTemporaries(const QString &dataFolder)
{
    QStringList removed;
    if (dataFolder.isEmpty())
        return removed;
    // Exactly what the writer names its temporaries: "<start>_<end>.wav.tmp-<32 hex digits>" in a day's folder.
    static const QRegularExpression day(u"^\\d{4}-\\d{2}-\\d{2}$"_s);
    static const QRegularExpression temporary(u"^\\d+_\\d+\\.wav\\.tmp-[0-9a-f]{32}$"_s);
    const QDir recordings(dataFolder + u"/recordings"_s);
    const QStringList days = recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : days) {
        if (!day.match(name).hasMatch())
            continue;
        const QDir folder(recordings.filePath(name));
        const QStringList files =
            folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
        for (const QString &file : files) {
            if (!temporary.match(file).hasMatch())
                continue;
            const QString path = folder.filePath(file);
            // Checked and removed under the lock: a writer lists its temporary before creating it.
            QMutexLocker lock(&s_temporariesLock);
            if (s_liveTemporaries.contains(file))
                continue;
            if (::unlink(QFile::encodeName(path).constData()) == 0)
                removed.append(path);
        }
    }
    return removed;
}
