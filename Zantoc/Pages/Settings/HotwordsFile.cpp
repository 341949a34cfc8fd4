/*
 * Turns CSV text into hotwords and hotwords into CSV text, the two directions mirroring each
 * other. An import decodes the bytes, cuts them into trimmed lines, parses the first field of each
 * and then strips the protecting apostrophe; an export replaces line breaks, adds that apostrophe
 * and then quotes. No state is kept between calls. A change to the protection or the quoting on
 * one side needs its match on the other.
 */
#include "Pages/Settings/HotwordsFile.h"

#include "Core/TextRules.h"
#include "Stores/HotwordsStore.h"

#include <QDate>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace HotwordsFile {

namespace {

bool isLineBreak(QChar c)
{
    // CharacterSet.newlines: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
    const char16_t u = c.unicode();
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool startsFormula(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@';
}

QString unprotect(const QString &field)
{
    // Strips one apostrophe only where exportField() would have added it: '=1 becomes =1 and ''a
    // becomes 'a, while 'abc keeps its apostrophe.
    if (field.size() >= 2 && field.at(0) == u'\'' && (startsFormula(field.at(1)) || field.at(1) == u'\''))
        return field.mid(1);
    return field;
}

QString parseField(const QString &line)
{
    const QString trimmed = trimmedSpacesAndTabs(line);
    if (trimmed.isEmpty())
        return {};
    if (trimmed.startsWith(u'"')) {
        QString field;
        qsizetype i = 1;
        while (i < trimmed.size()) {
            const QChar c = trimmed.at(i);
            if (c == u'"') {
                // A doubled quote stands for one and moves on by two; a single one ends the field,
                // so "a""b",c gives a"b and the rest is ignored.
                if (i + 1 < trimmed.size() && trimmed.at(i + 1) == u'"') {
                    field += u'"';
                    i += 2;
                    continue;
                }
                break;
            }
            field += c;
            ++i;
        }
        return field;
    }
    const qsizetype comma = trimmed.indexOf(u',');
    if (comma >= 0)
        return trimmedSpacesAndTabs(trimmed.left(comma));
    return HotwordsStore::normalize(trimmed);
}

}

QStringList importLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        const QString line = trimmedSpacesAndTabs(text.mid(start, end - start));
        // The gap between the CR and LF of one line end is an empty line and is dropped here.
        if (!line.isEmpty())
            lines.append(line);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            take(i);
            start = i + 1;
        }
    }
    // The last line may have no break after it.
    take(text.size());
    return lines;
}

QString firstField(const QString &line)
{
    return unprotect(parseField(line));
}

ImportParse parseImport(const QByteArray &bytes)
{
    ImportParse result;
    // Stateless makes a sequence cut off at the end of the bytes an error instead of input kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return result;
    result.readable = true;
    const QStringList lines = importLines(text);
    result.hasLines = !lines.isEmpty();
    for (const QString &line : lines) {
        const QString field = firstField(line);
        if (!field.isEmpty())
            result.values.append(field);
    }
    return result;
}

QString exportField(const QString &text)
{
    QString field;
    field.reserve(text.size() + 2);
    for (const QChar c : text)
        field += isLineBreak(c) ? QChar(u' ') : c;
    // Has to run before the quoting, so that the apostrophe lands inside the quotes: =a,b becomes
    // "'=a,b", which parseField() and unprotect() undo in that order.
    if (!field.isEmpty() && (startsFormula(field.at(0)) || field.at(0) == u'\''))
        field.prepend(u'\'');
    const bool needsQuotes = field.contains(u',') || field.contains(u'"')
        || (!field.isEmpty() && (isSpaceOrTab(field.front()) || isSpaceOrTab(field.back())));
    if (!needsQuotes)
        return field;
    field.replace(u"\""_s, u"\"\""_s);
    return u'"' + field + u'"';
}

QByteArray exportContent(const QStringList &texts)
{
    QStringList lines;
    lines.reserve(texts.size());
    for (const QString &text : texts)
        lines.append(exportField(text));
    return lines.join(u'\n').toUtf8();
}

QString suggestedFileName()
{
    return u"hotwords_"_s + QDate::currentDate().toString(u"yyyy-MM-dd"_s) + u".csv"_s;
}

QString escapedForLog(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            out += u"\\u"_s + QString::number(u, 16).rightJustified(4, u'0');
        else
            out += c;
    }
    return out;
}

}
