/*
 * Checks the texts, sums and scales behind the statistics page without opening a window. Several
 * slots come in pairs: the _data function fills a table, and Qt Test runs the slot of the same
 * name once per row. The free functions get plain values, with the time and the time zone passed
 * in, so their results do not hang on the machine's clock. The last test joins the parts: a store
 * in a temporary directory feeds a view model under a fake clock, and the figures must come out of
 * its cards and chart.
 */
#include "FakeClock.h"
#include "Pages/History/AnalyticsViewModel.h"
#include "Pages/History/RecordPresentation.h"
#include "Pages/History/Statistics.h"
#include "RecordSeeder.h"
#include "Stores/TranscribeRecordStore.h"
#include "TestEnv.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace Qt::StringLiterals;
namespace S = Statistics;
namespace RP = RecordPresentation;

using Figures = TranscribeRecordStore::Figures;

namespace {
// The zone of createdAt is lost here, as only milliseconds since the epoch are kept, so summarize
// has to be given the zone separately. periods() relies on the default of 10 characters.
Figures at(const QDateTime &createdAt, double seconds = 10, int characters = 10)
{
    return Figures{createdAt.toMSecsSinceEpoch(), seconds, characters};
}
}

class TestStatistics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The formatters run while the table is being built, so each row already holds the finished
    // text and formats() only compares two strings.
    void formats_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const QString &actual, const QString &expected) {
            QTest::newRow(name) << actual << expected;
        };
        row("0 s", S::formatDuration(0), u"0s"_s);
        row("59.4 s", S::formatDuration(59.4), u"59s"_s);
        // The unit is chosen before rounding: 59.6 is still below 60, so it stays in seconds and
        // rounds to 60s instead of becoming 1m 0s.
        row("59.6 s", S::formatDuration(59.6), u"60s"_s);
        row("60 s", S::formatDuration(60), u"1m 0s"_s);
        // From a minute up the seconds are cut, not rounded: 3599.9 is 59 minutes and 59.9
        // seconds, shown as 59s. Rounding would give a wrong-looking 59m 60s.
        row("3599.9 s", S::formatDuration(3599.9), u"59m 59s"_s);
        row("3600 s", S::formatDuration(3600), u"1h 0m"_s);
        // 90061 s is 25 h, 1 min and 1 s. Once hours are shown the seconds are dropped, and hours
        // do not roll over into days.
        row("25 h 61 s", S::formatDuration(25 * 3600 + 61), u"25h 1m"_s);
        row("100 h", S::formatDuration(100 * 3600), u"100h 0m"_s);
        row("-5 s", S::formatDuration(-5), u"-5s"_s);
        // Exact halves go to the even neighbour, as C's printf does.
        row("tie 0.5 s", S::formatDuration(0.5), u"0s"_s);
        row("tie 2.5 s", S::formatDuration(2.5), u"2s"_s);
        row("tie 3.5 s", S::formatDuration(3.5), u"4s"_s);
        // Time saved is the recorded duration times 1.5, so 100 s becomes 150 s, or 2m 30s.
        row("time saved 100 s", S::formatDuration(100 * 1.5), u"2m 30s"_s);
        row("time saved 30 s", S::formatDuration(30 * 1.5), u"45s"_s);
        row("time saved 50 s", S::formatDuration(50 * 1.5), u"1m 15s"_s);
        row("999", S::formatCount(999), u"999"_s);
        row("1000", S::formatCount(1000), u"1.0K"_s);
        row("1234", S::formatCount(1234), u"1.2K"_s);
        // The same rule as for 59.6 s: 999,999 is under a million, so it is divided by 1000 and
        // 999.999 rounds to 1000.0K.
        row("999,999", S::formatCount(999999), u"1000.0K"_s);
        row("1,000,000", S::formatCount(1000000), u"1.0M"_s);
        row("2,500,000", S::formatCount(2500000), u"2.5M"_s);
        // 1.25 has an exact binary form, so this is a true tie and goes to the even digit 2. The
        // next row, 1.75, goes up to 8 for the same reason.
        row("tie 1250", S::formatCount(1250), u"1.2K"_s);
        row("tie 1750", S::formatCount(1750), u"1.8K"_s);
        row("tie 11,250", S::formatCount(11250), u"11.2K"_s);
        row("tie 2,250,000", S::formatCount(2250000), u"2.2M"_s);
        // The record card and the detail sheet.
        row("card 0.4 s", RP::lengthText(0.4), u"0s"_s);
        row("card negative", RP::lengthText(-3), u"-3s"_s);
        row("card tie 0.5 s", RP::lengthText(0.5), u"0s"_s);
        row("card tie 2.5 s", RP::lengthText(2.5), u"2s"_s);
        row("sheet 59.94 s", RP::durationText(59.94), u"59.9 s"_s);
        // The sheet keeps one decimal below a minute, and here too the unit is picked before
        // rounding. From 60 s on the decimals are cut, so 125.9 s gives 2 min 5 s.
        row("sheet 59.96 s", RP::durationText(59.96), u"60.0 s"_s);
        row("sheet 60 s", RP::durationText(60), u"1 min 0 s"_s);
        row("sheet 125.9 s", RP::durationText(125.9), u"2 min 5 s"_s);
        row("sheet negative", RP::durationText(-2.5), u"-2.5 s"_s);
        row("sheet tie 0.25 s", RP::durationText(0.25), u"0.2 s"_s);
        row("sheet tie 0.75 s", RP::durationText(0.75), u"0.8 s"_s);
        row("speed 150/60", RP::speedText(150, 60), u"150 CPM"_s);
        row("speed 100/30", RP::speedText(100, 30), u"200 CPM"_s);
        row("speed zero duration", RP::speedText(100, 0), u"0 CPM"_s);
        // 3 characters in 8 s are 3 * 60 / 8 = 22.5 per minute, a tie that goes to the even 22.
        row("speed tie 22.5", RP::speedText(3, 8), u"22 CPM"_s);
        row("speed negative duration", RP::speedText(100, -4), u"0 CPM"_s);
        // Compact labels switch to thousands at 1000 and carry no decimals, so 2500 is the tie 2.5
        // and reads 2K, while 7500 reads 8K.
        row("tick 1000 compact", S::tickLabel(1000, true, {}), u"1K"_s);
        row("tick 750 compact", S::tickLabel(750, true, {}), u"750"_s);
        row("tick minutes", S::tickLabel(16, false, u"m"_s), u"16m"_s);
        row("tick tie 2500", S::tickLabel(2500, true, {}), u"2K"_s);
        row("tick tie 7500", S::tickLabel(7500, true, {}), u"8K"_s);
        row("tooltip 0.4 min", S::tooltipMinutes(0.4), u"0.4m"_s);
        row("tooltip 1.26 min", S::tooltipMinutes(1.26), u"1.3m"_s);
        // Zero gives an empty text, not "0.0m". QString compares null and empty as equal, so this
        // row does not tell the two apart.
        row("tooltip no minutes", S::tooltipMinutes(0), QString());
        row("tooltip 12 chars", S::tooltipCharacters(12), u"12"_s);
        row("tooltip 1234 chars", S::tooltipCharacters(1234), u"1.2K"_s);
        row("tooltip tie 0.25 min", S::tooltipMinutes(0.25), u"0.2m"_s);
        row("tooltip tie 1250 chars", S::tooltipCharacters(1250), u"1.2K"_s);
        row("tooltip no chars", S::tooltipCharacters(0), QString());
        row("fill %d", RP::fill(u"%d selected"_s, u"1"_s), u"1 selected"_s);
        // Only the placeholder of the pattern is replaced. The %@ inside the inserted text must
        // survive, or an error message containing one would be mangled.
        row("fill %@ once", RP::fill(u"Retranscribe failed: %@"_s, u"50%@"_s), u"Retranscribe failed: 50%@"_s);
    }
    void formats()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // The raw column is a QVariant so that it can hold three cases: invalid for no raw text, a
    // valid empty string for raw text that is empty, and real text.
    void recordValues_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QVariant>("raw");
        QTest::addColumn<int>("chars");
        QTest::addColumn<bool>("asrError");
        QTest::newRow("raw absent counts the text") << u"héllo"_s << QVariant() << 5 << false;
        QTest::newRow("raw counts, not the shown text") << u"translated"_s << QVariant(u"说话"_s) << 2 << false;
        // An empty raw text still wins over the shown one: the count is 0, not the length of the
        // notice.
        QTest::newRow("no speech") << u"[No speech detected]"_s << QVariant(u""_s) << 0 << false;
        // Three emoji joined by two zero-width joiners take 8 UTF-16 units in a QString but are
        // one character to a reader, so counting by size() would fail here.
        QTest::newRow("emoji family is one")
            << u"x"_s << QVariant(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s) << 1 << false;
        // The characters are a, CR LF, b, LF, CR and c. Only the order CR LF merges into one; LF
        // CR stays two, which makes 6.
        QTest::newRow("CR LF is one") << u"x"_s << QVariant(u"a\r\nb\n\rc"_s) << 6 << false;
        QTest::newRow("kana with a voicing mark") << u"x"_s << QVariant(u"\u304B\u3099\u4F1A"_s) << 2 << false;
        QTest::newRow("full-width punctuation") << u"x"_s << QVariant(u"\u4F60\u597D\uFF01"_s) << 3 << false;
        // The 21 is the length of the marker in the raw text; the shown notice has only 19
        // characters.
        QTest::newRow("service error") << u"[ASR service error]"_s << QVariant(RP::asrErrorMarker) << 21 << true;
    }
    void recordValues()
    {
        QFETCH(QString, content);
        QFETCH(QVariant, raw);
        QFETCH(int, chars);
        QFETCH(bool, asrError);
        // isValid() is false only for the default-built QVariant, so an empty raw text stays
        // present and is not turned into nullopt.
        const std::optional<QString> r = raw.isValid() ? std::optional<QString>(raw.toString()) : std::nullopt;
        QCOMPARE(RP::rawCharCount(content, r), chars);
        QCOMPARE(RP::isASRError(r), asrError);
    }

    // Each key goes to a mode and back. The match is case-sensitive, and an unknown or absent key
    // falls back to dictation.
    void modes()
    {
        QCOMPARE(RP::modeKey(RP::mode(u"translate"_s)), u"translate"_s);
        QCOMPARE(RP::modeKey(RP::mode(u"ask"_s)), u"ask"_s);
        QCOMPARE(RP::modeKey(RP::mode(u"Translate"_s)), u"dictation"_s);
        QCOMPARE(RP::modeKey(RP::mode(std::nullopt)), u"dictation"_s);
        QCOMPARE(QString::fromLatin1(RP::modeLabelKey(RP::Mode::Ask)), u"ASK"_s);
    }

    void cpm_data()
    {
        QTest::addColumn<qint64>("characters");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("cpm");
        QTest::newRow("150 over 60 s") << qint64(150) << 60.0 << qint64(150);
        // 10 * 60 / 7 is 85.7, and the average is cut to 85. speedText rounds instead.
        QTest::newRow("10 over 7 s truncates") << qint64(10) << 7.0 << qint64(85);
        QTest::newRow("zero duration") << qint64(10) << 0.0 << qint64(0);
        QTest::newRow("negative duration") << qint64(10) << -10.0 << qint64(0);
    }
    // Totals is filled by hand, so averageCPM() is tested apart from summarize().
    void cpm()
    {
        QFETCH(qint64, characters);
        QFETCH(double, seconds);
        QFETCH(qint64, cpm);
        S::Totals totals;
        totals.characters = characters;
        totals.durationSeconds = seconds;
        QCOMPARE(totals.averageCPM(), cpm);
    }

    // The three periods have different edges: today starts at local midnight, the week starts
    // seven days back at the same wall time, and the chart covers seven calendar days including
    // today.
    void periods_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<bool>("today");
        QTest::addColumn<bool>("week");
        QTest::addColumn<int>("chartDay"); // days ago, -1: outside the chart
        const QTimeZone sh("Asia/Shanghai");
        // Tuesday 2026-03-10 15:00.
        const QDateTime tue(QDate(2026, 3, 10), QTime(15, 0), sh);
        QTest::newRow("local midnight counts today")
            << "Asia/Shanghai"_ba << tue << QDateTime(QDate(2026, 3, 10), QTime(0, 0), sh) << true << true << 0;
        QTest::newRow("a second earlier is yesterday")
            << "Asia/Shanghai"_ba << tue << QDateTime(QDate(2026, 3, 9), QTime(23, 59, 59), sh) << false << true << 1;
        // The week includes its first instant, 3 March 15:00. The chart's oldest column is 4
        // March, so the same record has no column.
        QTest::newRow("week starts at the same time")
            << "Asia/Shanghai"_ba << tue << QDateTime(QDate(2026, 3, 3), QTime(15, 0), sh) << false << true << -1;
        QTest::newRow("a second before the week")
            << "Asia/Shanghai"_ba << tue << QDateTime(QDate(2026, 3, 3), QTime(14, 59, 59), sh) << false << false << -1;
        QTest::newRow("six days ago is the first column")
            << "Asia/Shanghai"_ba << tue << QDateTime(QDate(2026, 3, 4), QTime(0, 0), sh) << false << true << 6;
        // There is no cut at now: a record an hour ahead, still on 10 March, counts for today and
        // the week.
        QTest::newRow("future records count") << "Asia/Shanghai"_ba << tue << tue.addSecs(3600) << true << true << 0;
        // New York springs forward on 2026-03-08: that day has 23 hours, and a week back is still 15:00 wall time.
        const QTimeZone ny("America/New_York");
        const QDateTime nyNow(QDate(2026, 3, 10), QTime(15, 0), ny);
        QTest::newRow("DST: week by wall clock")
            << "America/New_York"_ba << nyNow << QDateTime(QDate(2026, 3, 3), QTime(15, 0), ny) << false << true << -1;
        // 3 March 15:00 to 10 March 15:00 is only 167 hours here because of the lost hour. One
        // second more falls before the week, though a fixed span of 168 hours would still take it
        // in.
        QTest::newRow("DST: 167 h is outside")
            << "America/New_York"_ba << nyNow << nyNow.addSecs(-167 * 3600 - 1) << false << false << -1;
        // This record is 39.5 hours old, which divided by 24 would give one day ago. The column
        // has to come from the calendar date, which is two days back.
        QTest::newRow("DST day, late") << "America/New_York"_ba << nyNow
                                       << QDateTime(QDate(2026, 3, 8), QTime(23, 30), ny) << false << true << 2;
        QTest::newRow("DST day, early") << "America/New_York"_ba << nyNow
                                        << QDateTime(QDate(2026, 3, 8), QTime(0, 30), ny) << false << true << 2;
    }
    void periods()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, createdAt);
        QFETCH(bool, today);
        QFETCH(bool, week);
        QFETCH(int, chartDay);
        // A single record goes in, so each period's count is either 0 or 1, and the all-time count
        // must be 1 wherever the record lies.
        const S::Summary s = S::summarize({at(createdAt)}, now, QTimeZone(zone));
        QCOMPARE(s.today.records, today ? 1 : 0);
        QCOMPARE(s.week.records, week ? 1 : 0);
        QCOMPARE(s.total.records, 1);
        // Exactly the expected column holds the 10 characters and the others hold 0. With chartDay
        // -1 no column matches, so all seven must be empty.
        for (const S::Day &day : s.days)
            QCOMPARE(day.characters, day.daysAgo == chartDay ? 10 : 0);
    }

    void totalsAndNegativeSpans()
    {
        const QTimeZone zone("Asia/Shanghai");
        const QDateTime now(QDate(2026, 3, 10), QTime(15, 0), zone);
        // Oldest first: the all-time period holds every record.
        const S::Summary s = S::summarize({at(now.addDays(-400), 100, 1000), at(now.addSecs(-60), -10, 5)}, now, zone);
        QCOMPARE(s.total.records, 2);
        // A negative span is summed as it is: 100 - 10 = 90. Today holds only the second record
        // and so stays at -10.
        QCOMPARE(s.total.durationSeconds, 90.0);
        QCOMPARE(s.total.characters, qint64(1005));
        QCOMPARE(s.today.durationSeconds, -10.0);
        QCOMPARE(S::formatDuration(s.today.durationSeconds), u"-10s"_s);
        QCOMPARE(S::formatDuration(s.today.durationSeconds * 1.5), u"-15s"_s);
        QCOMPARE(s.today.averageCPM(), qint64(0));
        const S::Summary empty = S::summarize({}, now, zone);
        QCOMPARE(empty.recordCount, 0);
        QCOMPARE(empty.total.averageCPM(), qint64(0));
        // With no records the days are still filled in, running from six days ago at the front to
        // today at the back.
        QCOMPARE(empty.days.back().daysAgo, 0);
        QCOMPARE(empty.days.front().daysAgo, 6);
    }

    // The step is a quarter of the maximum, rounded up to a whole number, and the top is four
    // steps: 4321 / 4 = 1080.25 becomes 1081, so the top is 4324. The top is thus at least the
    // maximum.
    void scales_data()
    {
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QList<qint64>>("ticks");
        QTest::newRow("nothing: 4..0") << qint64(1) << QList<qint64>{4, 3, 2, 1, 0};
        QTest::newRow("12.3 min rounds up to 13") << qint64(13) << QList<qint64>{16, 12, 8, 4, 0};
        QTest::newRow("999 chars") << qint64(999) << QList<qint64>{1000, 750, 500, 250, 0};
        QTest::newRow("4321 chars") << qint64(4321) << QList<qint64>{4324, 3243, 2162, 1081, 0};
    }
    void scales()
    {
        QFETCH(qint64, maximum);
        QFETCH(QList<qint64>, ticks);
        QCOMPARE(S::axisTicks(maximum), ticks);
    }

    void bars()
    {
        QCOMPARE(S::barHeight(12.3, 12.3), 200.0);
        QCOMPARE(S::barHeight(6.15, 12.3), 100.0);
        // 0.01 of 10 would be 0.2 high on the 200 scale; the height is lifted to 4 so that the bar
        // stays visible.
        QCOMPARE(S::barHeight(0.01, 10), 4.0);
        QCOMPARE(S::barHeight(0, 1), 4.0);
        std::array<S::Day, 7> days{};
        // An empty week gives a maximum of 1, not 0, so that bar heights can be divided by it.
        QCOMPARE(S::minutesMaximum(days), 1.0);
        QCOMPARE(S::charactersMaximum(days), qint64(1));
        QCOMPARE(S::tickLabel(S::axisTicks(4321).first(), true, {}), u"4K"_s);
    }

    void viewModelFollowsTheStoreAndThePeriod()
    {
        TestEnv env;
        QTemporaryDir dir;
        TranscribeRecordStore store(dir.filePath(u"TranscribeRecords.store"_s));
        const QTimeZone zone("Asia/Shanghai");
        const QDateTime now(QDate(2026, 3, 10), QTime(15, 0), zone);
        FakeClock clock(now.toUTC());
        // Installed before the view model is built, so that "today" is 10 March 2026 from its
        // first figures on.
        Clock::install(&clock);
        RecordSeeder::add(store, {u"old"_s, now.addDays(-3), u"abcd"_s, std::nullopt, std::nullopt, 60, {}});
        AnalyticsViewModel vm(&store);
        vm.setTimeZone(zone);
        QCOMPARE(vm.statCards().at(4).toMap().value(u"value"_s).toString(), u"0"_s);
        // hasRecords() looks at the whole store: it is true although today's count is 0.
        QVERIFY(vm.hasRecords());
        vm.setPeriod(u"week"_s);
        QCOMPARE(vm.statCards().at(0).toMap().value(u"value"_s).toString(), u"1m 0s"_s);
        QCOMPARE(vm.statCards().at(1).toMap().value(u"value"_s).toString(), u"4"_s);
        // 4 characters in 60 s are 4 per minute. The cards read so far are duration (0),
        // characters (1), speed (3) and record count (4); card 2 is the time saved.
        QCOMPARE(vm.statCards().at(3).toMap().value(u"value"_s).toString(), u"4"_s);
        // An unknown key is ignored and the period stays as it was.
        vm.setPeriod(u"bogus"_s);
        QCOMPARE(vm.period(), u"week"_s);

        vm.setPeriod(u"today"_s);
        RecordSeeder::add(store, {u"new"_s, now.addSecs(-10), u"会议记录"_s, std::nullopt, std::nullopt, 30, {}});
        // Read without waiting, so the view model has to take up a store change before add()
        // returns or when it is asked.
        QCOMPARE(vm.statCards().at(4).toMap().value(u"value"_s).toString(), u"1"_s);
        QCOMPARE(vm.statCards().at(2).toMap().value(u"value"_s).toString(), u"45s"_s);
        store.record(u"new"_s)->setTranscribeContent(u"ab"_s); // a retranscription changes the figures
        QCOMPARE(vm.statCards().at(1).toMap().value(u"value"_s).toString(), u"2"_s);
        const QVariantList days = vm.chartDays();
        QCOMPARE(days.size(), 7);
        QCOMPARE(days.last().toMap().value(u"label"_s).toString(), u"Today"_s);
        QCOMPARE(days.last().toMap().value(u"minutesText"_s).toString(), u"0.5m"_s);
        // Index 3 of the seven days is three days ago. Its 4 characters are the week's maximum, as
        // today's record is down to 2, so the bar has the full 200.
        QCOMPARE(days.at(3).toMap().value(u"charactersHeight"_s).toDouble(), 200.0);
        QCOMPARE(vm.charactersTicks(), (QStringList{u"4"_s, u"3"_s, u"2"_s, u"1"_s, u"0"_s}));
        QCOMPARE(vm.minutesTicks(), (QStringList{u"4m"_s, u"3m"_s, u"2m"_s, u"1m"_s, u"0m"_s}));
        // The clock lives on this stack frame and must not stay installed after it is gone.
        Clock::install(nullptr);
    }
};

// The guiless main creates only a core application, which is enough because nothing here draws.
// The .moc include below is needed as the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
