/*
 * Keeps a process-wide, keyed list of recordings and turns each one into a WAV file and a history
 * record. Entries are added, changed in place by key, then moved out by one of the take functions;
 * write() works on the caller's own copy, with no list lock held. The list has its own short-lived
 * mutex, while WriteLock is a separate one that callers hold across take and write.
 */
#include "Dictation/UnsavedRecordings.h"

#include "Dictation/RecordingCoordinator.h"
#include "Platform/SafeLogFile.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QMutex>
#include <QRecursiveMutex>

#include <cstdio>
#include <map>

using namespace Qt::StringLiterals;

namespace UnsavedRecordings {

namespace {

struct List {
    QMutex lock;
    // Keys only count up from 1, so 0 finds nothing, and walking the map visits recordings in the
    // order they were added.
    quint64 nextKey = 1;
    std::map<quint64, Recording> recordings;
};

// Never destroyed: the exit handler reads it after static objects may have gone.
List &list()
{
    static List *const instance = new List;
    return *instance;
}

// Never destroyed, as the list.
QRecursiveMutex &writing()
{
    static QRecursiveMutex *const instance = new QRecursiveMutex;
    return *instance;
}

// Moves out each entry the predicate accepts: with keys 1, 2 and 3 and only 2 refused, it returns
// 1 then 3 and leaves 2 listed. The predicate runs under the list's lock, so it must not call back
// into this list.
template<typename Predicate>
QList<Recording> takeIf(Predicate wanted)
{
    List &all = list();
    const QMutexLocker locker(&all.lock);
    QList<Recording> taken;
    for (auto it = all.recordings.begin(); it != all.recordings.end();) {
        if (wanted(it->second)) {
            taken.append(std::move(it->second));
            it = all.recordings.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

} // namespace

quint64 add(Recording recording)
{
    List &all = list();
    const QMutexLocker locker(&all.lock);
    const quint64 key = all.nextKey++;
    all.recordings.emplace(key, std::move(recording));
    return key;
}

bool update(quint64 key, const std::function<void(Recording &)> &change)
{
    List &all = list();
    const QMutexLocker locker(&all.lock);
    const auto it = all.recordings.find(key);
    if (it == all.recordings.end())
        return false;
    // Runs with the non-recursive list lock held: a change that calls add(), update() or a take
    // function would deadlock. The reference is good only during the call, since another thread
    // may take the entry afterwards.
    change(it->second);
    return true;
}

std::optional<Recording> take(quint64 key)
{
    List &all = list();
    const QMutexLocker locker(&all.lock);
    const auto it = all.recordings.find(key);
    if (it == all.recordings.end())
        return std::nullopt;
    Recording recording = std::move(it->second);
    all.recordings.erase(it);
    return recording;
}

QList<Recording> takeWritten(const void *owner)
{
    return takeIf([owner](const Recording &r) { return r.owner == owner && r.writtenAudio.has_value(); });
}

QList<Recording> takeAllOf(const void *owner)
{
    return takeIf([owner](const Recording &r) { return r.owner == owner; });
}

QList<Recording> takeAll()
{
    return takeIf([](const Recording &) { return true; });
}

WriteLock::WriteLock()
{
    writing().lock();
}

WriteLock::~WriteLock()
{
    writing().unlock();
}

void log(const QString &path, const QString &message)
{
    const QByteArray bytes = (u"["_s + SafeLogFile::timestampNow() + u"] "_s + message + u"\n"_s).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    if (!path.isEmpty())
        SafeLogFile::append(path, bytes, true);
}

void writeAudio(Recording &recording)
{
    // A set value means the audio is settled, even when the path is empty, so write() after an
    // earlier writeAudio() does not save the file twice.
    if (recording.writtenAudio)
        return;
    if (recording.pcm.isEmpty()) {
        recording.writtenAudio = QString();
        return;
    }
    QString error;
    if (const std::optional<QString> saved = RecordingCoordinator::saveAudioFile(
            recording.dataFolder, recording.pcm, recording.start, recording.end, &error)) {
        recording.writtenAudio = *saved;
        log(recording.logPath, recording.logPrefix + *saved);
    } else {
        // The record is then kept without audio: it never points at a file that is not there.
        recording.writtenAudio = QString();
        const QByteArray line = (u"[AudioFile] Failed to save: "_s + error + u"\n"_s).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    // Frees the samples whether or not the save worked. writtenAudio is set by now, so a later
    // call returns before it looks at the emptied buffer.
    recording.pcm = QByteArray();
}

bool write(Recording &recording, TranscribeRecordStore &store)
{
    writeAudio(recording);
    // Missing content marks a failed dictation: the record then gets the service error text and
    // its marker, and any rawContent is ignored. With content "hello", both texts go in as they
    // are.
    const bool failed = !recording.content.has_value();
    // When no valid first packet time was noted, the recording's end takes its place.
    auto *record = new TranscribeRecord(
        recording.recordId, recording.start, recording.end, recording.writtenAudio.value_or(QString()),
        u"ASR_PROXY"_s, failed ? serviceErrorContent() : *recording.content,
        failed ? std::optional<QString>(serviceErrorMarker()) : recording.rawContent,
        recording.firstPacketTime.isValid() ? recording.firstPacketTime : recording.end, recording.end,
        recording.recordingModeRaw, recording.actionId, std::nullopt, recording.createdAt);
    if (!store.insert(record)) {
        // The store keeps its reason; a lost history entry is never silent.
        log(recording.logPath,
            u"saveRecord() — FAILED: %1, recordingId=%2"_s.arg(store.errorString(), recording.recordId));
        // A refused record still belongs to this function; after a successful insert it is not
        // touched here again.
        delete record;
        return false;
    }
    return true;
}

} // namespace UnsavedRecordings
