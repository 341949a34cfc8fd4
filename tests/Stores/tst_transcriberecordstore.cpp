/*
 * Runs the transcribe record store, its records and its list model against real SQLite files.
 * init() deletes the stores folder before each test function and data row, so no row sees an
 * earlier row's file. Tests write through one store, then look at the result through signals, a
 * model, a second store on the same path or a raw connection, which shows what reached the file
 * rather than what is held in memory. Read-only, locked and damaged files are set up by hand
 * before or beside the store.
 */
#include "Core/RecordingMode.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordModel.h"
#include "Stores/TranscribeRecordStore.h"
#include "TestEnv.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Fixed and in UTC, so record times don't depend on the clock or the time zone of the machine.
const QDateTime s_base(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

// Minute sets the start time and with it the place in newest-first lists: minute 5 with the
// default length starts at 09:05:00 and ends at 09:05:01.500. The text is used as both the final
// and the raw content. The object is on the heap; tests that don't hand it to a store keep it in a
// unique_ptr.
TranscribeRecord *makeRecord(const QString &id, const QString &text, int minute, qint64 lengthMs = 1500)
{
    const QDateTime start = s_base.addSecs(minute * 60);
    const QDateTime end = start.addMSecs(lengthMs);
    return new TranscribeRecord(id, start, end, u"/tmp/rec/"_s + id + u".wav"_s, u"ASR_PROXY"_s, text, text, end, end,
                                u"PRESS_TOGGLE"_s, u"dictation"_s, std::nullopt, end);
}

// Compared before and after a step to show that the file's bytes did not change. A file that can't
// be opened gives an empty array.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A raw connection of the test's own, for looking at the file beside the store.
class RawConnection
{
public:
    // Qt keeps connections in a registry by name, and adding a name twice replaces the first. The
    // random name lets several raw connections and the store's own be open at once.
    explicit RawConnection(const QString &path)
        : m_name(u"raw-"_s + QUuid::createUuid().toString())
    {
        // This handle ends with the constructor. Later calls look the connection up by name, so no
        // copy is left when the destructor removes it.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(path);
        // Set before open(), because connect options only take effect when the connection is
        // opened. SQLite then waits up to five seconds for a lock before it gives up.
        db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=5000"_s);
        db.open();
    }
    ~RawConnection()
    {
        // False means don't reopen a closed connection. The temporary handle dies at the end of
        // this statement, which has to come before removeDatabase, as Qt warns about a connection
        // still in use.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Gives the first column of the first row. A failed statement and an empty result both give an
    // invalid variant, which reads as 0 or an empty string.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }
    // Each call runs on the same connection, so a transaction begun in one call stays open until a
    // later call ends it or the object goes away.
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql);
    }

private:
    QString m_name;
};

}

class TestTranscribeRecordStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnv> m_env;
    // Set anew by init(). The folder it lies in does not exist at that point, so a test that puts
    // its own file there must create the folder first.
    QString m_path;

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void init()
    {
        QDir(m_env->path() + u"/stores"_s).removeRecursively();
        m_path = m_env->path() + u"/stores/Zantoc/TranscribeRecords.store"_s;
    }

    void recordingModeFromRaw_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("mode"); // -1: none
        QTest::newRow("hold") << u"PRESS_HOLD"_s << int(RecordingMode::PressHold);
        QTest::newRow("toggle") << u"PRESS_TOGGLE"_s << int(RecordingMode::PressToggle);
        // Matching is exact: other case or a blank at either end gives no mode, not the nearest
        // one.
        QTest::newRow("lower case") << u"press_hold"_s << -1;
        QTest::newRow("leading blank") << u" PRESS_TOGGLE"_s << -1;
        QTest::newRow("trailing blank") << u"PRESS_HOLD "_s << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    void recordingModeFromRaw()
    {
        QFETCH(QString, raw);
        QFETCH(int, mode);
        const auto parsed = RecordingModes::fromRawValue(raw);
        QCOMPARE(parsed ? int(*parsed) : -1, mode);
        // The way back must give the same string, so a value read from a record can be written
        // again unchanged.
        if (parsed)
            QCOMPARE(RecordingModes::rawValue(*parsed), raw);
        // Pins the order of the list as well as its content.
        QCOMPARE(RecordingModes::allCases(),
                 (QList<RecordingMode>{RecordingMode::PressHold, RecordingMode::PressToggle}));
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("lengthMs");
        QTest::addColumn<double>("seconds");
        QTest::newRow("equal") << qint64(0) << 0.0;
        QTest::newRow("1.5 s") << qint64(1500) << 1.5;
        // A negative span is passed on with its sign, -250 ms as -0.25 s, and not cut to zero.
        QTest::newRow("end before start") << qint64(-250) << -0.25;
    }
    void duration()
    {
        QFETCH(qint64, lengthMs);
        QFETCH(double, seconds);
        std::unique_ptr<TranscribeRecord> record(makeRecord(u"d"_s, u"t"_s, 0, lengthMs));
        QCOMPARE(record->duration(), seconds);
    }

    void createsStoreInPrivateFolder()
    {
        TranscribeRecordStore store(m_path);
        QCOMPARE(store.state(), TranscribeRecordStore::State::Open);
        QVERIFY(QFile::exists(m_path));
        // Qt's permission flags use one hex digit for each class of user, so 0x0700 is read, write
        // and enter for the user, and the 0x0777 mask also takes in group and others, which must
        // have nothing. The separate owner digit, 0x7000, is masked out.
        QCOMPARE(QFileInfo(QFileInfo(m_path).absolutePath()).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        RawConnection raw(m_path);
        QCOMPARE(raw.scalar(u"PRAGMA user_version"_s).toInt(), TranscribeRecordStore::schemaVersion);
        // The WAL mode is stored in the database file, so a connection that never asked for it
        // reports it too.
        QCOMPARE(raw.scalar(u"PRAGMA journal_mode"_s).toString(), u"wal"_s);
    }

    // SQLite takes a file of zero bytes as an empty database with user_version 0. The store must
    // therefore build its tables in a file that already exists, not only in one it creates.
    void migratesEmptyFile()
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TranscribeRecordStore store(m_path);
        QCOMPARE(store.state(), TranscribeRecordStore::State::Open);
        QVERIFY(store.insert(makeRecord(u"a"_s, u"hello"_s, 0)));
        QCOMPARE(store.count(), 1);
        RawConnection raw(m_path);
        // A literal and not the constant, so raising the schema version means changing this line
        // too.
        QCOMPARE(raw.scalar(u"PRAGMA user_version"_s).toInt(), 1);
    }

    void crudRoundTrip()
    {
        {
            TranscribeRecordStore store(m_path);
            // Shanghai is eight hours ahead of UTC, so 10:00:00.123 here must read back as
            // 02:00:00.123 UTC below, with the milliseconds kept.
            const QDateTime start(QDate(2026, 3, 1), QTime(10, 0, 0, 123), QTimeZone("Asia/Shanghai"));
            auto *record = new TranscribeRecord(u"A-1"_s, start, start.addMSecs(2500), QString(), u"ASR_PROXY"_s,
                                                u"[No speech detected]"_s, std::nullopt, start.addMSecs(2500),
                                                start.addMSecs(2500), u"PRESS_HOLD"_s, std::nullopt, std::nullopt,
                                                start.addMSecs(2600));
            QSignalSpy changed(&store, &TranscribeRecordStore::recordsChanged);
            // For a new id the store adopts the object passed in and returns that same pointer.
            QCOMPARE(store.insert(record), record);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(store.record(u"A-1"_s), record); // one object per id
            // The quote in the id and the SQL in the text only survive if values are bound and not
            // pasted into the statement.
            auto *quoted = store.insert(makeRecord(u"it's"_s, u"'); DROP TABLE transcribe_records; --"_s, 1));
            QVERIFY(quoted);
            // An optional that holds an empty string, unlike the nullopt of the first record. The
            // difference has to survive the file, as the checks after reopening show.
            quoted->setRawTranscribeContent(QString()); // present but empty: not absent
        }
        // The first store is gone by now, so everything read from here on comes from the file.
        TranscribeRecordStore reopened(m_path);
        QCOMPARE(reopened.count(), 2);
        TranscribeRecord *record = reopened.record(u"A-1"_s);
        QVERIFY(record);
        QVERIFY(!record->rawTranscribeContent());
        QVERIFY(!record->segmentsData());
        QVERIFY(!record->actionId());
        QVERIFY(!record->postprocessTimeMs());
        QVERIFY(record->rawTranscribeContentVariant().isNull());
        QCOMPARE(record->recordingStartTime(), QDateTime(QDate(2026, 3, 1), QTime(2, 0, 0, 123), QTimeZone::utc()));
        QCOMPARE(record->duration(), 2.5);
        QCOMPARE(record->audioFilePath(), QString());
        QCOMPARE(record->recordingModeRaw(), u"PRESS_HOLD"_s);
        QCOMPARE(reopened.record(u"it's"_s)->transcribeContent(), u"'); DROP TABLE transcribe_records; --"_s);
        QCOMPARE(reopened.record(u"it's"_s)->rawTranscribeContent(), std::optional<QString>(u""_s));

        QVERIFY(reopened.remove(record));
        QCOMPARE(reopened.count(), 1);
        QVERIFY(!reopened.record(u"A-1"_s));
    }

    void savingSameIdUpdates()
    {
        TranscribeRecordStore store(m_path);
        TranscribeRecord *first = store.insert(makeRecord(u"same"_s, u"first"_s, 0));
        QSignalSpy content(first, &TranscribeRecord::transcribeContentChanged);
        auto *second = makeRecord(u"same"_s, u"second"_s, 5);
        second->setPostprocessTimeMs(42);
        // The id is already stored, so the new values go into the first object and its pointer is
        // returned. Code that holds a record thus keeps a valid, current one when the id is saved
        // again.
        QCOMPARE(store.insert(second), first);
        QCOMPARE(store.count(), 1);
        QCOMPARE(first->transcribeContent(), u"second"_s);
        QCOMPARE(first->postprocessTimeMs(), std::optional<qint64>(42));
        // One signal for the whole update, though several fields changed.
        QCOMPARE(content.count(), 1);
        // Opened while the first store is still in use: the update must be in the file already,
        // not waiting for the store to close.
        TranscribeRecordStore other(m_path);
        QCOMPARE(other.record(u"same"_s)->transcribeContent(), u"second"_s);
    }

    void settersWriteThroughAndNotify()
    {
        TranscribeRecordStore store(m_path);
        TranscribeRecordModel model(&store);
        TranscribeRecord *record = store.insert(makeRecord(u"r"_s, u"old text"_s, 0));
        QCOMPARE(model.count(), 1);
        QSignalSpy content(record, &TranscribeRecord::transcribeContentChanged);
        QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
        record->setTranscribeContent(u"new text"_s);
        // Setting the same value again is silent. The three calls give one content signal and two
        // row changes: one for the text, none for the repeat, one for the raw text.
        record->setTranscribeContent(u"new text"_s);
        record->setRawTranscribeContent(std::nullopt);
        QCOMPARE(content.count(), 1);
        QCOMPARE(rows.count(), 2);
        QCOMPARE(model.data(model.index(0), TranscribeRecordModel::TranscribeContentRole).toString(), u"new text"_s);
        // Search ignores case and follows the edit at once. The raw text also began as "old text"
        // but was cleared above, so no field holds the old word any more.
        QCOMPARE(store.search(u"NEW"_s).size(), 1);
        QCOMPARE(store.search(u"old"_s).size(), 0);
        QVERIFY(model.data(model.index(0), TranscribeRecordModel::RawTranscribeContentRole).isNull());

        TranscribeRecordStore other(m_path);
        TranscribeRecord *copy = other.record(u"r"_s);
        QCOMPARE(copy->transcribeContent(), u"new text"_s);
        QVERIFY(!copy->rawTranscribeContent());

        // A record that is not stored only changes in memory.
        std::unique_ptr<TranscribeRecord> loose(makeRecord(u"loose"_s, u"x"_s, 0));
        loose->setTranscribeContent(u"y"_s);
        QCOMPARE(store.count(), 1);
    }

    // Every change reaches a view as row insertions, removals, moves and changes, never as a reset, and the rows
    // always match what a fresh load would list.
    void modelChangesRowsInPlace()
    {
        TranscribeRecordStore store(m_path);
        // Even minutes get the text "even" and odd ones "odd", which the searches further down
        // rely on. The model is made after this loop, so its spies start at zero.
        for (int minute = 0; minute < 6; ++minute)
            store.insert(makeRecord(u"r"_s + QString::number(minute), minute % 2 ? u"odd"_s : u"even"_s, minute));
        TranscribeRecordModel model(&store);
        // Checks the model's signals against its row counts and indexes on every change and
        // reports a mismatch as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const auto ids = [&model] {
            QStringList list;
            for (int row = 0; row < model.rowCount(); ++row)
                list.append(model.data(model.index(row), TranscribeRecordModel::IdRole).toString());
            return list;
        };
        QCOMPARE(ids(), (QStringList{u"r5"_s, u"r4"_s, u"r3"_s, u"r2"_s, u"r1"_s, u"r0"_s}));

        QVERIFY(store.remove(u"r3"_s));
        QCOMPARE(ids(), (QStringList{u"r5"_s, u"r4"_s, u"r2"_s, u"r1"_s, u"r0"_s}));
        QCOMPARE(removed.size(), 1);
        // Argument 1 of the signal is the first row affected. In r5, r4, r3 the removed record
        // stood at row 2.
        QCOMPARE(removed.last().at(1).toInt(), 2);

        store.insert(makeRecord(u"r9"_s, u"odd"_s, 9));
        QCOMPARE(ids(), (QStringList{u"r9"_s, u"r5"_s, u"r4"_s, u"r2"_s, u"r1"_s, u"r0"_s}));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.last().at(1).toInt(), 0);

        // Saved again under its id with an older time: only that row leaves its place and comes back at the end, and
        // the rows show the new text.
        changed.clear();
        // Minute -1 is 08:59, before r0 at 09:00. The record leaves row 1, behind r9, and with
        // five rows left it comes back at row 5.
        store.insert(makeRecord(u"r5"_s, u"moved"_s, -1));
        QCOMPARE(ids(), (QStringList{u"r9"_s, u"r4"_s, u"r2"_s, u"r1"_s, u"r0"_s, u"r5"_s}));
        QCOMPARE(removed.size(), 2);
        QCOMPARE(removed.last().at(1).toInt(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.last().at(1).toInt(), 5);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.data(model.index(5), TranscribeRecordModel::TranscribeContentRole).toString(), u"moved"_s);

        // Only r9 and r1 are left with "odd": r3 was removed and r5 now says "moved".
        model.setSearchText(u"ODD"_s);
        QCOMPARE(ids(), (QStringList{u"r9"_s, u"r1"_s}));
        // Matches "even" and also "moved", so r5 is listed again, still in its place by time.
        model.setSearchText(u"e"_s);
        QCOMPARE(ids(), (QStringList{u"r4"_s, u"r2"_s, u"r0"_s, u"r5"_s}));
        model.setSearchText(QString());
        QCOMPARE(ids(), (QStringList{u"r9"_s, u"r4"_s, u"r2"_s, u"r1"_s, u"r0"_s, u"r5"_s}));
        model.setLimit(3);
        QCOMPARE(ids(), (QStringList{u"r9"_s, u"r4"_s, u"r2"_s}));
        // Covers the whole sequence, the search and limit changes included.
        QCOMPARE(resets.size(), 0);
    }

    void modelOrderLimitAndSearch()
    {
        TranscribeRecordStore store(m_path);
        TranscribeRecordModel model(&store);
        QSignalSpy countSpy(&model, &TranscribeRecordModel::countChanged);
        // Inserted in the order 0, 2, 1, so sorting by time and keeping the order of insertion
        // give different rows.
        store.insert(makeRecord(u"r0"_s, u"Oldest Straße needle"_s, 0));
        store.insert(makeRecord(u"r2"_s, u"newest"_s, 2));
        store.insert(makeRecord(u"r1"_s, u"middle"_s, 1));
        QCOMPARE(countSpy.count(), 3);
        QCOMPARE(model.count(), 3);
        QCOMPARE(model.data(model.index(0), TranscribeRecordModel::IdRole).toString(), u"r2"_s);
        QCOMPARE(model.data(model.index(2), TranscribeRecordModel::IdRole).toString(), u"r0"_s);

        model.setSearchText(u"NEEDLE"_s);
        QCOMPARE(model.count(), 1);
        QCOMPARE(model.recordAt(0)->id(), u"r0"_s);
        // The two newest are r2 and r1, while "needle" is in r0.
        model.setLimit(2); // the cap comes first: the only match is beyond it
        QCOMPARE(model.count(), 0);
        model.setSearchText(QString());
        QCOMPARE(model.count(), 2);

        // The limit is still 2. Removing r2 lets r0 move up into the window, so the count stays
        // the same.
        QVERIFY(store.remove(u"r2"_s));
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.recordAt(0)->id(), u"r1"_s);

        // Case is also folded in text with letters outside ASCII: r0 has it as "Straße".
        QCOMPARE(store.search(u"straße"_s).size(), 1);
        QCOMPARE(store.search(u"e"_s, 1).size(), 1);
        QCOMPARE(store.search(QString()).size(), 2);
    }

    void newerSchemaIsNeverWritten()
    {
        {
            TranscribeRecordStore store(m_path);
            store.insert(makeRecord(u"keep"_s, u"kept"_s, 0));
        }
        {
            RawConnection raw(m_path);
            // Brings everything from the WAL into the main file. Only then does the hash taken
            // below cover all the data, and with the journal mode set back to DELETE no -wal file
            // is left over.
            QVERIFY(raw.exec(u"PRAGMA wal_checkpoint(TRUNCATE)"_s));
            QVERIFY(raw.exec(u"PRAGMA journal_mode=DELETE"_s));
            // Any number above the store's own schema version would do.
            QVERIFY(raw.exec(u"PRAGMA user_version = 7"_s));
        }
        const QByteArray before = fileHash(m_path);
        TranscribeRecordStore store(m_path);
        QCOMPARE(store.state(), TranscribeRecordStore::State::ReadOnly);
        QVERIFY(!store.isWritable());
        QVERIFY(store.errorString().contains(u"newer"_s));
        // Read-only still means readable: the record is listed, and only the writes below are
        // refused.
        QCOMPARE(store.count(), 1);
        QCOMPARE(store.fetchAll().first()->transcribeContent(), u"kept"_s);
        QVERIFY(!store.insert(makeRecord(u"new"_s, u"x"_s, 1)));
        QVERIFY(!store.remove(u"keep"_s));
        store.fetchAll().first()->setTranscribeContent(u"changed"_s);
        QCOMPARE(fileHash(m_path), before);
        // A connection writing in WAL mode would have left this file beside the database.
        QVERIFY(!QFile::exists(m_path + u"-wal"_s));
    }

    // A write the store does not take leaves the record as the file has it: no change, no signal, a false return.
    void failedWriteKeepsStoredValue_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only store") << true;
        QTest::newRow("locked past the busy time-out") << false;
    }

    void failedWriteKeepsStoredValue()
    {
        QFETCH(bool, readOnly);
        {
            TranscribeRecordStore store(m_path);
            store.insert(makeRecord(u"r"_s, u"kept"_s, 0));
        }
        if (readOnly) {
            RawConnection raw(m_path);
            QVERIFY(raw.exec(u"PRAGMA user_version = 7"_s)); // written by a newer version: opened read-only
        }
        // The second argument is the busy time-out, kept short so that the locked row fails soon.
        TranscribeRecordStore store(m_path, 50);
        QCOMPARE(store.isWritable(), !readOnly);
        TranscribeRecord *record = store.record(u"r"_s);
        QVERIFY(record);
        // Declared for both rows, as it must live until the rollback below.
        RawConnection lock(m_path);
        // Takes SQLite's write lock at once, without writing anything. In WAL mode others can
        // still read, so only the store's writes fail.
        if (!readOnly)
            QVERIFY(lock.exec(u"BEGIN IMMEDIATE"_s));

        QSignalSpy content(record, &TranscribeRecord::transcribeContentChanged);
        QSignalSpy raw(record, &TranscribeRecord::rawTranscribeContentChanged);
        QSignalSpy updated(&store, &TranscribeRecordStore::recordUpdated);
        QVERIFY(!record->setTranscribeContent(u"changed"_s));
        // Sets both texts together, so a refusal must leave both as they were.
        QVERIFY(!record->setTranscription(u"changed"_s, u"changed raw"_s));
        // True even while the file is locked, because an equal value is noticed before any write
        // is tried.
        QVERIFY(record->setTranscribeContent(u"kept"_s)); // no change: nothing to write
        QCOMPARE(record->transcribeContent(), u"kept"_s);
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(u"kept"_s));
        QCOMPARE(content.count(), 0);
        QCOMPARE(raw.count(), 0);
        QCOMPARE(updated.count(), 0);
        QCOMPARE(store.search(u"changed"_s).size(), 0);

        if (!readOnly)
            QVERIFY(lock.exec(u"ROLLBACK"_s));
        RawConnection file(m_path);
        QCOMPARE(file.scalar(u"SELECT transcribe_content FROM transcribe_records WHERE id = 'r'"_s).toString(),
                 u"kept"_s);
        if (!readOnly) {
            // The lock gone, the same write goes through.
            QVERIFY(record->setTranscription(u"changed"_s, u"changed raw"_s));
            // Exactly one: the refused calls above sent nothing, and nothing is sent late for
            // them.
            QCOMPARE(content.count(), 1);
            QCOMPARE(raw.count(), 1);
            QCOMPARE(file.scalar(u"SELECT raw_transcribe_content FROM transcribe_records WHERE id = 'r'"_s).toString(),
                     u"changed raw"_s);
        }
    }

    void notSqliteIsReportedAndKept()
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Several thousand bytes, well past SQLite's 100-byte header, so the file fails for its
        // content and not for being short.
        file.write(QByteArray("this is not a database, just some words that must survive").repeated(100));
        file.close();
        const QByteArray before = fileHash(m_path);
        TranscribeRecordStore store(m_path);
        QCOMPARE(store.state(), TranscribeRecordStore::State::Failed);
        QVERIFY(!store.errorString().isEmpty());
        QVERIFY(!store.insert(makeRecord(u"x"_s, u"x"_s, 0)));
        QCOMPARE(store.count(), 0);
        QVERIFY(store.fetchAll().isEmpty());
        // A model on a failed store is simply empty, so a view needs no special case.
        TranscribeRecordModel model(&store);
        QCOMPARE(model.count(), 0);
        QCOMPARE(fileHash(m_path), before);
    }

    void readerIsNotBlockedByOpenWrite()
    {
        TranscribeRecordStore writer(m_path);
        // Also creates the table that the raw INSERT below writes to.
        writer.insert(makeRecord(u"a"_s, u"a"_s, 0));
        RawConnection pending(m_path);
        QVERIFY(pending.exec(u"BEGIN IMMEDIATE"_s));
        QVERIFY(pending.exec(u"INSERT INTO transcribe_records (id, recording_start_time, recording_end_time, "
                             "audio_file_path, transcribe_method, transcribe_content, first_packet_time, "
                             "vad_confirm_time, recording_mode_raw, created_at) "
                             "VALUES ('b', 0, 0, '', 'ASR_PROXY', 'b', 0, 0, 'PRESS_HOLD', 0)"_s));
        // Opening must not need the write lock when the schema is already current, since another
        // connection holds it here.
        TranscribeRecordStore reader(m_path);
        QCOMPARE(reader.state(), TranscribeRecordStore::State::Open);
        QCOMPARE(reader.count(), 1); // the open write is invisible and does not block
        QCOMPARE(reader.search(u"B"_s).size(), 0);
        QVERIFY(pending.exec(u"COMMIT"_s));
        QCOMPARE(reader.count(), 2);
        QCOMPARE(reader.search(u"B"_s).size(), 1); // another connection's commit reaches the search
        // The first store sees the row too, though neither store wrote it.
        QCOMPARE(writer.fetchAll().size(), 2);
    }

    void concurrentReaderThread()
    {
        TranscribeRecordStore writer(m_path);
        std::atomic_bool stop = false;
        std::atomic_int failures = 0;
        std::atomic_int lastSeen = 0;
        std::atomic_int reads = 0;
        const QString path = m_path;
        QThread *thread = QThread::create([&] {
            // Created inside the thread, because a Qt SQL connection may only be used in the
            // thread that made it.
            TranscribeRecordStore reader(path);
            if (reader.state() != TranscribeRecordStore::State::Open)
                ++failures;
            while (!stop) {
                const int seen = int(reader.fetchNewest(50).size());
                const int total = reader.count();
                // The writer only adds records, so a total below the last one means a read saw an
                // older state. The page may never exceed the 50 asked for.
                if (seen > 50 || total < lastSeen)
                    ++failures;
                lastSeen = total;
                ++reads;
            }
            // Read once more after the loop, as the last pass may have counted before the final
            // insert.
            lastSeen = reader.count();
        });
        thread->start();
        // Waits for the first read, so the inserts run while the reader is busy and not before it
        // has started.
        QTRY_VERIFY_WITH_TIMEOUT(reads > 0, 10000);
        for (int i = 0; i < 300; ++i)
            QVERIFY(writer.insert(makeRecord(u"t%1"_s.arg(i), u"text %1"_s.arg(i), i)));
        // Set after the last insert, so the reader's final count has to be the full 300.
        stop = true;
        QVERIFY(thread->wait(20000));
        delete thread;
        QCOMPARE(failures.load(), 0);
        QCOMPARE(lastSeen.load(), 300);
    }
};

QTEST_GUILESS_MAIN(TestTranscribeRecordStore)
#include "tst_transcriberecordstore.moc"
