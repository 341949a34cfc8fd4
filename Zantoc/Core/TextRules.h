#pragma once

#include <QString>

/**
 * Length of text in user-perceived characters (grapheme clusters): an accented letter written with a combining mark,
 * or an emoji of several code points, counts once. Limits shown to the user and "a single character" use this count.
 */
[[nodiscard]] int characterCount(const QString &text);

/** text without the tabs and space separators (Unicode Zs) at both ends; line breaks stay. */
[[nodiscard]] QString trimmedSpacesAndTabs(const QString &text);

/**
 * value with exactly `decimals` digits after a full stop, as C's "%.<decimals>f" prints it: the exact binary value
 * rounded to nearest with ties to even (1.25 gives "1.2", 2.5 gives "2", 0.5 gives "0"), without grouping and
 * whatever the locale. Qt's own number formatting rounds those ties away from zero.
 */
[[nodiscard]] QString fixedDecimal(double value, int decimals);
