#include "Core/TextRules.h"

#include <QTextBoundaryFinder>

#include <charconv>

namespace {
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}
}

namespace {
// Code units that are a whole grapheme cluster on their own whatever stands beside them (no extending, joining,
// prepending or Hangul-forming characters): ASCII, CJK ideographs, kana and CJK and full-width punctuation.
bool standsAlone(char16_t c)
{
    return c < 0x80 || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x3098)
        || (c >= 0x309B && c <= 0x30FF) || (c >= 0xFF01 && c <= 0xFF60);
}
}

int characterCount(const QString &text)
{
    // Most dictated text needs no boundary analysis: only CR LF joins among these.
    bool simple = true;
    int pairs = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!standsAlone(c)) {
            simple = false;
            break;
        }
        if (c == u'\n' && i > 0 && text.at(i - 1) == u'\r')
            ++pairs;
    }
    if (simple)
        return int(text.size()) - pairs;

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString fixedDecimal(double value, int decimals)
{
    // Room for the largest double written out in full (309 digits) with its sign and decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};
    return QString::fromLatin1(buffer, qsizetype(result.ptr - buffer));
}
