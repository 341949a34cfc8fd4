#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <optional>

class TranscribeRecord;

/**
 * How a history record is shown: the values the record card, the detail sheet and the list share. Pure functions;
 * numbers are formatted without a locale (a full stop as decimal separator).
 */
namespace RecordPresentation {

/** rawTranscribeContent of a record whose recognition failed on the server. */
inline const QString asrErrorMarker = QStringLiteral("__ASR_SERVICE_ERROR__");

enum class Mode { Dictation, Translate, Ask };

[[nodiscard]] bool isASRError(const std::optional<QString> &raw);
/** Characters of the raw text when present (even empty), else of the processed text. */
[[nodiscard]] int rawCharCount(const QString &content, const std::optional<QString> &raw);
[[nodiscard]] Mode mode(const std::optional<QString> &actionId);
/** "dictation", "translate" or "ask": the colour key the views map to a theme colour. */
[[nodiscard]] QString modeKey(Mode mode);
/** The English label, the key the views translate: "Dictation", "Translate", "ASK". */
[[nodiscard]] const char *modeLabelKey(Mode mode);

/** The card's length: "%.0fs". */
[[nodiscard]] QString lengthText(double seconds);
/** The sheet's duration: "%.1f s" under 60 s, else "%d min %d s" of the whole seconds. */
[[nodiscard]] QString durationText(double seconds);
/** Characters per minute, "%.0f" + " CPM"; "0 CPM" when the duration is not above 0. */
[[nodiscard]] QString speedText(int characters, double seconds);
/** "yyyy-MM-dd HH:mm:ss" in the zone. */
[[nodiscard]] QString dateTimeText(const QDateTime &createdAt, const QTimeZone &zone);
/** The time of day in the locale's short format, in the zone. */
[[nodiscard]] QString timeText(const QDateTime &createdAt, const QTimeZone &zone);

enum class Day { Today, Yesterday, Other };
struct DayKey {
    Day day = Day::Other;
    QString date; ///< "yyyy-MM-dd" of the day in the zone
};
/** The day group of a record created at createdAt, seen at now, in the zone. */
[[nodiscard]] DayKey dayKey(const QDateTime &createdAt, const QDateTime &now, const QTimeZone &zone);

/** format with its first "%d", "%lld" or "%@" replaced by value. */
[[nodiscard]] QString fill(const QString &format, const QString &value);

} // namespace RecordPresentation

/**
 * @brief The presentation of one record for QML: the card and the detail sheet bind to it. Follows the record live:
 * every derived value is re-read when one of the record's fields changes.
 */
class RecordPresenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TranscribeRecord *record READ record WRITE setRecord NOTIFY recordChanged)
    Q_PROPERTY(QString recordId READ recordId NOTIFY changed)
    Q_PROPERTY(bool isASRError READ isASRError NOTIFY changed)
    Q_PROPERTY(int rawCharCount READ rawCharCount NOTIFY changed)
    Q_PROPERTY(int processedCharCount READ processedCharCount NOTIFY changed)
    Q_PROPERTY(QString modeKey READ modeKey NOTIFY changed)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY changed)
    Q_PROPERTY(QString dateTimeText READ dateTimeText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString rawText READ rawText NOTIFY changed)
    /** A raw section is shown: the raw text is present and not empty. */
    Q_PROPERTY(bool hasRawText READ hasRawText NOTIFY changed)
    Q_PROPERTY(QString audioFilePath READ audioFilePath NOTIFY changed)
    /**
     * While set, what is shown stays as it was: the presenter shows a copy of its record taken when it froze, and a
     * new record, a change or the record's deletion wait until it thaws (a sheet fading out after its record was
     * deleted keeps showing it).
     */
    Q_PROPERTY(bool frozen READ frozen WRITE setFrozen NOTIFY frozenChanged)

public:
    explicit RecordPresenter(QObject *parent = nullptr);
    ~RecordPresenter() override;

    [[nodiscard]] TranscribeRecord *record() const { return m_record; }
    void setRecord(TranscribeRecord *record);
    [[nodiscard]] bool frozen() const { return m_frozen; }
    void setFrozen(bool frozen);

    [[nodiscard]] QString recordId() const;
    [[nodiscard]] bool isASRError() const;
    [[nodiscard]] int rawCharCount() const;
    [[nodiscard]] int processedCharCount() const;
    [[nodiscard]] QString modeKey() const;
    [[nodiscard]] QString modeLabel() const;
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] QString lengthText() const;
    [[nodiscard]] QString dateTimeText() const;
    [[nodiscard]] QString durationText() const;
    [[nodiscard]] QString speedText() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] QString rawText() const;
    [[nodiscard]] bool hasRawText() const;
    [[nodiscard]] QString audioFilePath() const;

    /** The zone of the times shown; the system's unless a test sets another. */
    void setTimeZone(const QTimeZone &zone);

Q_SIGNALS:
    void recordChanged();
    void changed();
    void frozenChanged();

private:
    void follow(TranscribeRecord *record);

    QPointer<TranscribeRecord> m_record;
    bool m_frozen = false;
    // While frozen: the copy shown, and the record to follow once thawed.
    TranscribeRecord *m_copy = nullptr;
    QPointer<TranscribeRecord> m_thawTo;
    QList<QMetaObject::Connection> m_connections;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};
