/*
 * Holds the fields of one recording as a QObject and keeps them in step with the store it is
 * attached to, if there is one. A setter changes the member first, writes the column through the
 * store, and then either emits the change signals or restores the old value and returns false.
 * assignFromStore() covers the opposite direction: it takes over values from the store and only
 * notifies. Small converters turn each member into the variant that the store receives.
 */
#include "Stores/TranscribeRecord.h"

#include "Stores/TranscribeRecordStore.h"

#include <utility>

namespace {
// An absent value becomes an invalid variant, which QML sees as undefined. The store gets a typed
// null from optionalText() instead.
QVariant optionalVariant(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}
}

// Packs the arguments into Fields and delegates. They are matched by position, so the order has to
// follow the declaration of Fields; the std::nullopt stands for segmentsData, which has no
// parameter here.
TranscribeRecord::TranscribeRecord(const QString &id, const QDateTime &recordingStartTime,
                                   const QDateTime &recordingEndTime, const QString &audioFilePath,
                                   const QString &transcribeMethod, const QString &transcribeContent,
                                   const std::optional<QString> &rawTranscribeContent, const QDateTime &firstPacketTime,
                                   const QDateTime &vadConfirmTime, const QString &recordingModeRaw,
                                   const std::optional<QString> &actionId,
                                   const std::optional<qint64> &postprocessTimeMs, const QDateTime &createdAt,
                                   QObject *parent)
    : TranscribeRecord(Fields{id, recordingStartTime, recordingEndTime, audioFilePath, transcribeMethod,
                              transcribeContent, rawTranscribeContent, std::nullopt, firstPacketTime, vadConfirmTime,
                              recordingModeRaw, actionId, postprocessTimeMs, createdAt},
                       parent)
{
}

TranscribeRecord::TranscribeRecord(Fields fields, QObject *parent)
    : QObject(parent)
    , m_fields(std::move(fields))
{
}

double TranscribeRecord::duration() const
{
    // Converted to double before dividing, so milliseconds survive: a span of 2500 ms gives 2.5
    // seconds. An end before the start gives a negative number, and Qt counts 0 when either time
    // is invalid.
    return double(m_fields.recordingStartTime.msecsTo(m_fields.recordingEndTime)) / 1000.0;
}

QVariant TranscribeRecord::rawTranscribeContentVariant() const
{
    return optionalVariant(m_fields.rawTranscribeContent);
}

QVariant TranscribeRecord::actionIdVariant() const
{
    return optionalVariant(m_fields.actionId);
}

QVariant TranscribeRecord::postprocessTimeMsVariant() const
{
    // Tests for presence, not for the number, so a measured time of 0 ms is still returned as 0.
    return m_fields.postprocessTimeMs ? QVariant(*m_fields.postprocessTimeMs) : QVariant();
}

bool TranscribeRecord::writeThrough(const QList<std::pair<const char *, QVariant>> &columns)
{
    // A record without a store reports success, so its setters work in memory alone. With a store,
    // its answer decides whether the caller keeps or restores the value.
    return !m_store || m_store->updateColumns(this, columns);
}

namespace {
// Times are passed on as milliseconds since the epoch: the instant is kept, the time zone is not.
// QDateTime also compares by instant, so a setter given the same moment in another zone sees no
// change and writes nothing.
QVariant timeValue(const QDateTime &time)
{
    return time.toMSecsSinceEpoch();
}
// The null variant still carries the QString type and differs from a present but empty string, so
// "no text" and "empty text" remain two states.
QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}
// The setter macro calls its converter by name on each value, so plain text needs a function as
// well.
QVariant plainValue(const QString &value)
{
    return value;
}
QVariant optionalBytes(const std::optional<QByteArray> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QByteArray>());
}
// A present 0 becomes a variant holding 0; only an absent number becomes the typed null.
QVariant optionalInteger(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qint64>());
}
}

// The record holds the new value while the store writes it (the search index reads it back); a write the store
// did not take puts the old value back, and nothing is notified.
#define ZANTOC_RECORD_SETTER(Setter, member, Type, column, toStore, ...)                                               \
    bool TranscribeRecord::Setter(const Type &value)                                                                   \
    {                                                                                                                  \
        if (m_fields.member == value)                                                                                  \
            return true;                                                                                               \
        Type old = std::exchange(m_fields.member, value);                                                              \
        if (!writeThrough({{column, toStore(value)}})) {                                                               \
            m_fields.member = std::move(old);                                                                          \
            return false;                                                                                              \
        }                                                                                                              \
        __VA_ARGS__                                                                                                    \
        return true;                                                                                                   \
    }

// Setting an equal value returns true without a write or a signal, so true means that the record
// holds the value, not that something changed. The last argument is a run of complete statements,
// executed only after the write succeeded. Duration is computed from both times, so each of the
// two time setters announces it too.
ZANTOC_RECORD_SETTER(setRecordingStartTime, recordingStartTime, QDateTime, "recording_start_time", timeValue,
                     Q_EMIT recordingStartTimeChanged();
                     Q_EMIT durationChanged();)
ZANTOC_RECORD_SETTER(setRecordingEndTime, recordingEndTime, QDateTime, "recording_end_time", timeValue,
                     Q_EMIT recordingEndTimeChanged();
                     Q_EMIT durationChanged();)
ZANTOC_RECORD_SETTER(setAudioFilePath, audioFilePath, QString, "audio_file_path", plainValue,
                     Q_EMIT audioFilePathChanged();)
ZANTOC_RECORD_SETTER(setTranscribeMethod, transcribeMethod, QString, "transcribe_method", plainValue,
                     Q_EMIT transcribeMethodChanged();)
ZANTOC_RECORD_SETTER(setTranscribeContent, transcribeContent, QString, "transcribe_content", plainValue,
                     Q_EMIT transcribeContentChanged();)
ZANTOC_RECORD_SETTER(setRawTranscribeContent, rawTranscribeContent, std::optional<QString>, "raw_transcribe_content",
                     optionalText, Q_EMIT rawTranscribeContentChanged();)
ZANTOC_RECORD_SETTER(setSegmentsData, segmentsData, std::optional<QByteArray>, "segments_data", optionalBytes,
                     Q_EMIT segmentsDataChanged();)
ZANTOC_RECORD_SETTER(setFirstPacketTime, firstPacketTime, QDateTime, "first_packet_time", timeValue,
                     Q_EMIT firstPacketTimeChanged();)
ZANTOC_RECORD_SETTER(setVadConfirmTime, vadConfirmTime, QDateTime, "vad_confirm_time", timeValue,
                     Q_EMIT vadConfirmTimeChanged();)
ZANTOC_RECORD_SETTER(setRecordingModeRaw, recordingModeRaw, QString, "recording_mode_raw", plainValue,
                     Q_EMIT recordingModeRawChanged();)
ZANTOC_RECORD_SETTER(setActionId, actionId, std::optional<QString>, "action_id", optionalText,
                     Q_EMIT actionIdChanged();)
ZANTOC_RECORD_SETTER(setPostprocessTimeMs, postprocessTimeMs, std::optional<qint64>, "postprocess_time_ms",
                     optionalInteger, Q_EMIT postprocessTimeMsChanged();)
ZANTOC_RECORD_SETTER(setCreatedAt, createdAt, QDateTime, "created_at", timeValue, Q_EMIT createdAtChanged();)

#undef ZANTOC_RECORD_SETTER

bool TranscribeRecord::setTranscription(const QString &content, const std::optional<QString> &raw)
{
    // Skipped only if both texts are equal; if one differs, both columns are written.
    if (m_fields.transcribeContent == content && m_fields.rawTranscribeContent == raw)
        return true;
    // Both members change before the single write, so the store never reads new content beside the
    // old raw text, as it could with two separate setter calls.
    QString oldContent = std::exchange(m_fields.transcribeContent, content);
    std::optional<QString> oldRaw = std::exchange(m_fields.rawTranscribeContent, raw);
    if (!writeThrough({{"transcribe_content", plainValue(content)}, {"raw_transcribe_content", optionalText(raw)}})) {
        // The two texts are restored together, so a refused write leaves no half-changed pair.
        m_fields.transcribeContent = std::move(oldContent);
        m_fields.rawTranscribeContent = std::move(oldRaw);
        return false;
    }
    // The old values are moved from only in the failure branch, so they are still intact for these
    // comparisons. Each signal is sent only for a text that really changed.
    if (oldContent != content)
        Q_EMIT transcribeContentChanged();
    if (oldRaw != raw)
        Q_EMIT rawTranscribeContentChanged();
    return true;
}

void TranscribeRecord::assignFromStore(const Fields &fields)
{
    // Setters would write the values back; assign directly and notify what changed.
    const Fields old = std::exchange(m_fields, fields);
    // The record keeps its own identity: whatever id the given fields carry is discarded.
    m_fields.id = old.id;
    // All members are already in place before the first signal, so a slot that reads another
    // property sees the new state throughout.
    if (old.recordingStartTime != fields.recordingStartTime)
        Q_EMIT recordingStartTimeChanged();
    if (old.recordingEndTime != fields.recordingEndTime)
        Q_EMIT recordingEndTimeChanged();
    // One signal covers a change of either time or both. It is also sent when both move by the
    // same amount and the duration stays equal.
    if (old.recordingStartTime != fields.recordingStartTime || old.recordingEndTime != fields.recordingEndTime)
        Q_EMIT durationChanged();
    if (old.audioFilePath != fields.audioFilePath)
        Q_EMIT audioFilePathChanged();
    if (old.transcribeMethod != fields.transcribeMethod)
        Q_EMIT transcribeMethodChanged();
    if (old.transcribeContent != fields.transcribeContent)
        Q_EMIT transcribeContentChanged();
    if (old.rawTranscribeContent != fields.rawTranscribeContent)
        Q_EMIT rawTranscribeContentChanged();
    if (old.segmentsData != fields.segmentsData)
        Q_EMIT segmentsDataChanged();
    if (old.firstPacketTime != fields.firstPacketTime)
        Q_EMIT firstPacketTimeChanged();
    if (old.vadConfirmTime != fields.vadConfirmTime)
        Q_EMIT vadConfirmTimeChanged();
    if (old.recordingModeRaw != fields.recordingModeRaw)
        Q_EMIT recordingModeRawChanged();
    if (old.actionId != fields.actionId)
        Q_EMIT actionIdChanged();
    // Comparing optionals tells absent from 0, so going from no value to 0 ms counts as a change.
    if (old.postprocessTimeMs != fields.postprocessTimeMs)
        Q_EMIT postprocessTimeMsChanged();
    if (old.createdAt != fields.createdAt)
        Q_EMIT createdAtChanged();
}
