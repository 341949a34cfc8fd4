#pragma once

#include <QString>

/**
 * Length of text in user-perceived characters (grapheme clusters): an accented letter written with a combining mark,
 * or an emoji of several code points, counts once. Limits shown to the user and "a single character" use this count.
 */
[[nodiscard]] int characterCount(const QString &text);

/** text without the tabs and space separators (Unicode Zs) at both ends; line breaks stay. */
[[nodiscard]] QString trimmedSpacesAndTabs(const QString &text);
