#include "Core/TextSearch.h"

#include <algorithm>

namespace {

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char32_t codePointAt(const QString &text, qsizetype at)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

} // namespace

TextSearch::TextSearch(const QString &needle)
    : m_folded(fold(needle))
    , m_matcher(m_folded, Qt::CaseSensitive)
{
}

QString TextSearch::fold(const QString &text)
{
    if (isAscii(text))
        return text.toLower();
    // Qt's case folding maps one unit to one unit ("ß" stays), its upper-casing expands ("ß" to "SS", "ﬁ" to "FI"):
    // folding the upper-cased text gives the full folding. The first folding brings capitals that upper-case to
    // themselves ("ẞ") to the small letter that expands. Composing before and after makes canonically equivalent
    // texts come out identical, and leaves accented letters whole so that a match can be told from half a letter.
    return text.normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .toUpper()
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

bool TextSearch::matches(const QString &text) const
{
    return isEmpty() || matchesFolded(fold(text));
}

bool TextSearch::matchesFolded(const QString &foldedText) const
{
    if (isEmpty())
        return true;
    for (qsizetype at = m_matcher.indexIn(foldedText); at >= 0; at = m_matcher.indexIn(foldedText, at + 1)) {
        const qsizetype end = at + m_folded.size();
        // A combining mark after the match belongs to its last letter, which is then a different letter.
        if (end >= foldedText.size() || !QChar::isMark(codePointAt(foldedText, end)))
            return true;
    }
    return false;
}
