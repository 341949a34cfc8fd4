/*
 * Sums a list of recordings into period totals and seven day buckets in a single pass, and turns
 * such figures into axis ticks, bar heights and short labels. Every period and day boundary is
 * first converted to milliseconds since the epoch, so placing a record takes only integer
 * comparisons. The two maximum functions never return less than 1, which makes their result a
 * valid divisor for barHeight. Nothing is kept between calls.
 */
#include "Pages/History/Statistics.h"

#include "Core/TextRules.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace Statistics {

std::optional<Period> periodFromCode(const QString &code)
{
    if (code == u"today"_s)
        return Period::Today;
    if (code == u"week"_s)
        return Period::Week;
    if (code == u"total"_s)
        return Period::Total;
    return std::nullopt;
}

QString periodCode(Period period)
{
    switch (period) {
    case Period::Today:
        return u"today"_s;
    case Period::Week:
        return u"week"_s;
    case Period::Total:
        break;
    }
    return u"total"_s;
}

qint64 Totals::averageCPM() const
{
    // The negated comparison also catches NaN, which "<= 0" would let through to the division. For
    // example, 31 characters in 90 s give 20.67, returned as 20.
    if (!(durationSeconds > 0))
        return 0;
    return qint64(double(characters) / durationSeconds * 60.0);
}

// The reference points into this Summary, so it must not outlive it.
const Totals &Summary::totals(Period period) const
{
    switch (period) {
    case Period::Today:
        return today;
    case Period::Week:
        return week;
    case Period::Total:
        break;
    }
    return total;
}

namespace {
void add(Totals &totals, const TranscribeRecordStore::Figures &f)
{
    totals.durationSeconds += f.durationSeconds;
    totals.characters += f.characters;
    ++totals.records;
}
}

Summary summarize(const std::vector<TranscribeRecordStore::Figures> &oldestFirst, const QDateTime &now,
                  const QTimeZone &zone)
{
    Summary summary;
    const QDateTime local = now.toTimeZone(zone);
    const QDate today = local.date();
    // startOfDay is asked for the first valid moment of the day, because a DST change can skip
    // midnight in some zones.
    const qint64 todayStart = today.startOfDay(zone).toMSecsSinceEpoch();
    // This window opens in the middle of a day: at 15:00 on a Wednesday it reaches back to 15:00
    // on the previous Wednesday, while the first bar starts at Thursday's midnight. The week's
    // total can therefore exceed the sum of the seven bars.
    const qint64 weekStart = local.addDays(-7).toMSecsSinceEpoch();

    // Day windows: [start of day n, start of the next day), 23 or 25 hours long across a DST change.
    std::array<qint64, 8> bounds{};
    for (int i = 0; i < 7; ++i) {
        Day &day = summary.days[size_t(i)];
        day.daysAgo = 6 - i;
        day.date = today.addDays(-day.daysAgo);
        bounds[size_t(i)] = day.date.startOfDay(zone).toMSecsSinceEpoch();
    }
    // The eighth bound closes today's bucket, so that day i always spans bounds[i] to bounds[i +
    // 1].
    bounds[7] = today.addDays(1).startOfDay(zone).toMSecsSinceEpoch();

    summary.recordCount = int(oldestFirst.size());
    for (const TranscribeRecordStore::Figures &f : oldestFirst) {
        // Oldest first: the all-time period starts at this list's first record, so every record counts.
        add(summary.total, f);
        if (f.createdAtMs >= weekStart)
            add(summary.week, f);
        if (f.createdAtMs >= todayStart)
            add(summary.today, f);
        // A record stamped tomorrow or later still counts in the totals above but gets no bar.
        if (f.createdAtMs >= bounds[0] && f.createdAtMs < bounds[7]) {
            size_t i = 0;
            // The check against bounds[7] guarantees that this stops at index 6 at the latest.
            while (f.createdAtMs >= bounds[i + 1])
                ++i;
            summary.days[i].durationMinutes += f.durationSeconds / 60.0;
            summary.days[i].characters += f.characters;
        }
    }
    return summary;
}

QString formatDuration(double seconds)
{
    if (seconds < 60)
        return fixedDecimal(seconds, 0) + u"s"_s;
    // Fractions are dropped before splitting: 754.9 s becomes 754 and reads "12m 34s"; 3725 s
    // reads "1h 2m", without its 5 seconds.
    const qint64 whole = qint64(seconds);
    if (seconds < 3600)
        return QString::asprintf("%lldm %llds", whole / 60, whole % 60);
    return QString::asprintf("%lldh %lldm", whole / 3600, (whole % 3600) / 60);
}

QString formatCount(qint64 count)
{
    if (count < 1000)
        return QString::number(count);
    if (count < 1000000)
        return fixedDecimal(double(count) / 1000.0, 1) + u"K"_s;
    return fixedDecimal(double(count) / 1000000.0, 1) + u"M"_s;
}

QList<qint64> axisTicks(qint64 maximum)
{
    // Rounding up keeps the top tick at or above the maximum: 10 gives 2.5, so a step of 3 and
    // ticks 12, 9, 6, 3, 0. A maximum of 0 still gives distinct ticks, 4 down to 0.
    const qint64 step = std::max<qint64>(1, qint64(std::ceil(double(maximum) * 0.25)));
    return {4 * step, 3 * step, 2 * step, step, 0};
}

QString tickLabel(qint64 value, bool compact, const QString &suffix)
{
    const QString number =
        compact && value > 999 ? fixedDecimal(double(value) / 1000.0, 0) + u"K"_s : QString::number(value);
    return number + suffix;
}

double minutesMaximum(const std::array<Day, 7> &days)
{
    double maximum = 1;
    for (const Day &day : days)
        maximum = std::max(maximum, day.durationMinutes);
    return maximum;
}

qint64 charactersMaximum(const std::array<Day, 7> &days)
{
    qint64 maximum = 1;
    for (const Day &day : days)
        maximum = std::max(maximum, day.characters);
    return maximum;
}

double barHeight(double value, double maximum)
{
    // With a maximum of 100, a value of 50 gives 100, while 1 gives 2 and is raised to 4. A value
    // of 0 gets the same stub.
    return std::max(minBarHeight, value / maximum * maxBarHeight);
}

QString tooltipMinutes(double minutes)
{
    return minutes > 0 ? fixedDecimal(minutes, 1) + u"m"_s : QString();
}

QString tooltipCharacters(qint64 characters)
{
    if (characters < 1)
        return {};
    return characters < 1000 ? QString::number(characters) : fixedDecimal(double(characters) / 1000.0, 1) + u"K"_s;
}

} // namespace Statistics
