// Statistics page figures: all three periods and the weekly chart over 10,000 and 100,000 records.
// "cold" reads every record from the file (the first visit after a change); "warm" uses the store's cached figures
// (a period switch, a page visit without changes).
// Usage: bench_statistics [--smoke] [records...]

#include "BenchSmoke.h"
#include "Installed.h"
#include "Pages/History/AnalyticsViewModel.h"
#include "Platform/Clock.h"
#include "RecordSeeder.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeArgument(argc, argv);
    QCoreApplication app(argc, argv);
    SystemClock clock; // the figures' "now"
    Installed<Clock> installedClock(&clock);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.empty())
        sizes = smoke ? std::vector<int>{300} : std::vector<int>{10000, 100000};

    for (int count : sizes) {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"TranscribeRecords.store"_s);
        RecordSeeder::seedFile(path, count, QDateTime::currentDateTimeUtc());
        std::vector<double> cold;
        std::vector<double> warm;
        const int runs = smoke ? 2 : 5;
        for (int run = 0; run < runs; ++run) {
            TranscribeRecordStore store(path);
            QElapsedTimer timer;
            timer.start();
            AnalyticsViewModel vm(&store); // reads the figures, sums all periods and the chart
            for (const QString &period : {u"week"_s, u"total"_s})
                vm.setPeriod(period);
            (void)vm.statCards();
            (void)vm.chartDays();
            cold.push_back(double(timer.nsecsElapsed()) / 1e6);

            timer.restart();
            vm.refresh();
            (void)vm.statCards();
            (void)vm.chartDays();
            warm.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("statistics, %d records: cold %.1f ms, warm %.2f ms (median of %d)\n", count, median(cold),
                    median(warm), runs);
    }
    return 0;
}
