#include "Stores/TranscribeRecord.h"

#include "Stores/TranscribeRecordStore.h"

namespace {
QVariant optionalVariant(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}
}

TranscribeRecord::TranscribeRecord(const QString &id, const QDateTime &recordingStartTime,
                                   const QDateTime &recordingEndTime, const QString &audioFilePath,
                                   const QString &transcribeMethod, const QString &transcribeContent,
                                   const std::optional<QString> &rawTranscribeContent,
                                   const QDateTime &firstPacketTime, const QDateTime &vadConfirmTime,
                                   const QString &recordingModeRaw, const std::optional<QString> &actionId,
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
    return m_fields.postprocessTimeMs ? QVariant(*m_fields.postprocessTimeMs) : QVariant();
}

void TranscribeRecord::writeThrough(const char *column, const QVariant &value)
{
    if (m_store)
        m_store->updateColumn(this, column, value);
}

namespace {
QVariant timeValue(const QDateTime &time)
{
    return time.toMSecsSinceEpoch();
}
QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}
QVariant plainValue(const QString &value)
{
    return value;
}
QVariant optionalBytes(const std::optional<QByteArray> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QByteArray>());
}
QVariant optionalInteger(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qint64>());
}
}

#define ZANTOC_RECORD_SETTER(Setter, member, Type, column, toStore, ...)                                             \
    void TranscribeRecord::Setter(const Type &value)                                                                 \
    {                                                                                                                \
        if (m_fields.member == value)                                                                                \
            return;                                                                                                  \
        m_fields.member = value;                                                                                     \
        writeThrough(column, toStore(value));                                                                        \
        __VA_ARGS__                                                                                                  \
    }

ZANTOC_RECORD_SETTER(setRecordingStartTime, recordingStartTime, QDateTime, "recording_start_time", timeValue,
                     Q_EMIT recordingStartTimeChanged(); Q_EMIT durationChanged();)
ZANTOC_RECORD_SETTER(setRecordingEndTime, recordingEndTime, QDateTime, "recording_end_time", timeValue,
                     Q_EMIT recordingEndTimeChanged(); Q_EMIT durationChanged();)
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

void TranscribeRecord::assignFromStore(const Fields &fields)
{
    // Setters would write the values back; assign directly and notify what changed.
    const Fields old = std::exchange(m_fields, fields);
    m_fields.id = old.id;
    if (old.recordingStartTime != fields.recordingStartTime)
        Q_EMIT recordingStartTimeChanged();
    if (old.recordingEndTime != fields.recordingEndTime)
        Q_EMIT recordingEndTimeChanged();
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
    if (old.postprocessTimeMs != fields.postprocessTimeMs)
        Q_EMIT postprocessTimeMsChanged();
    if (old.createdAt != fields.createdAt)
        Q_EMIT createdAtChanged();
}
