// History store figures: insert 10,000 records one by one, list the newest 500, search all 10,000 for a substring.
// Usage: bench_recordstore [--smoke] [records]

#include "BenchSmoke.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Sorts its own copy and needs at least one value. For an even number of values it returns the
// upper of the middle two; the callers' 3 or 21 runs have a true middle, index 1 or 10.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The text depends only on i, so every run of the benchmark stores the same texts.
QString sampleText(int i)
{
    static const QStringList words = {u"meeting"_s,  u"notes"_s,   u"会议"_s,     u"记录"_s,
                                      u"tomorrow"_s, u"project"_s, u"deadline"_s, u"预算"_s,
                                      u"review"_s,   u"design"_s,  u"客户"_s,     u"schedule"_s};
    QString text;
    // Stepping by 3 through 12 words reaches just four of them, each six times: i = 0 repeats
    // indexes 0, 3, 6 and 9, while i = 1 starts at 7 and gets another set.
    for (int w = 0; w < 24; ++w)
        text += words.at((i * 7 + w * 3) % words.size()) + u' ';
    if (i % 100 == 0)
        text += u"Zanzibar"_s; // about 1 % of the records match the search
    return text;
}

}

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeArgument(argc, argv);
    QCoreApplication app(argc, argv);
    // A count on the command line wins over the smoke default.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : smoke ? 200 : 10000;
    QTemporaryDir dir;
    // Only the variable's presence matters, so an empty value keeps the folder as well.
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("store kept in %s\n", qPrintable(dir.path()));
    }
    const QString path = dir.path() + u"/TranscribeRecords.store"_s;
    // A fixed UTC start keeps the record times equal between runs. Records are 600 s apart, so
    // record 144 begins exactly one day after record 0.
    const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc());

    {
        // This store lives only in the inner block, so it is destroyed before the reading store
        // below opens the same path.
        TranscribeRecordStore store(path);
        if (store.state() != TranscribeRecordStore::State::Open) {
            std::fprintf(stderr, "cannot open store: %s\n", qPrintable(store.errorString()));
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        // The timed span also covers building each record and its texts, not just insert().
        for (int i = 0; i < count; ++i) {
            const QDateTime start = base.addSecs(qint64(i) * 600);
            const QDateTime end = start.addMSecs(4200);
            // The second text is that of the next index, so the search word lands in record 100's
            // first text and in record 99's second.
            auto *record =
                new TranscribeRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), start, end,
                                     u"/recordings/2026-01-01/%1.wav"_s.arg(i), u"ASR_PROXY"_s, sampleText(i),
                                     sampleText(i + 1), end, end, u"PRESS_TOGGLE"_s, u"dictation"_s, std::nullopt, end);
            if (!store.insert(record)) {
                std::fprintf(stderr, "insert %d failed\n", i);
                return 1;
            }
        }
        const double insertMs = elapsedMs(timer);
        std::printf("insert %d records (one transaction each): %.1f ms total, %.3f ms per record\n", count, insertMs,
                    insertMs / count);
    }

    // Odd numbers, so that median() has a single middle value.
    const int runs = smoke ? 3 : 21;
    TranscribeRecordStore store(path);
    {
        QElapsedTimer timer;
        timer.start();
        // Timed apart from the loop below because it is this store object's first fetch.
        const auto newest = store.fetchNewest(500);
        std::printf("newest 500, first (objects created): %.2f ms (%lld records)\n", elapsedMs(timer),
                    qlonglong(newest.size()));
    }
    std::vector<double> newestMs;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        const auto newest = store.fetchNewest(500);
        newestMs.push_back(elapsedMs(timer));
        // A short result would make the timing meaningless, so it ends the run. With smoke's 200
        // records the expected size is 200, not 500.
        if (newest.size() != qMin(500, count))
            return 1;
    }
    std::printf("newest 500, median of %d: %.2f ms\n", runs, median(newestMs));

    {
        // A second store object on the same file has no earlier search of its own to draw on. Only
        // the object is new; the system's file cache is not cleared.
        TranscribeRecordStore cold(path);
        QElapsedTimer timer;
        timer.start();
        // Lower case on purpose: the stored word is "Zanzibar", so matches depend on the search
        // ignoring case.
        const auto found = cold.search(u"zanzibar"_s);
        std::printf("search %d records, first search of a store (texts read from the file): %.2f ms (%lld matches)\n",
                    count, elapsedMs(timer), qlonglong(found.size()));
    }
    std::vector<double> searchMs;
    qsizetype matches = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        // The result is a temporary, so freeing it falls inside the timed span. The first pass is
        // also this store's first search, and the median keeps that one sample from dominating.
        matches = store.search(u"zanzibar"_s).size();
        searchMs.push_back(elapsedMs(timer));
    }
    std::printf("search %d records for \"zanzibar\" (case-insensitive), median of %d: %.2f ms (%lld matches)\n", count,
                runs, median(searchMs), qlonglong(matches));

    std::vector<double> missMs;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        // None of the words in sampleText() contains this phrase, so the loop times a search that
        // returns nothing.
        matches = store.search(u"no such words"_s).size();
        missMs.push_back(elapsedMs(timer));
    }
    std::printf("search %d records, no match, median of %d: %.2f ms\n", count, runs, median(missMs));
    return 0;
}
