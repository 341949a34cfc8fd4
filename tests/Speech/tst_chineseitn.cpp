/*
 * Pins down how spoken Chinese numerals are rewritten as digits, comparing whole output strings
 * row by row. The rows are grouped as percentages, years, units and plain numbers, and text that
 * an earlier rule turns down can still be changed by the numbers rule. The last two tests call the
 * integer parser and the regular-expression helper directly, for overflow, a broken pattern and
 * the captures handed over.
 */
#include "Speech/ChineseITN.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestChineseITN : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // Percentages
        QTest::newRow("percent whole") << u"百分之五十"_s << u"50%"_s;
        QTest::newRow("percent decimal") << u"百分之三点五"_s << u"3.5%"_s;
        QTest::newRow("percent two decimals") << u"百分之十二点二五"_s << u"12.25%"_s;
        QTest::newRow("percent ascii") << u"百分之12.5"_s << u"12.5%"_s;
        QTest::newRow("percent trailing point") << u"百分之五点"_s << u"5%"_s;
        QTest::newRow("percent ascii before point") << u"百分之3点5"_s << u"百分之3点5"_s;
        // 10^19 is above the signed 64-bit maximum of about 9.22 × 10^18, yet the digits come out
        // unchanged.
        QTest::newRow("percent huge ascii") << u"百分之10000000000000000000"_s << u"10000000000000000000%"_s;
        // "\d" is any decimal digit: the full-width digit joins the run, which then does not parse as a percentage.
        QTest::newRow("percent full-width digit joins the run") << u"百分之五十１"_s << u"百分之50１"_s;
        QTest::newRow("percent in sentence") << u"涨了百分之二十。"_s << u"涨了20%。"_s;

        // Years
        QTest::newRow("year") << u"二〇二五年"_s << u"2025年"_s;
        // The year is written as a value, 0012 becoming 12, without padding.
        QTest::newRow("year leading zeros") << u"零零一二年"_s << u"12年"_s;

        // Units
        QTest::newRow("date") << u"十二月三十一日"_s << u"12月31日"_s;
        QTest::newRow("hour") << u"十三点"_s << u"13点"_s;
        QTest::newRow("zero hour stays") << u"零点"_s << u"零点"_s;
        QTest::newRow("month out of range, then numbers pass") << u"十三月"_s << u"13月"_s;
        QTest::newRow("hour out of range, then numbers pass") << u"二十五点"_s << u"25点"_s;
        // Without 百分之 in front, 点 is read as the hour mark, and the 五 left over is a bare digit,
        // which stays.
        QTest::newRow("point is the hour unit") << u"三点五"_s << u"3点五"_s;
        QTest::newRow("ten minutes") << u"十分"_s << u"10分"_s;
        QTest::newRow("minutes before minute") << u"二十分钟"_s << u"20分钟"_s;
        QTest::newRow("one o'clock") << u"一点"_s << u"1点"_s;
        QTest::newRow("day number") << u"五号"_s << u"5号"_s;

        // Numbers
        QTest::newRow("wan yi") << u"万一"_s << u"10001"_s;
        // A digit after a unit counts as ones: 1 × 10000 + 2. In the row above, 万 with no digit
        // before it counts as one.
        QTest::newRow("yi wan er") << u"一万二"_s << u"10002"_s;
        QTest::newRow("liang bai wu") << u"两百五"_s << u"205"_s;
        // The zero replaces the 5 that was waiting for a unit, leaving 1 × 100.
        QTest::newRow("zero drops pending digit") << u"一百五零"_s << u"100"_s;
        QTest::newRow("single ten stays") << u"十"_s << u"十"_s;
        QTest::newRow("fifteen") << u"十五"_s << u"15"_s;
        QTest::newRow("ordinal") << u"第十一"_s << u"第11"_s;
        QTest::newRow("with zero") << u"一千零二十"_s << u"1020"_s;
        QTest::newRow("two thousand five") << u"两千零五"_s << u"2005"_s;
        QTest::newRow("bare digits stay") << u"一二三"_s << u"一二三"_s;
        QTest::newRow("hundred million") << u"三亿五千万"_s << u"350000000"_s;
        // The tail 三五 has no unit and does not parse, so it adds 0 to 1 × 100000000.
        QTest::newRow("unparsable tail counts zero") << u"一亿三五"_s << u"100000000"_s;

        // Unchanged
        QTest::newRow("no numerals") << u"你好，世界 hello"_s << u"你好，世界 hello"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ChineseITN::normalize(input), expected);
    }

    // A run whose value does not fit 64 bits is left as spoken instead of wrapping around.
    void overflowKeepsText()
    {
        // 2000 × 9000 is 18,000,000; times 10,000 and 100,000,000 that makes 1.8 × 10^19, past the
        // signed 64-bit maximum.
        const QString run = u"九千"_s.repeated(2000) + u"万亿"_s;
        QCOMPARE(ChineseITN::parseInteger(run), std::nullopt);
        QCOMPARE(ChineseITN::normalize(run), run);
        QCOMPARE(ChineseITN::parseInteger(u"九百亿亿"_s), std::nullopt);
    }

    void replaceMatchesRules()
    {
        // A pattern that does not compile leaves the text alone.
        QCOMPARE(ChineseITN::replaceMatches(u"([a"_s, u"abc"_s, [](const QStringList &) { return u"x"_s; }), u"abc"_s);
        // Without groups the transform gets the whole match; only groups that took part are passed.
        QStringList seen;
        const QString out = ChineseITN::replaceMatches(u"b(x)?"_s, u"abxb"_s, [&](const QStringList &captures) {
            seen += captures.join(u'|');
            return std::optional<QString>(u"_"_s);
        });
        QCOMPARE(out, u"a__"_s);
        // The first match, bx, passes its group x; in the second, b, no group took part, so it
        // passes itself.
        QCOMPARE(seen, (QStringList{u"x"_s, u"b"_s}));
    }
};

QTEST_APPLESS_MAIN(TestChineseITN)
#include "tst_chineseitn.moc"
