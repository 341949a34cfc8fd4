#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

/**
 * @brief Chinese inverse text normalisation: spoken numerals in a transcript become Arabic digits.
 *
 * Four passes, applied in this order, each to the previous one's output (normalize() does exactly that):
 * percentages, four-digit years, numbers before a date or time unit, and any other numeral run that holds a unit
 * character. The passes are pure text functions; text that no pass matches comes out unchanged.
 *
 * The numeral grammar is deliberately literal: 一万二 is 10002, 两百五 is 205, 三点五 becomes 3点五 (点 is the hour
 * unit outside a percentage). Values are computed in 64 bits; a run whose value would overflow stays as it is.
 */
class ChineseITN
{
public:
    using Transform = std::function<std::optional<QString>(const QStringList &captures)>;

    [[nodiscard]] static QString percentPattern();
    [[nodiscard]] static QString yearsPattern();
    [[nodiscard]] static QString numbersPattern();

    [[nodiscard]] static QString convertPercent(const QString &pattern, const QString &text);
    [[nodiscard]] static QString convertYears(const QString &pattern, const QString &text);
    [[nodiscard]] static QString convertUnitNumbers(const QString &text);
    [[nodiscard]] static QString convertNumbers(const QString &pattern, const QString &text);

    /** The four passes in order, each with its own pattern. */
    [[nodiscard]] static QString normalize(const QString &text);

    [[nodiscard]] static std::optional<qint64> parseInteger(QStringView characters);
    [[nodiscard]] static std::optional<double> parseDecimal(const QString &text);
    /** 零 〇 0 → 0, 一 1 → 1 ... 九 9 → 9; 两 and anything else is not a digit. */
    [[nodiscard]] static std::optional<int> digitForNumeral(QChar character);

    /**
     * Replaces every non-overlapping match of `pattern` with transform(captures); captures are the groups that took
     * part in the match, or the whole match when there are none. A transform without an answer keeps the match.
     * A pattern that does not compile leaves the text unchanged.
     */
    [[nodiscard]] static QString replaceMatches(const QString &pattern, const QString &text,
                                                const Transform &transform);
};
