/*
 * Fills a transcription history by two routes that give record i the same id, text and times.
 * add() and addMany() build record objects and hand them to an open store, while seedFile() binds
 * the values straight to SQL. Both routes take their text from sampleText(), which depends on the
 * index alone, so a test can predict it. The SQL repeats the constants of the object route, so the
 * two have to change together.
 */
#include "RecordSeeder.h"

#include "AudioTestSupport.h"

#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace RecordSeeder {

TranscribeRecord *add(TranscribeRecordStore &store, const Spec &spec)
{
    const QDateTime end = spec.createdAt;
    // Scaled before the cast, so fractions of a second survive: 2.5 gives 2500 ms.
    const QDateTime start = end.addMSecs(-qint64(spec.seconds * 1000.0));
    return store.insert(new TranscribeRecord(spec.id, start, end, spec.audioFilePath, u"ASR_PROXY"_s, spec.text,
                                             spec.raw, end, end, u"PRESS_TOGGLE"_s, spec.actionId, std::nullopt,
                                             spec.createdAt));
}

QString writeWav(const QString &path, const QByteArray &pcm)
{
    // QFile creates no folders, so missing parents are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(wavBytes(pcm));
    return file.error() == QFileDevice::NoError ? path : QString();
}

QString sampleText(int i)
{
    static const QStringList words = {u"meeting"_s,  u"notes"_s,   u"会议"_s,     u"记录"_s,
                                      u"tomorrow"_s, u"project"_s, u"deadline"_s, u"预算"_s,
                                      u"review"_s,   u"design"_s,  u"客户"_s,     u"schedule"_s};
    QString text;
    // Steps of 3 through 12 words pick four, repeated three times: i = 1 takes indexes 7, 10, 1,
    // 4. A negative i would index out of range.
    for (int w = 0; w < 12; ++w)
        text += words.at((i * 7 + w * 3) % words.size()) + u' ';
    // The word pattern recurs every 12 records; the number keeps texts distinct.
    return text + QString::number(i);
}

void addMany(TranscribeRecordStore &store, int count, const QDateTime &newest, int spacingSeconds)
{
    for (int i = 0; i < count; ++i) {
        Spec spec;
        spec.id = u"r"_s + QString::number(i);
        spec.createdAt = newest.addSecs(-qint64(i) * spacingSeconds);
        spec.text = sampleText(i);
        spec.raw = spec.text;
        spec.actionId = u"dictation"_s;
        spec.seconds = 3.0 + (i % 7);
        add(store, spec);
    }
}

void seedFile(const QString &path, int count, const QDateTime &newest, int spacingSeconds)
{
    {
        // Built and dropped at once: the INSERT below needs the table to exist.
        TranscribeRecordStore schema(path);
    }
    const QString name = u"RecordSeeder"_s;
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
        const qint64 newestMs = newest.toMSecsSinceEpoch();
        for (int i = 0; i < count; ++i) {
            // Widened first, since i = 10000 at 600 s is 6,000,000,000 ms, beyond 32 bits.
            const qint64 created = newestMs - qint64(i) * spacingSeconds * 1000;
            const QString text = sampleText(i);
            // Values bind by position, so their order must follow the question marks in the
            // INSERT.
            q.addBindValue(u"r"_s + QString::number(i));
            q.addBindValue(created - 3000 - (i % 7) * 1000);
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
    // Runs after the inner scope has destroyed the query and the handle, as Qt requires before a
    // connection is removed.
    QSqlDatabase::removeDatabase(name);
}

} // namespace RecordSeeder
