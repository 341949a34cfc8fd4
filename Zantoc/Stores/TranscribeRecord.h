#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

class TranscribeRecordStore;

/**
 * @brief One saved dictation: the persistent, observable history record.
 *
 * Created with every stored value except segmentsData, then handed to TranscribeRecordStore::insert(). Once stored,
 * every setter writes through to the store and notifies only on a real change the store has taken. The id is the
 * record's identity: the store keeps one object per id, so two pointers to the same stored record are the same object.
 * Main thread (the store's thread) only.
 */
class TranscribeRecord : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QDateTime recordingStartTime READ recordingStartTime WRITE setRecordingStartTime NOTIFY
                   recordingStartTimeChanged)
    Q_PROPERTY(
        QDateTime recordingEndTime READ recordingEndTime WRITE setRecordingEndTime NOTIFY recordingEndTimeChanged)
    Q_PROPERTY(QString audioFilePath READ audioFilePath WRITE setAudioFilePath NOTIFY audioFilePathChanged)
    Q_PROPERTY(QString transcribeMethod READ transcribeMethod WRITE setTranscribeMethod NOTIFY transcribeMethodChanged)
    Q_PROPERTY(
        QString transcribeContent READ transcribeContent WRITE setTranscribeContent NOTIFY transcribeContentChanged)
    /** Null when absent. */
    Q_PROPERTY(QVariant rawTranscribeContent READ rawTranscribeContentVariant NOTIFY rawTranscribeContentChanged)
    Q_PROPERTY(QDateTime firstPacketTime READ firstPacketTime WRITE setFirstPacketTime NOTIFY firstPacketTimeChanged)
    Q_PROPERTY(QDateTime vadConfirmTime READ vadConfirmTime WRITE setVadConfirmTime NOTIFY vadConfirmTimeChanged)
    Q_PROPERTY(QString recordingModeRaw READ recordingModeRaw WRITE setRecordingModeRaw NOTIFY recordingModeRawChanged)
    /** Null when absent. */
    Q_PROPERTY(QVariant actionId READ actionIdVariant NOTIFY actionIdChanged)
    /** Null when absent. */
    Q_PROPERTY(QVariant postprocessTimeMs READ postprocessTimeMsVariant NOTIFY postprocessTimeMsChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    /** recordingEndTime - recordingStartTime in seconds; not clamped. */
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)

public:
    /** The stored values, in schema order. */
    struct Fields {
        QString id;
        QDateTime recordingStartTime;
        QDateTime recordingEndTime;
        QString audioFilePath;
        QString transcribeMethod;
        QString transcribeContent;
        std::optional<QString> rawTranscribeContent;
        std::optional<QByteArray> segmentsData;
        QDateTime firstPacketTime;
        QDateTime vadConfirmTime;
        QString recordingModeRaw;
        std::optional<QString> actionId;
        std::optional<qint64> postprocessTimeMs;
        QDateTime createdAt;
    };

    /** A new record, not yet stored; segmentsData starts absent. */
    TranscribeRecord(const QString &id, const QDateTime &recordingStartTime, const QDateTime &recordingEndTime,
                     const QString &audioFilePath, const QString &transcribeMethod, const QString &transcribeContent,
                     const std::optional<QString> &rawTranscribeContent, const QDateTime &firstPacketTime,
                     const QDateTime &vadConfirmTime, const QString &recordingModeRaw,
                     const std::optional<QString> &actionId, const std::optional<qint64> &postprocessTimeMs,
                     const QDateTime &createdAt, QObject *parent = nullptr);
    explicit TranscribeRecord(Fields fields, QObject *parent = nullptr);

    [[nodiscard]] const Fields &fields() const { return m_fields; }
    [[nodiscard]] bool isStored() const { return !m_store.isNull(); }

    [[nodiscard]] QString id() const { return m_fields.id; }
    [[nodiscard]] QDateTime recordingStartTime() const { return m_fields.recordingStartTime; }
    [[nodiscard]] QDateTime recordingEndTime() const { return m_fields.recordingEndTime; }
    [[nodiscard]] QString audioFilePath() const { return m_fields.audioFilePath; }
    [[nodiscard]] QString transcribeMethod() const { return m_fields.transcribeMethod; }
    [[nodiscard]] QString transcribeContent() const { return m_fields.transcribeContent; }
    [[nodiscard]] std::optional<QString> rawTranscribeContent() const { return m_fields.rawTranscribeContent; }
    [[nodiscard]] std::optional<QByteArray> segmentsData() const { return m_fields.segmentsData; }
    [[nodiscard]] QDateTime firstPacketTime() const { return m_fields.firstPacketTime; }
    [[nodiscard]] QDateTime vadConfirmTime() const { return m_fields.vadConfirmTime; }
    [[nodiscard]] QString recordingModeRaw() const { return m_fields.recordingModeRaw; }
    [[nodiscard]] std::optional<QString> actionId() const { return m_fields.actionId; }
    [[nodiscard]] std::optional<qint64> postprocessTimeMs() const { return m_fields.postprocessTimeMs; }
    [[nodiscard]] QDateTime createdAt() const { return m_fields.createdAt; }
    [[nodiscard]] double duration() const;

    [[nodiscard]] QVariant rawTranscribeContentVariant() const;
    [[nodiscard]] QVariant actionIdVariant() const;
    [[nodiscard]] QVariant postprocessTimeMsVariant() const;

    // Each setter of a stored record writes through. When the store does not take the write (read-only, locked past
    // its busy time-out, disk full) the record keeps the value the file holds, notifies nothing and returns false.
    bool setRecordingStartTime(const QDateTime &value);
    bool setRecordingEndTime(const QDateTime &value);
    bool setAudioFilePath(const QString &value);
    bool setTranscribeMethod(const QString &value);
    bool setTranscribeContent(const QString &value);
    bool setRawTranscribeContent(const std::optional<QString> &value);
    bool setSegmentsData(const std::optional<QByteArray> &value);
    bool setFirstPacketTime(const QDateTime &value);
    bool setVadConfirmTime(const QDateTime &value);
    bool setRecordingModeRaw(const QString &value);
    bool setActionId(const std::optional<QString> &value);
    bool setPostprocessTimeMs(const std::optional<qint64> &value);
    bool setCreatedAt(const QDateTime &value);
    /** Both texts of a re-transcription in one write, or neither; false as for the setters. */
    bool setTranscription(const QString &content, const std::optional<QString> &raw);

Q_SIGNALS:
    void recordingStartTimeChanged();
    void recordingEndTimeChanged();
    void audioFilePathChanged();
    void transcribeMethodChanged();
    void transcribeContentChanged();
    void rawTranscribeContentChanged();
    void segmentsDataChanged();
    void firstPacketTimeChanged();
    void vadConfirmTimeChanged();
    void recordingModeRawChanged();
    void actionIdChanged();
    void postprocessTimeMsChanged();
    void createdAtChanged();
    void durationChanged();

private:
    friend class TranscribeRecordStore;
    /** Takes values read back from the store (another connection may have changed them); notifies changes. */
    void assignFromStore(const Fields &fields);
    bool writeThrough(const QList<std::pair<const char *, QVariant>> &columns);

    Fields m_fields;
    QPointer<TranscribeRecordStore> m_store;
};
