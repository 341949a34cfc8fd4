#pragma once

#include "Stores/TranscribeRecordStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <optional>
#include <vector>

/**
 * The statistics page's figures: totals per period, the last seven days and the chart's scales. Pure functions over
 * the store's figures (oldest first), the moment and the time zone; numbers are formatted without a locale.
 */
namespace Statistics {

enum class Period { Today, Week, Total };

[[nodiscard]] std::optional<Period> periodFromCode(const QString &code);
[[nodiscard]] QString periodCode(Period period);

struct Totals {
    double durationSeconds = 0; ///< not clamped: a negative span lowers it
    qint64 characters = 0;
    int records = 0;
    /** Characters per minute, truncated; 0 when the duration is not above 0. */
    [[nodiscard]] qint64 averageCPM() const;
};

struct Day {
    int daysAgo = 0; ///< 6 (oldest) down to 0 (today)
    QDate date;
    double durationMinutes = 0;
    qint64 characters = 0;
};

struct Summary {
    Totals today;
    Totals week;
    Totals total;
    std::array<Day, 7> days; ///< oldest first, today last
    int recordCount = 0; ///< every record, whatever the period

    [[nodiscard]] const Totals &totals(Period period) const;
};

/**
 * One pass over every record. Today starts at local midnight; the week at the same wall-clock time seven calendar
 * days ago; all time at the first (oldest) record, so every record counts. Records stamped after now are counted.
 */
[[nodiscard]] Summary summarize(const std::vector<TranscribeRecordStore::Figures> &oldestFirst, const QDateTime &now,
                                const QTimeZone &zone);

/** "%.0fs" below a minute, "%dm %ds" below an hour, else "%dh %dm". */
[[nodiscard]] QString formatDuration(double seconds);
/** The integer below 1000, "%.1fK" below a million, else "%.1fM". */
[[nodiscard]] QString formatCount(qint64 count);

/** Five ticks, largest first: 4, 3, 2, 1 and 0 times the step (a quarter of the maximum, rounded up, at least 1). */
[[nodiscard]] QList<qint64> axisTicks(qint64 maximum);
/** "%.0fK" of value / 1000 when compact and the value is above 999, else the integer; then the suffix. */
[[nodiscard]] QString tickLabel(qint64 value, bool compact, const QString &suffix);

/** The largest minutes of the days, at least 1. */
[[nodiscard]] double minutesMaximum(const std::array<Day, 7> &days);
/** The largest characters of the days, at least 1. */
[[nodiscard]] qint64 charactersMaximum(const std::array<Day, 7> &days);

inline constexpr double maxBarHeight = 200;
inline constexpr double minBarHeight = 4;
/** value / maximum of the full height, at least the stub height. */
[[nodiscard]] double barHeight(double value, double maximum);

/** The hover lines of one day: "%.1fm" when it has minutes, then the characters when it has any. */
[[nodiscard]] QString tooltipMinutes(double minutes);
[[nodiscard]] QString tooltipCharacters(qint64 characters);
/**
 * What a screen reader says of one day's figures, each after its legend name: "Speaking Time 1.5m, Characters 31";
 * a day without any says "0m" and "0".
 */
[[nodiscard]] QString figuresReading(double minutes, qint64 characters, const QString &minutesName,
                                     const QString &charactersName);

} // namespace Statistics
