#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class TranscribeRecord;
class TranscribeRecordStore;

/**
 * @brief Puts history records (and their WAV files) into a real store for page tests and benchmarks.
 */
namespace RecordSeeder {

struct Spec {
    QString id;
    QDateTime createdAt;
    QString text;
    std::optional<QString> raw; ///< absent by default
    std::optional<QString> actionId; ///< absent by default
    double seconds = 2.0; ///< recording length (negative: the end lies before the start)
    QString audioFilePath; ///< empty: no audio
};

/** Stores the record; its recording ends at createdAt. */
TranscribeRecord *add(TranscribeRecordStore &store, const Spec &spec);

/** A 16 kHz mono 16-bit WAV file with a 44-byte header around pcm; the path, or empty on failure. */
QString writeWav(const QString &path, const QByteArray &pcm = QByteArray(3200, '\0'));

/** count ordinary records ("r0" newest ... ), one every spacingSeconds before newest, with varied texts. */
void addMany(TranscribeRecordStore &store, int count, const QDateTime &newest, int spacingSeconds = 600);

/**
 * Writes count records straight into the store file at path (created when missing) in one transaction: quick
 * seeding for benchmarks. Record i ("r<i>") is created i * spacingSeconds before newest and lasts 3 to 9 s.
 */
void seedFile(const QString &path, int count, const QDateTime &newest, int spacingSeconds = 600);

/** The varied text of record i of addMany(). */
QString sampleText(int i);

} // namespace RecordSeeder
