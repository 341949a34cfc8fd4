/*
 * Turns the store's figures into what the statistics page shows: cards, chart columns and axis
 * labels. Store changes, a new period and a new time zone all lead to refresh(), which rebuilds
 * m_summary and then emits figuresChanged. The cards, columns and labels are worked out from that
 * summary on each call, so they are current only once refresh() has run. The period picks the
 * totals behind the cards; the chart reads the summary's days whatever the period.
 */
#include "Pages/History/AnalyticsViewModel.h"

#include "Platform/Clock.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>
#include <QLocale>
#include <QVariantMap>

#include <cmath>

using namespace Qt::StringLiterals;

namespace S = Statistics;

AnalyticsViewModel::AnalyticsViewModel(QObject *parent)
    : AnalyticsViewModel(TranscribeRecordStore::shared(), parent)
{
}

// A null store is allowed: nothing is connected, and refresh() summarizes an empty list. The
// closing refresh() fills m_summary before anyone can ask for figures.
AnalyticsViewModel::AnalyticsViewModel(TranscribeRecordStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    if (store) {
        connect(store, &TranscribeRecordStore::recordsChanged, this, &AnalyticsViewModel::refresh);
        connect(store, &TranscribeRecordStore::recordUpdated, this, &AnalyticsViewModel::refresh);
    }
    refresh();
}

void AnalyticsViewModel::setPeriod(const QString &code)
{
    // An unknown code and the period already chosen both end here, with no signal and no
    // recalculation.
    const std::optional<S::Period> period = S::periodFromCode(code);
    if (!period || *period == m_period)
        return;
    // Set before the signal, so a slot that reads the period back gets the new one.
    m_period = *period;
    Q_EMIT periodChanged();
    // The cut-offs follow the moment the figures are shown.
    refresh();
}

void AnalyticsViewModel::setTimeZone(const QTimeZone &zone)
{
    m_zone = zone;
    refresh();
}

void AnalyticsViewModel::refresh()
{
    // Used when there is no store, so summarize() still gets a list, only an empty one.
    static const std::vector<TranscribeRecordStore::Figures> none;
    m_summary = S::summarize(m_store ? m_store->figuresOldestFirst() : none, Clock::shared()->now(), m_zone);
    Q_EMIT figuresChanged();
}

QVariantList AnalyticsViewModel::statCards() const
{
    const S::Totals &t = m_summary.totals(m_period);
    // The label arrives as the untranslated literal, which QT_TRANSLATE_NOOP merely marks for the
    // translation tools. It is looked up here on each call, so the cards follow the translator
    // installed at that time.
    const auto card = [](const QString &icon, const QString &color, const QString &value, const char *label) {
        return QVariantMap{{u"icon"_s, icon},
                           {u"color"_s, color},
                           {u"value"_s, value},
                           {u"label"_s, QCoreApplication::translate("AnalyticsView", label)}};
    };
    // Time saved is derived from speaking time, at one and a half times its length: 600 seconds of
    // speech count as 900 seconds saved.
    return {
        card(u"clock"_s, u"accent"_s, S::formatDuration(t.durationSeconds),
             QT_TRANSLATE_NOOP("AnalyticsView", "Total Speaking Time")),
        card(u"character.textbox"_s, u"warning"_s, S::formatCount(t.characters),
             QT_TRANSLATE_NOOP("AnalyticsView", "Total Characters")),
        card(u"timer"_s, u"success"_s, S::formatDuration(t.durationSeconds * 1.5),
             QT_TRANSLATE_NOOP("AnalyticsView", "Time Saved")),
        card(u"gauge.with.dots.needle.67percent"_s, u"warning"_s, QString::number(t.averageCPM()),
             QT_TRANSLATE_NOOP("AnalyticsView", "Avg CPM")),
        card(u"number"_s, u"textMuted"_s, QString::number(t.records),
             QT_TRANSLATE_NOOP("AnalyticsView", "Total Records")),
    };
}

QVariantList AnalyticsViewModel::chartDays() const
{
    // Minutes and characters each get their own maximum over all the days shown, so columns
    // compare between days, but a minutes bar and a characters bar do not share a scale.
    const double maxMinutes = S::minutesMaximum(m_summary.days);
    const qint64 maxCharacters = S::charactersMaximum(m_summary.days);
    const QString minutesName = QCoreApplication::translate("AnalyticsView", "Speaking Time");
    const QString charactersName = QCoreApplication::translate("AnalyticsView", "Characters");
    QVariantList days;
    for (const S::Day &day : m_summary.days) {
        const bool isToday = day.daysAgo == 0;
        // Today's name goes through the app's translations, while the other days take the short
        // weekday name of the default locale, such as "Wed" in English.
        const QString label = isToday ? QCoreApplication::translate("AnalyticsView", "Today")
                                      : QLocale().dayName(day.date.dayOfWeek(), QLocale::ShortFormat);
        const QString figures = S::figuresReading(day.durationMinutes, day.characters, minutesName, charactersName);
        days.append(QVariantMap{
            {u"id"_s, QString::number(day.daysAgo)},
            {u"label"_s, label},
            // What a screen reader says of the day's column and of its hover box.
            {u"reading"_s, label + u": "_s + figures},
            {u"figuresReading"_s, figures},
            {u"isToday"_s, isToday},
            {u"durationMin"_s, day.durationMinutes},
            {u"characters"_s, day.characters},
            {u"minutesHeight"_s, S::barHeight(day.durationMinutes, maxMinutes)},
            {u"charactersHeight"_s, S::barHeight(double(day.characters), double(maxCharacters))},
            {u"minutesText"_s, S::tooltipMinutes(day.durationMinutes)},
            {u"charactersText"_s, S::tooltipCharacters(day.characters)},
        });
    }
    return days;
}

QStringList AnalyticsViewModel::minutesTicks() const
{
    QStringList labels;
    // The ticks take a whole number, so the maximum is rounded up first: 2.3 minutes gives 3,
    // where plain conversion would cut it to 2, below the longest day.
    for (qint64 tick : S::axisTicks(qint64(std::ceil(S::minutesMaximum(m_summary.days)))))
        labels.append(S::tickLabel(tick, false, u"m"_s));
    return labels;
}

QStringList AnalyticsViewModel::charactersTicks() const
{
    QStringList labels;
    // Character counts are whole already, so they need no rounding, and their labels carry no
    // unit.
    for (qint64 tick : S::axisTicks(S::charactersMaximum(m_summary.days)))
        labels.append(S::tickLabel(tick, true, QString()));
    return labels;
}
