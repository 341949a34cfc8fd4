/*
 * Rewrites Chinese numerals in a text as Arabic digits by running regular-expression passes one
 * after another. Each pass hands its pattern and a small transform to replaceMatches(), which
 * rebuilds the text and keeps a match whenever the transform gives no answer. The transforms rest
 * on a layered integer parser that splits a run at 亿, then at 万, then reads the rest digit by
 * unit. A parser reports an unreadable run as nullopt, and that is how such a run stays as spoken.
 * No state is carried from one call to the next, but the order of the passes matters.
 */
#include "ChineseITN.h"

#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// max is inclusive; the lower bound of 1 is shared by all rows and sits in convertUnitNumbers().
struct UnitRow {
    const char16_t *unit;
    qint64 max;
};

// Order matters: 分钟 must be converted before 分.
constexpr std::array<UnitRow, 8> s_unitTable{{
    {u"月", 12},
    {u"日", 31},
    {u"号", 31},
    {u"点", 24},
    {u"时", 24},
    {u"分钟", 60},
    {u"分", 60},
    {u"秒", 60},
}};

std::optional<int> unitValue(QChar c)
{
    switch (c.unicode()) {
    case u'十':
        return 10;
    case u'百':
        return 100;
    case u'千':
        return 1000;
    default:
        return std::nullopt;
    }
}

// Zero is left out because both callers handle it themselves. 两 counts as 2 here, so 两百 parses as
// 200.
std::optional<int> digitOneToNine(QChar c)
{
    switch (c.unicode()) {
    case u'一':
        return 1;
    case u'二':
    case u'两':
        return 2;
    case u'三':
        return 3;
    case u'四':
        return 4;
    case u'五':
        return 5;
    case u'六':
        return 6;
    case u'七':
        return 7;
    case u'八':
        return 8;
    case u'九':
        return 9;
    default:
        return std::nullopt;
    }
}

// Computes a * b + c and returns false on overflow, in which case out must not be used. c is taken
// by value, so a caller may pass the same variable as c and out, as the running total does.
bool checkedMulAdd(qint64 a, qint64 b, qint64 c, qint64 &out)
{
    qint64 product = 0;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

// Reads left to right, holding the last digit in pending until a unit multiplies it into total.
// For 三百二十五, 3 * 100 gives 300, 2 * 10 makes it 320, and the final 5 is still pending and is added
// at the end, giving 325. Empty input, 万, 亿 and ASCII digits give nullopt.
std::optional<qint64> parseBelowTenThousand(QStringView s)
{
    if (s.isEmpty())
        return std::nullopt;
    qint64 total = 0;
    qsizetype i = 0;
    if (s.front() == u'十') {
        if (s.size() == 1)
            return 10;
        total = 10;
        i = 1;
    }
    qint64 pending = 0;
    bool afterUnit = true;
    bool zeroOrUnitLast = false;
    for (; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'零' || c == u'〇') {
            pending = 0;
            zeroOrUnitLast = true;
            afterUnit = false;
        } else if (const auto digit = digitOneToNine(c)) {
            if (!afterUnit && pending != 0)
                return std::nullopt; // two non-zero digits in a row
            pending = *digit;
            afterUnit = false;
            zeroOrUnitLast = false;
        } else if (const auto unit = unitValue(c)) {
            // A unit with no digit before it counts once.
            if (!checkedMulAdd(afterUnit ? 1 : pending, *unit, total, total))
                return std::nullopt;
            pending = 0;
            afterUnit = true;
            zeroOrUnitLast = true;
        } else {
            return std::nullopt;
        }
    }
    if (afterUnit || zeroOrUnitLast)
        return total;
    return total + pending;
}

// Splits at the last 万: 三万五千 gives high 3 and low 5000, so 35000. With nothing before it, 万 counts
// once, as 10000. An earlier 万 ends up in the part before the split, where parseBelowTenThousand()
// rejects it, so 一万万 has no value.
std::optional<qint64> parseBelowHundredMillion(QStringView s)
{
    const qsizetype wan = s.lastIndexOf(u'万');
    if (wan < 0)
        return parseBelowTenThousand(s);
    const QStringView before = s.left(wan);
    const QStringView after = s.mid(wan + 1);
    qint64 high = 1;
    if (!before.isEmpty()) {
        const auto parsed = parseBelowTenThousand(before);
        if (!parsed)
            return std::nullopt;
        high = *parsed;
    }
    const qint64 low = after.isEmpty() ? 0 : parseBelowTenThousand(after).value_or(0);
    qint64 value = 0;
    if (!checkedMulAdd(high, 10000, low, value))
        return std::nullopt;
    return value;
}

QString formatPercentValue(double value)
{
    // Large enough for the longest fixed form of a finite double, a sign and 309 digits.
    char buffer[400];
    std::to_chars_result result;
    // The upper bound is exclusive because 2^63 is itself a double but does not fit qint64, and
    // converting it would be undefined; -2^63 does fit. Whole values take this path so that 50.0
    // prints as 50.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (std::trunc(value) == value && value < twoTo63 && value >= -twoTo63)
        result = std::to_chars(buffer, buffer + sizeof buffer, qint64(value));
    else if (std::trunc(value) == value)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed); // too large for int64
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value); // shortest form that reads back the same
    if (result.ec != std::errc())
        return {};
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// The pattern keeps out forms that from_chars would accept, such as "1e5" and "inf". It also
// limits the text to ASCII, so toLatin1() loses nothing. The sign is removed first because
// from_chars does not take a leading plus.
std::optional<double> parsePlainDecimal(const QString &text)
{
    static const QRegularExpression plain(u"^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"_s);
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    QByteArray latin = text.toLatin1();
    const bool negative = latin.startsWith('-');
    if (latin.startsWith('+') || negative)
        latin.remove(0, 1);
    double value = 0;
    const auto result = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // Checking that all input was consumed also rejects a trailing newline, which $ in the pattern
    // lets through.
    if (result.ec != std::errc() || result.ptr != latin.constData() + latin.size())
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

QString ChineseITN::percentPattern()
{
    return u"百分之([零一二三四五六七八九十百千万两点.\\d]+)"_s;
}

QString ChineseITN::yearsPattern()
{
    return u"([零〇一二三四五六七八九]{4})年"_s;
}

// Asks for at least two characters, so a lone 十 or 万 inside ordinary words is not touched.
QString ChineseITN::numbersPattern()
{
    return u"([零一二三四五六七八九十百千万亿两][零一二三四五六七八九十百千万亿两]+)"_s;
}

std::optional<int> ChineseITN::digitForNumeral(QChar c)
{
    switch (c.unicode()) {
    case u'零':
    case u'〇':
    case u'0':
        return 0;
    case u'1':
        return 1;
    case u'2':
        return 2;
    case u'3':
        return 3;
    case u'4':
        return 4;
    case u'5':
        return 5;
    case u'6':
        return 6;
    case u'7':
        return 7;
    case u'8':
        return 8;
    case u'9':
        return 9;
    // Needs its own case, since digitOneToNine() in the default branch would read it as 2.
    case u'两':
        return std::nullopt;
    default:
        return digitOneToNine(c);
    }
}

// Works like the 万 split, one level up: 两亿三千万 gives high 2 and low 30000000, so 230000000. The
// recursion goes one level deep at most, because nothing after the last 亿 can hold another.
std::optional<qint64> ChineseITN::parseInteger(QStringView s)
{
    const qsizetype yi = s.lastIndexOf(u'亿');
    if (yi < 0)
        return parseBelowHundredMillion(s);
    const QStringView before = s.left(yi);
    const QStringView after = s.mid(yi + 1);
    qint64 high = 1;
    if (!before.isEmpty()) {
        const auto parsed = parseBelowHundredMillion(before);
        if (!parsed)
            return std::nullopt;
        high = *parsed;
    }
    const qint64 low = after.isEmpty() ? 0 : parseInteger(after).value_or(0);
    qint64 value = 0;
    if (!checkedMulAdd(high, 100000000, low, value))
        return std::nullopt;
    return value;
}

// Tries ASCII decimals first, then Chinese numerals around 点: 五十点五 gives 50 and the digits "5", so
// 50.5. A text that starts with 点 has no value, while one that ends with it is just the integer.
std::optional<double> ChineseITN::parseDecimal(const QString &text)
{
    if (const auto plain = parsePlainDecimal(text))
        return plain;
    const qsizetype point = text.indexOf(u'点');
    if (point < 0) {
        if (text.isEmpty())
            return std::nullopt;
        const auto integer = parseInteger(text);
        if (!integer)
            return std::nullopt;
        return double(*integer);
    }
    const QStringView before = QStringView(text).left(point);
    if (before.isEmpty())
        return std::nullopt;
    const auto integer = parseInteger(before);
    if (!integer)
        return std::nullopt;
    // The fraction is gathered as text so that leading zeros keep their place: 三点零五 yields "05"
    // and thus 0.05. Characters that are not digits are skipped.
    QString digits;
    for (const QChar c : QStringView(text).mid(point + 1)) {
        if (const auto digit = digitForNumeral(c))
            digits.append(QChar(u'0' + *digit));
    }
    if (digits.isEmpty())
        return double(*integer);
    const auto fraction = parsePlainDecimal(u"0."_s + digits);
    return double(*integer) + fraction.value_or(0.0);
}

QString ChineseITN::replaceMatches(const QString &pattern, const QString &text, const Transform &transform)
{
    // Unicode properties give "\d" the meaning it has in ICU (any decimal digit, not only ASCII).
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid())
        return text;
    QString output;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QStringList captures;
        for (int group = 1; group <= expression.captureCount(); ++group) {
            // A group that took no part has start -1 and is left out, so later captures move down
            // and an index in the list need not equal the group number.
            if (match.capturedStart(group) >= 0)
                captures.append(match.captured(group));
        }
        // Guarantees at least one entry, which is why the transforms can call first() without a
        // check.
        if (captures.isEmpty())
            captures.append(match.captured(0));
        output += QStringView(text).mid(copied, match.capturedStart(0) - copied);
        const std::optional<QString> replacement = transform(captures);
        // An empty string is a real replacement and deletes the match; only nullopt keeps it.
        output += replacement ? *replacement : match.captured(0);
        copied = match.capturedEnd(0);
    }
    output += QStringView(text).mid(copied);
    return output;
}

QString ChineseITN::convertPercent(const QString &pattern, const QString &text)
{
    return replaceMatches(pattern, text, [](const QStringList &captures) -> std::optional<QString> {
        const auto value = parseDecimal(captures.first());
        if (!value)
            return std::nullopt;
        const QString formatted = formatPercentValue(*value);
        // Empty means the number could not be formatted; keeping the match avoids a bare percent
        // sign.
        if (formatted.isEmpty())
            return std::nullopt;
        return formatted + u'%';
    });
}

QString ChineseITN::convertYears(const QString &pattern, const QString &text)
{
    return replaceMatches(pattern, text, [](const QStringList &captures) -> std::optional<QString> {
        const QString &run = captures.first();
        QList<int> digits;
        for (const QChar c : run) {
            if (const auto digit = digitForNumeral(c))
                digits.append(*digit);
        }
        // yearsPattern() always supplies four digits, but the pattern is a parameter and another
        // one might not; the indexing below relies on this check.
        if (digits.size() < 4)
            return std::nullopt;
        const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
        return QString::number(year) + u'年';
    });
}

QString ChineseITN::convertUnitNumbers(const QString &text)
{
    QString result = text;
    for (const UnitRow &row : s_unitTable) {
        const QString unit = QString::fromUtf16(row.unit);
        const QString pattern = u"([零一二三四五六七八九十两]+)"_s + QRegularExpression::escape(unit);
        const qint64 max = row.max;
        result = replaceMatches(pattern, result, [unit, max](const QStringList &captures) -> std::optional<QString> {
            const auto value = parseInteger(captures.first());
            // A value out of range is left for the later number pass, which ignores the limits:
            // 八十分 fails the maximum of 60 here, yet normalize() still ends with 80分.
            if (!value || *value < 1 || *value > max)
                return std::nullopt;
            return QString::number(*value) + unit;
        });
    }
    return result;
}

QString ChineseITN::convertNumbers(const QString &pattern, const QString &text)
{
    return replaceMatches(pattern, text, [](const QStringList &captures) -> std::optional<QString> {
        const QString &run = captures.first();
        static const QRegularExpression unitCharacter(u"[十百千万亿]"_s);
        if (!run.contains(unitCharacter))
            return std::nullopt; // a run of bare digits ("一二三") stays as spoken
        const auto value = parseInteger(run);
        if (!value)
            return std::nullopt;
        return QString::number(*value);
    });
}

// Percentages go first because the unit pass would otherwise take 点 as the hour: 百分之三点五 must
// become 3.5% before 三点 can turn into 3点. The general pass goes last and picks up what the
// narrower ones left.
QString ChineseITN::normalize(const QString &text)
{
    QString result = convertPercent(percentPattern(), text);
    result = convertYears(yearsPattern(), result);
    result = convertUnitNumbers(result);
    return convertNumbers(numbersPattern(), result);
}
