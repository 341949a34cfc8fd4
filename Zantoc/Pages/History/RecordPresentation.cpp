/*
 * Turns a record's raw values into the texts, counts and mode shown on the page. The free
 * functions do the formatting and depend on their arguments, apart from timeText(), which also
 * uses the default locale. RecordPresenter applies them to one followed record and passes that
 * record's change signals on as changed(), after which the values are worked out anew. Freezing
 * switches it to a private copy, so the display holds still while the real record is edited or
 * deleted; thawing moves it to the record asked for last.
 */
#include "Pages/History/RecordPresentation.h"

#include "Core/TextRules.h"
#include "Stores/TranscribeRecord.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace RecordPresentation {

bool isASRError(const std::optional<QString> &raw)
{
    // A missing raw text is not an error, and the marker must be the whole text.
    return raw && *raw == asrErrorMarker;
}

int rawCharCount(const QString &content, const std::optional<QString> &raw)
{
    // A raw text that is present but empty counts as 0; the content is used just when there is no
    // raw text.
    return characterCount(raw ? *raw : content);
}

Mode mode(const std::optional<QString> &actionId)
{
    // An empty optional equals neither text, so a record without an action id falls through to
    // dictation, as does an unknown id.
    if (actionId == u"translate"_s)
        return Mode::Translate;
    if (actionId == u"ask"_s)
        return Mode::Ask;
    return Mode::Dictation;
}

QString modeKey(Mode mode)
{
    switch (mode) {
    case Mode::Translate:
        return u"translate"_s;
    case Mode::Ask:
        return u"ask"_s;
    case Mode::Dictation:
        break;
    }
    return u"dictation"_s;
}

const char *modeLabelKey(Mode mode)
{
    switch (mode) {
    case Mode::Translate:
        // The macro marks the text for translation but returns it untranslated; the caller has to
        // translate it in the same context.
        return QT_TRANSLATE_NOOP("RecordCard", "Translate");
    case Mode::Ask:
        return QT_TRANSLATE_NOOP("RecordCard", "ASK");
    case Mode::Dictation:
        break;
    }
    return QT_TRANSLATE_NOOP("RecordCard", "Dictation");
}

QString lengthText(double seconds)
{
    return fixedDecimal(seconds, 0) + u"s"_s;
}

QString durationText(double seconds)
{
    // NaN is caught here, since converting it to an integer below would be undefined.
    if (std::isnan(seconds) || seconds < 60)
        return fixedDecimal(seconds, 1) + u" s"_s;
    // The fraction is cut off, not rounded: 125.7 seconds become "2 min 5 s".
    const qint64 whole = qint64(std::trunc(seconds));
    return QString::asprintf("%lld min %lld s", whole / 60, whole % 60);
}

QString speedText(int characters, double seconds)
{
    // Written as a negation so that NaN is caught along with zero and negative durations, which
    // keeps the division below valid.
    if (!(seconds > 0))
        return u"0 CPM"_s;
    // 150 characters in 30 seconds give "300 CPM".
    return fixedDecimal(double(characters) / seconds * 60.0, 0) + u" CPM"_s;
}

QString dateTimeText(const QDateTime &createdAt, const QTimeZone &zone)
{
    return createdAt.toTimeZone(zone).toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

QString timeText(const QDateTime &createdAt, const QTimeZone &zone)
{
    return QLocale().toString(createdAt.toTimeZone(zone).time(), QLocale::ShortFormat);
}

DayKey dayKey(const QDateTime &createdAt, const QDateTime &now, const QTimeZone &zone)
{
    // Both moments are moved to the same zone before their dates are compared. A record from 23:50
    // seen at 00:10 is "Yesterday", although 20 minutes have passed.
    const QDate day = createdAt.toTimeZone(zone).date();
    const QDate today = now.toTimeZone(zone).date();
    DayKey key;
    key.date = day.toString(u"yyyy-MM-dd"_s);
    if (day == today)
        key.day = Day::Today;
    else if (day == today.addDays(-1))
        key.day = Day::Yesterday;
    return key;
}

QString fill(const QString &format, const QString &value)
{
    // The first kind of placeholder found is replaced once, and the inserted value is not searched
    // again: "Merged %d records" with "3" gives "Merged 3 records". A format without a placeholder
    // comes back unchanged.
    for (const QString &placeholder : {u"%lld"_s, u"%d"_s, u"%@"_s}) {
        const qsizetype at = format.indexOf(placeholder);
        if (at >= 0)
            return QString(format).replace(at, placeholder.size(), value);
    }
    return format;
}

} // namespace RecordPresentation

namespace RP = RecordPresentation;

RecordPresenter::RecordPresenter(QObject *parent)
    : QObject(parent)
{
}

RecordPresenter::~RecordPresenter()
{
    // The copy is created without a parent, so it must be deleted here if the presenter goes while
    // frozen.
    delete m_copy;
}

void RecordPresenter::setRecord(TranscribeRecord *record)
{
    // While frozen, a new record is just noted; of several calls, the last one takes effect on
    // thawing.
    if (m_frozen) {
        m_thawTo = record;
        return;
    }
    if (m_record != record)
        follow(record);
}

void RecordPresenter::setFrozen(bool frozen)
{
    if (frozen == m_frozen)
        return;
    m_frozen = frozen;
    if (frozen) {
        // Starting with the current record lets a thaw return to it when no other was set
        // meanwhile.
        m_thawTo = m_record;
        // The copy stands in for the record: the same values, which nothing changes or deletes.
        if (m_record) {
            m_copy = new TranscribeRecord(m_record->fields());
            follow(m_copy);
        }
    } else {
        // The member is cleared first, while the local pointer keeps the copy alive until the
        // presenter has moved off it.
        TranscribeRecord *copy = std::exchange(m_copy, nullptr);
        // Without a copy, nothing was shown while frozen, so following again is needed just when a
        // record was set in that time.
        if (copy || m_record != m_thawTo)
            follow(m_thawTo);
        // Deleted after follow() has dropped the connections, so the copy's destroyed() signal
        // does not reach the presenter.
        delete copy;
    }
    Q_EMIT frozenChanged();
}

void RecordPresenter::follow(TranscribeRecord *record)
{
    // The previous record must be let go first, or its later changes would still be reported here.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_record = record;
    if (record) {
        for (auto signal : {&TranscribeRecord::transcribeContentChanged, &TranscribeRecord::rawTranscribeContentChanged,
                            &TranscribeRecord::actionIdChanged, &TranscribeRecord::createdAtChanged,
                            &TranscribeRecord::durationChanged, &TranscribeRecord::audioFilePathChanged})
            m_connections.append(connect(record, signal, this, &RecordPresenter::changed));
        // Deletion counts as a change too, so that the values are read again once the record is
        // gone.
        m_connections.append(connect(record, &QObject::destroyed, this, &RecordPresenter::changed));
    }
    Q_EMIT recordChanged();
    Q_EMIT changed();
}

void RecordPresenter::setTimeZone(const QTimeZone &zone)
{
    m_zone = zone;
    Q_EMIT changed();
}

QString RecordPresenter::recordId() const
{
    return m_record ? m_record->id() : QString();
}

bool RecordPresenter::isASRError() const
{
    return m_record && RP::isASRError(m_record->rawTranscribeContent());
}

int RecordPresenter::rawCharCount() const
{
    return m_record ? RP::rawCharCount(m_record->transcribeContent(), m_record->rawTranscribeContent()) : 0;
}

int RecordPresenter::processedCharCount() const
{
    return m_record ? characterCount(m_record->transcribeContent()) : 0;
}

QString RecordPresenter::modeKey() const
{
    // Having no record is treated like having no action id and gives "dictation".
    return RP::modeKey(RP::mode(m_record ? m_record->actionId() : std::nullopt));
}

QString RecordPresenter::modeLabel() const
{
    // Context and disambiguation text are part of the lookup key, so both must match the
    // translation entries.
    return QCoreApplication::translate(
        "RecordCard", RP::modeLabelKey(RP::mode(m_record ? m_record->actionId() : std::nullopt)), "Mode label");
}

QString RecordPresenter::timeText() const
{
    return m_record ? RP::timeText(m_record->createdAt(), m_zone) : QString();
}

QString RecordPresenter::lengthText() const
{
    return RP::lengthText(m_record ? m_record->duration() : 0);
}

QString RecordPresenter::dateTimeText() const
{
    return m_record ? RP::dateTimeText(m_record->createdAt(), m_zone) : QString();
}

QString RecordPresenter::durationText() const
{
    return RP::durationText(m_record ? m_record->duration() : 0);
}

QString RecordPresenter::speedText() const
{
    // Speed is measured on the raw character count, not on the processed text. Without a record,
    // the zero duration gives "0 CPM".
    return RP::speedText(rawCharCount(), m_record ? m_record->duration() : 0);
}

QString RecordPresenter::text() const
{
    return m_record ? m_record->transcribeContent() : QString();
}

QString RecordPresenter::rawText() const
{
    // A missing raw text and an empty one both come back as an empty string, and hasRawText() is
    // false for both.
    return m_record ? m_record->rawTranscribeContent().value_or(QString()) : QString();
}

bool RecordPresenter::hasRawText() const
{
    return m_record && m_record->rawTranscribeContent() && !m_record->rawTranscribeContent()->isEmpty();
}

QString RecordPresenter::audioFilePath() const
{
    return m_record ? m_record->audioFilePath() : QString();
}
