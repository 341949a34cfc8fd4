#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class TranscribeRecordStore;

/**
 * @brief The dictations whose recording is kept but whose history record is not in the store yet, process-wide.
 *
 * A dictation is listed from the stop that ends its recording until its record is written (or the dictation is
 * dropped): first while it waits for its text, then while its WAV file is being written. Each entry holds
 * everything its record and its WAV file need, so that it can be written on any thread, without the coordinator:
 * the process's exit handler writes whatever is still listed when the app ends without its orderly quit (the
 * display gone, exit() called by the platform on whichever thread met that first). Every write puts the WAV file
 * on disk, complete, before the record that points at it. Thread-safe.
 */
namespace UnsavedRecordings {

struct Recording {
    /** Who listed it (a coordinator); only that owner takes it in the ordinary course. */
    const void *owner = nullptr;
    QString recordId;
    QDateTime start;
    QDateTime end;
    /** The recorded samples (16 kHz mono 16-bit); empty: no audio. */
    QByteArray pcm;
    /** The record's texts once decided; none: the record a failed dictation leaves. */
    std::optional<QString> content;
    std::optional<QString> rawContent;
    QString actionId;
    QString recordingModeRaw;
    QDateTime firstPacketTime;
    QDateTime createdAt;
    QString dataFolder;
    /** The record store's file: a writer on another thread opens its own connection to it. */
    QString storePath;
    /** The recording log; its WAV line names logPrefix. */
    QString logPath;
    QString logPrefix;
    /** Set once the WAV file was written (its path) or could not be (empty). */
    std::optional<QString> writtenAudio;
};

/** Lists a recording; returns its key. */
quint64 add(Recording recording);
/** Changes a listed recording under the lock; false when it is no longer listed. */
bool update(quint64 key, const std::function<void(Recording &)> &change);
/** Takes a recording off the list. */
std::optional<Recording> take(quint64 key);
/** Takes every recording of owner whose WAV file has been written (or failed), oldest first. */
QList<Recording> takeWritten(const void *owner);
/** Takes every recording of owner off the list. */
QList<Recording> takeAllOf(const void *owner);
/** Takes every recording off the list. */
QList<Recording> takeAll();

/** The text of the record a failed dictation leaves, and its raw marker. */
inline QString serviceErrorContent()
{
    return QStringLiteral("[ASR service error]");
}
inline QString serviceErrorMarker()
{
    return QStringLiteral("__ASR_SERVICE_ERROR__");
}

/**
 * Writes the WAV file of recording unless writtenAudio says how that went, then inserts its record into store
 * (with the file's path only when the file is complete). Returns whether the record was stored; problems are
 * logged to recording.logPath. Any thread, store being a store of the calling thread.
 */
bool write(Recording &recording, TranscribeRecordStore &store);

/** Writes the WAV file only, setting writtenAudio. Any thread. */
void writeAudio(Recording &recording);

/** One line of the recording log at path (also on standard output). Any thread. */
void log(const QString &path, const QString &message);

/**
 * Held from the take of a recording off the list until it is written: the process's abrupt end, which writes what is
 * still listed on whichever thread met it, holds it too, so it neither ends a write half done nor misses a recording
 * taken and not yet written. Recursive; any thread.
 */
class WriteLock
{
public:
    WriteLock();
    ~WriteLock();
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
};

} // namespace UnsavedRecordings
