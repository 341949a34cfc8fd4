// Statistics page figures: all three periods and the weekly chart over 10,000 and 100,000 records.
// "cold" reads every record from the file (the first visit after a change); "warm" uses the store's cached figures
// (a period switch, a page visit without changes).
// Usage: bench_statistics [records...]

#include "Pages/History/AnalyticsViewModel.h"
#include "RecordSeeder.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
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

// Bulk seeding through one transaction on a side connection: the store's own insert is not what is measured.
void seed(const QString &path, int count)
{
    { TranscribeRecordStore schema(path); }
    const QString name = u"seed"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        db.open();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(u"INSERT INTO transcribe_records (id, recording_start_time, recording_end_time, audio_file_path,"
                  " transcribe_method, transcribe_content, raw_transcribe_content, first_packet_time, vad_confirm_time,"
                  " recording_mode_raw, action_id, created_at) VALUES (?, ?, ?, '', 'ASR_PROXY', ?, ?, ?, ?,"
                  " 'PRESS_TOGGLE', 'dictation', ?)"_s);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < count; ++i) {
            const qint64 created = now - qint64(i) * 600000;
            const QString text = RecordSeeder::sampleText(i);
            q.addBindValue(u"r"_s + QString::number(i));
            q.addBindValue(created - 5000 - (i % 7) * 1000);
            q.addBindValue(created);
            q.addBindValue(text);
            q.addBindValue(text);
            q.addBindValue(created);
            q.addBindValue(created);
            q.addBindValue(created);
            q.exec();
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.empty())
        sizes = {10000, 100000};

    for (int count : sizes) {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"TranscribeRecords.store"_s);
        seed(path, count);
        std::vector<double> cold;
        std::vector<double> warm;
        for (int run = 0; run < 5; ++run) {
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
        {
            // Where the cold time goes: the bare read of the four columns.
            TranscribeRecordStore store(path);
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"probe"_s);
            db.setDatabaseName(path);
            db.open();
            QElapsedTimer timer;
            timer.start();
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.exec(u"SELECT created_at, recording_start_time, recording_end_time, transcribe_content FROM transcribe_records ORDER BY created_at ASC"_s);
            qint64 sum = 0;
            while (q.next())
                sum += q.value(0).toLongLong() + q.value(3).toString().size();
            std::printf("bare read %.1f ms (%lld)\n", double(timer.nsecsElapsed()) / 1e6, sum);
        }
        QSqlDatabase::removeDatabase(u"probe"_s);
        std::printf("statistics, %d records: cold %.1f ms, warm %.2f ms (median of 5)\n", count, median(cold),
                    median(warm));
    }
    return 0;
}
