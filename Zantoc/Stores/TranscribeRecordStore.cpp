/*
 * Keeps dictation records in one SQLite table and hands them out as live objects. The constructor
 * opens and migrates the file and settles the state that reads and writes depend on.
 * Record-returning reads run through query() and adopt(), which map each id to one object and
 * refresh it from the row just read. Writes go to the file first; only after success do they touch
 * the object map, the in-memory search copy and the figures cache, and then emit a signal. Both
 * caches compare SQLite's data_version to notice commits by other connections, so this
 * connection's own writes must update or invalidate them by hand.
 */
#include "Stores/TranscribeRecordStore.h"

#include "Core/BuildChannel.h"
#include "Core/CrashLogger.h"
#include "Core/PrivateFolder.h"
#include "Core/TextRules.h"
#include "Core/TextSearch.h"
#include "Platform/SharedInstance.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Constant-initialised, so it does not depend on the order in which static objects of different
// files are constructed.
constinit SharedInstance<TranscribeRecordStore> s_shared{"TranscribeRecordStore::shared()"};

const QString s_tag = u"TranscribeRecordStore"_s;

// Column order = the record's schema order; SELECTs use this list so indexes below stay valid.
const QString s_columns = u"id, recording_start_time, recording_end_time, audio_file_path, transcribe_method, "
                          "transcribe_content, raw_transcribe_content, segments_data, first_packet_time, "
                          "vad_confirm_time, recording_mode_raw, action_id, postprocess_time_ms, created_at"_s;

// Column names that setters may update (never built from outside input).
const QStringList s_updatableColumns = {u"recording_start_time"_s,
                                        u"recording_end_time"_s,
                                        u"audio_file_path"_s,
                                        u"transcribe_method"_s,
                                        u"transcribe_content"_s,
                                        u"raw_transcribe_content"_s,
                                        u"segments_data"_s,
                                        u"first_packet_time"_s,
                                        u"vad_confirm_time"_s,
                                        u"recording_mode_raw"_s,
                                        u"action_id"_s,
                                        u"postprocess_time_ms"_s,
                                        u"created_at"_s};

// Times are stored as milliseconds since the epoch and come back in UTC: 1500 becomes 1970-01-01
// 00:00:01.500. A value that does not convert to a number counts as 0, the epoch itself.
QDateTime timeFrom(const QVariant &value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), QTimeZone::utc());
}

// Reads one record from the row the query stands on. The numbers below are positions in s_columns,
// so that list and this function must change together; `first` shifts them when the record's
// columns start further right in a SELECT.
TranscribeRecord::Fields fieldsFrom(const QSqlQuery &q, int first = 0)
{
    const auto value = [&](int column) { return q.value(first + column); };
    const auto isNull = [&](int column) { return q.isNull(first + column); };
    TranscribeRecord::Fields f;
    f.id = value(0).toString();
    f.recordingStartTime = timeFrom(value(1));
    f.recordingEndTime = timeFrom(value(2));
    f.audioFilePath = value(3).toString();
    f.transcribeMethod = value(4).toString();
    f.transcribeContent = value(5).toString();
    // The nullable columns are tested for NULL first, so an absent value stays distinct from an
    // empty text or a 0.
    if (!isNull(6))
        f.rawTranscribeContent = value(6).toString();
    if (!isNull(7))
        f.segmentsData = value(7).toByteArray();
    f.firstPacketTime = timeFrom(value(8));
    f.vadConfirmTime = timeFrom(value(9));
    f.recordingModeRaw = value(10).toString();
    if (!isNull(11))
        f.actionId = value(11).toString();
    if (!isNull(12))
        f.postprocessTimeMs = value(12).toLongLong();
    f.createdAt = timeFrom(value(13));
    return f;
}

// QtSql binds a null QString as SQL NULL; a required text that is empty must stay the empty text.
QString nonNull(const QString &text)
{
    // The literal is empty but not null, so it is bound as '' and satisfies the NOT NULL columns.
    return text.isNull() ? QString(u""_s) : text;
}

// Turns an optional into a bindable value while keeping absent and empty apart: nullopt becomes
// NULL, and a present but null text or blob becomes an empty one. Without this, a present empty
// value could read back as absent.
template<typename T>
QVariant optionalValue(const std::optional<T> &value)
{
    // A variant built from a type alone is null, which QtSql binds as SQL NULL.
    if (!value)
        return QVariant(QMetaType::fromType<T>());
    if constexpr (std::is_same_v<T, QString>)
        return nonNull(*value);
    else if constexpr (std::is_same_v<T, QByteArray>)
        return value->isNull() ? QByteArray("") : *value;
    else
        return QVariant::fromValue(*value);
}

// One step per schema version; step N takes the file from version N-1 to N.
const QList<QStringList> s_migrations = {
    {
        u"CREATE TABLE transcribe_records ("
        " id TEXT PRIMARY KEY NOT NULL,"
        " recording_start_time INTEGER NOT NULL,"
        " recording_end_time INTEGER NOT NULL,"
        " audio_file_path TEXT NOT NULL,"
        " transcribe_method TEXT NOT NULL,"
        " transcribe_content TEXT NOT NULL,"
        " raw_transcribe_content TEXT,"
        " segments_data BLOB,"
        " first_packet_time INTEGER NOT NULL,"
        " vad_confirm_time INTEGER NOT NULL,"
        " recording_mode_raw TEXT NOT NULL,"
        " action_id TEXT,"
        " postprocess_time_ms INTEGER,"
        " created_at INTEGER NOT NULL)"_s,
        u"CREATE INDEX transcribe_records_created_at ON transcribe_records (created_at DESC)"_s,
    },
};

}

TranscribeRecordStore::TranscribeRecordStore(const QString &filePath, QObject *parent)
    : TranscribeRecordStore(filePath, defaultBusyTimeoutMs, parent)
{
}

// The random suffix gives each store its own QtSql connection, so two stores on the same file do
// not replace each other's connection in the global registry.
TranscribeRecordStore::TranscribeRecordStore(const QString &filePath, int busyTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_busyTimeoutMs(busyTimeoutMs)
    , m_connectionName(u"TranscribeRecords-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // migrate() indexes s_migrations by version - 1, so the list needs one entry per schema
    // version.
    static_assert(schemaVersion == 1, "add a migration step for every new schema version");
    // The result is not returned to the creator: it stays in m_state, and the message in m_error.
    // In the Failed state the reads return empty results.
    open();
}

TranscribeRecordStore::~TranscribeRecordStore()
{
    s_shared.uninstall(this);
    {
        // The inner block destroys this handle before removeDatabase(), which requires that no
        // QSqlDatabase copy is still in use. If open() stopped before registering the connection,
        // the handle is invalid and isOpen() is false.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString TranscribeRecordStore::defaultFilePath()
{
    return BuildChannel::appDataFolder() + u"/TranscribeRecords.store"_s;
}

TranscribeRecordStore *TranscribeRecordStore::shared()
{
    return s_shared.find();
}

void TranscribeRecordStore::install(TranscribeRecordStore *store)
{
    s_shared.install(store);
}

// Looks the connection up by name on each use. The `false` keeps QtSql from silently reopening a
// connection that open() closed after a failure.
QSqlDatabase TranscribeRecordStore::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

// Records and logs the reason but leaves m_state to the caller. It also serves the read-only case,
// so a non-empty m_error does not by itself mean that the store failed.
void TranscribeRecordStore::fail(const QString &message)
{
    m_error = message;
    CrashLogger::log(s_tag, u"open() \u2014 "_s + message + u", path="_s + m_filePath);
}

// Settles m_state as Failed, ReadOnly or Open. The order matters: folder, connection, version
// check, WAL, migration, write probe. Nothing that changes the schema or journal mode runs until
// the version is known to be one this code understands. Returns true for ReadOnly as well.
bool TranscribeRecordStore::open()
{
    // SQLite creates a missing database file but not the folder around it.
    if (!PrivateFolder::ensure(QFileInfo(m_filePath).absolutePath())) {
        m_state = State::Failed;
        fail(u"cannot create the data folder"_s);
        return false;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(m_busyTimeoutMs));
    if (!db.open()) {
        m_state = State::Failed;
        fail(u"cannot open: "_s + db.lastError().text());
        return false;
    }

    // Read the version before anything writes: a file that is not SQLite fails here, untouched.
    int version = 0;
    {
        // The block ends this statement before the steps below reopen the connection or change its
        // journal mode.
        QSqlQuery q(db);
        if (!q.exec(u"PRAGMA user_version"_s) || !q.next()) {
            m_state = State::Failed;
            fail(u"not a usable store: "_s + q.lastError().text());
            db.close();
            return false;
        }
        // A newly created database reports 0, so it goes through every migration step from the
        // first.
        version = q.value(0).toInt();
    }

    // With schemaVersion 1, a file at version 2 takes this path. Connect options apply only when a
    // connection is opened, hence the close and reopen, and the return comes before WAL, migration
    // and the write probe.
    if (version > schemaVersion) {
        db.close();
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1"_s.arg(m_busyTimeoutMs));
        if (!db.open()) {
            m_state = State::Failed;
            fail(u"cannot open read-only: "_s + db.lastError().text());
            return false;
        }
        m_state = State::ReadOnly;
        fail(u"written by a newer version (schema %1, this app knows %2), opened read-only"_s.arg(version).arg(
            schemaVersion));
        return true;
    }

    QSqlQuery q(db);
    if (!q.exec(u"PRAGMA journal_mode=WAL"_s)) {
        m_state = State::Failed;
        fail(u"cannot switch to WAL: "_s + q.lastError().text());
        db.close();
        return false;
    }
    // In WAL mode this skips the sync at each commit: a power cut may lose the latest commits but
    // does not corrupt the file. The setting belongs to the connection and is not stored, so it is
    // applied at every open.
    q.exec(u"PRAGMA synchronous=NORMAL"_s);

    // migrate() has already reported its reason through fail(), so only the state is set here.
    if (version < schemaVersion && !migrate(version)) {
        m_state = State::Failed;
        db.close();
        return false;
    }
    // SQLite opens a file it may not write (permissions, an immutable file or folder, a read-only mount) read-only
    // without a word, and in WAL mode even takes the write lock; one write that is rolled back reports such a store
    // now instead of at the first save. A lock held by another connection past the busy time-out says nothing about
    // this one. PRAGMA takes no bound parameters; the version is our own constant.
    if (q.exec(u"BEGIN IMMEDIATE"_s)) {
        // Writes the number the file already holds, and the rollback below discards even that, so
        // the probe leaves no trace.
        const bool written = q.exec(u"PRAGMA user_version = %1"_s.arg(schemaVersion));
        // Copied before ROLLBACK, because the next exec() on this query replaces its last error.
        const QSqlError error = q.lastError();
        q.exec(u"ROLLBACK"_s);
        if (!written) {
            m_state = State::Failed;
            fail(u"cannot be written: "_s + error.text());
            db.close();
            return false;
        }
    } else if (q.lastError().nativeErrorCode() != u"5"_s) { // SQLITE_BUSY
        // Only errors other than busy end the open. A busy database goes on to State::Open, and
        // later writes wait or fail on their own.
        m_state = State::Failed;
        fail(u"cannot be written: "_s + q.lastError().text());
        db.close();
        return false;
    }
    m_state = State::Open;
    return true;
}

// Brings the file from version `from` to schemaVersion, one transaction per step, so a failed step
// is undone while the finished ones before it remain. On false, m_error holds the reason and the
// caller sets the state.
bool TranscribeRecordStore::migrate(int from)
{
    QSqlDatabase db = database();
    for (int version = from + 1; version <= schemaVersion; ++version) {
        if (!db.transaction()) {
            fail(u"cannot start migration to schema %1: "_s.arg(version) + db.lastError().text());
            return false;
        }
        QSqlQuery q(db);
        // Another connection may have migrated between our version read and the write lock.
        if (!q.exec(u"PRAGMA user_version"_s) || !q.next()) {
            db.rollback();
            fail(u"cannot read schema version: "_s + q.lastError().text());
            return false;
        }
        const int current = q.value(0).toInt();
        // If `from` is 0 and another connection has already reached version 1, then current is 1
        // and step 1 is skipped; running its CREATE TABLE again would fail.
        if (current >= version) {
            db.rollback();
            if (current > schemaVersion) {
                fail(u"written by a newer version during migration"_s);
                return false;
            }
            continue;
        }
        // The statements and the new version number share one transaction, and SQLite rolls back
        // schema changes too, so the version never gets ahead of the tables.
        bool ok = true;
        for (const QString &statement : s_migrations.at(version - 1)) {
            if (!q.exec(statement)) {
                fail(u"migration to schema %1 failed: "_s.arg(version) + q.lastError().text());
                ok = false;
                break;
            }
        }
        // PRAGMA takes no bound parameters; the version is our own constant.
        if (ok && !q.exec(u"PRAGMA user_version = %1"_s.arg(version))) {
            fail(u"cannot set schema %1: "_s.arg(version) + q.lastError().text());
            ok = false;
        }
        // The commit is tried only if every statement succeeded. The rollback covers both a failed
        // statement and a failed commit, but only the latter still needs a message.
        if (!ok || !db.commit()) {
            db.rollback();
            if (ok)
                fail(u"cannot commit migration to schema %1: "_s.arg(version) + db.lastError().text());
            return false;
        }
    }
    return true;
}

// Returns the one object for an id: an existing one takes the values just read, otherwise a new
// one is created and registered. Code holding a record pointer therefore sees fresh values after
// any read of that row.
TranscribeRecord *TranscribeRecordStore::adopt(const TranscribeRecord::Fields &fields)
{
    const auto it = m_records.constFind(fields.id);
    if (it != m_records.constEnd() && *it) {
        (*it)->assignFromStore(fields);
        return *it;
    }
    // The store is the QObject parent and so owns the record. Setting m_store is what makes
    // isStored() true and lets its setters write through.
    auto *record = new TranscribeRecord(fields, this);
    record->m_store = this;
    m_records.insert(fields.id, record);
    return record;
}

// Saves a record, or overwrites the row that has its id, and takes the object over in every case.
// Callers must go on with the returned pointer: on failure, or when another object already stands
// for the id, the one passed in is scheduled for deletion.
TranscribeRecord *TranscribeRecordStore::insert(TranscribeRecord *record)
{
    if (!record)
        return nullptr;
    if (!isWritable()) {
        CrashLogger::log(s_tag, u"insert() \u2014 store is not writable, id="_s + record->id());
        record->deleteLater();
        return nullptr;
    }
    // A reference into the record, still valid after deleteLater(), which deletes only once
    // control is back in the event loop.
    const TranscribeRecord::Fields &f = record->fields();
    QSqlQuery q(database());
    q.prepare(u"INSERT INTO transcribe_records ("_s + s_columns
              + u") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                " ON CONFLICT(id) DO UPDATE SET"
                " recording_start_time = excluded.recording_start_time,"
                " recording_end_time = excluded.recording_end_time,"
                " audio_file_path = excluded.audio_file_path,"
                " transcribe_method = excluded.transcribe_method,"
                " transcribe_content = excluded.transcribe_content,"
                " raw_transcribe_content = excluded.raw_transcribe_content,"
                " segments_data = excluded.segments_data,"
                " first_packet_time = excluded.first_packet_time,"
                " vad_confirm_time = excluded.vad_confirm_time,"
                " recording_mode_raw = excluded.recording_mode_raw,"
                " action_id = excluded.action_id,"
                " postprocess_time_ms = excluded.postprocess_time_ms,"
                " created_at = excluded.created_at"_s);
    // The fourteen values follow the order of s_columns. The id is bound as it is, so a null id
    // becomes NULL and the key column refuses it.
    q.addBindValue(f.id);
    q.addBindValue(f.recordingStartTime.toMSecsSinceEpoch());
    q.addBindValue(f.recordingEndTime.toMSecsSinceEpoch());
    q.addBindValue(nonNull(f.audioFilePath));
    q.addBindValue(nonNull(f.transcribeMethod));
    q.addBindValue(nonNull(f.transcribeContent));
    q.addBindValue(optionalValue(f.rawTranscribeContent));
    q.addBindValue(optionalValue(f.segmentsData));
    q.addBindValue(f.firstPacketTime.toMSecsSinceEpoch());
    q.addBindValue(f.vadConfirmTime.toMSecsSinceEpoch());
    q.addBindValue(nonNull(f.recordingModeRaw));
    q.addBindValue(optionalValue(f.actionId));
    q.addBindValue(optionalValue(f.postprocessTimeMs));
    q.addBindValue(f.createdAt.toMSecsSinceEpoch());
    if (!q.exec()) {
        CrashLogger::log(s_tag, u"insert() \u2014 failed, id="_s + f.id + u", error: "_s + q.lastError().text());
        record->deleteLater();
        return nullptr;
    }

    TranscribeRecord *stored = nullptr;
    const auto it = m_records.constFind(f.id);
    // Another object already represents this id, so it takes the new values and survives; pointers
    // that views hold to it stay valid.
    if (it != m_records.constEnd() && *it && *it != record) {
        stored = *it;
        stored->assignFromStore(f);
        record->deleteLater();
    } else {
        stored = record;
        record->setParent(this);
        record->m_store = this;
        m_records.insert(f.id, record);
    }
    // Both caches are brought up to date before the signal, since a connected slot may search or
    // fetch at once. Our own commit does not move data_version, so neither cache would notice this
    // write by itself.
    updateSearchIndex(*stored);
    m_figuresValid = false;
    Q_EMIT recordsChanged();
    return stored;
}

// Writes the given columns of one row in a single statement, so either all of them change or none.
// An unknown column name is refused before any SQL is built. On false nothing was stored and no
// signal is sent.
bool TranscribeRecordStore::updateColumns(TranscribeRecord *record, const QList<ColumnValue> &columns)
{
    QStringList names;
    for (const ColumnValue &column : columns) {
        const QString name = QString::fromLatin1(column.first);
        Q_ASSERT(s_updatableColumns.contains(name));
        if (!s_updatableColumns.contains(name))
            return false;
        names.append(name);
    }
    if (!isWritable()) {
        CrashLogger::log(s_tag,
                         u"update() \u2014 not stored, id="_s + record->id() + u", column="_s + names.join(u','));
        return false;
    }
    QSqlQuery q(database());
    // For transcribe_content and raw_transcribe_content the join gives "SET transcribe_content =
    // ?, raw_transcribe_content = ? WHERE id = ?". The values are bound in list order, with the id
    // last.
    q.prepare(u"UPDATE transcribe_records SET "_s + names.join(u" = ?, "_s) + u" = ? WHERE id = ?"_s);
    for (const ColumnValue &column : columns) {
        const QVariant &value = column.second;
        // A null variant stands for an absent optional and is bound unchanged as NULL in the last
        // branch. A variant that holds a null QString or QByteArray is a present, empty value and
        // is bound as such.
        if (value.isValid() && value.metaType() == QMetaType::fromType<QString>() && !value.isNull())
            q.addBindValue(nonNull(value.toString()));
        else if (value.isValid() && value.metaType() == QMetaType::fromType<QByteArray>() && !value.isNull())
            q.addBindValue(value.toByteArray().isNull() ? QByteArray("") : value.toByteArray());
        else
            q.addBindValue(value);
    }
    q.addBindValue(record->id());
    // Read-only file system, the database locked past its busy time-out, a full disk: the write fails, and the
    // caller keeps the value the file holds.
    if (!q.exec()) {
        CrashLogger::log(s_tag,
                         u"update() \u2014 failed, id="_s + record->id() + u", error: "_s + q.lastError().text());
        return false;
    }
    // The search copy is taken from the record's own fields, not from `columns`, so the record
    // must already hold the new values when this runs.
    updateSearchIndex(*record);
    m_figuresValid = false;
    Q_EMIT recordUpdated(record->id());
    return true;
}

// Returns true when the DELETE ran, even if no row had this id; recordsChanged is sent only if a
// row went. The caches and the object map are cleaned either way, which also covers a row that
// another connection deleted first.
bool TranscribeRecordStore::remove(const QString &id)
{
    if (!isWritable())
        return false;
    QSqlQuery q(database());
    q.prepare(u"DELETE FROM transcribe_records WHERE id = ?"_s);
    q.addBindValue(id);
    if (!q.exec()) {
        CrashLogger::log(s_tag, u"remove() \u2014 failed, id="_s + id + u", error: "_s + q.lastError().text());
        return false;
    }
    m_searchIndex.remove(id);
    m_figuresValid = false;
    if (const QPointer<TranscribeRecord> record = m_records.take(id)) {
        // The object lives until the event loop runs again. Detached here, it reports isStored()
        // as false in the meantime.
        record->m_store = nullptr;
        record->deleteLater();
    }
    if (q.numRowsAffected() > 0)
        Q_EMIT recordsChanged();
    return true;
}

bool TranscribeRecordStore::remove(TranscribeRecord *record)
{
    return record && remove(record->id());
}

// Counts the rows in the file, not the loaded objects. A failed query also gives 0, so 0 does not
// prove that the table is empty.
int TranscribeRecordStore::count() const
{
    if (m_state == State::Failed)
        return 0;
    QSqlQuery q(database());
    if (!q.exec(u"SELECT COUNT(*) FROM transcribe_records"_s) || !q.next())
        return 0;
    return q.value(0).toInt();
}

// Reads the file even if the object is already loaded, which also refreshes that object. Returns
// null when there is no such row or the query fails.
TranscribeRecord *TranscribeRecordStore::record(const QString &id)
{
    const QList<TranscribeRecord *> found =
        query(u"SELECT "_s + s_columns + u" FROM transcribe_records WHERE id = ?"_s, {id}, 1);
    return found.isEmpty() ? nullptr : found.first();
}

QList<TranscribeRecord *> TranscribeRecordStore::fetchAll()
{
    return fetchNewest(0);
}

// A limit of 0 or less means no limit, and a negative offset counts as 0. Limit 20 with offset 40
// gives the 41st to 60th newest records.
QList<TranscribeRecord *> TranscribeRecordStore::fetchNewest(int limit, int offset)
{
    // LIMIT -1 is SQLite's "no limit".
    return query(u"SELECT "_s + s_columns + u" FROM transcribe_records ORDER BY created_at DESC LIMIT ? OFFSET ?"_s,
                 {limit > 0 ? limit : -1, qMax(0, offset)}, 0);
}

// Matches in memory, sorts and caps the ids, and only then loads those rows as objects. An empty
// text lists the newest records instead; a limit of 0 or less returns every match.
QList<TranscribeRecord *> TranscribeRecordStore::search(const QString &text, int limit)
{
    if (text.isEmpty())
        return fetchNewest(limit);
    QList<TranscribeRecord *> result;
    if (m_state == State::Failed)
        return result;

    // SQLite's LIKE folds ASCII only, so the match runs here, over an in-memory copy of the texts (reading them
    // back from the file costs more than the whole match); only the matching rows are sorted and loaded.
    if (!ensureSearchIndex())
        return result;
    const TextSearch matcher(text);
    struct Match {
        qint64 createdAt;
        QString id;
    };
    std::vector<Match> matches;
    for (auto it = m_searchIndex.cbegin(); it != m_searchIndex.cend(); ++it) {
        if (matcher.matchesFolded(it->foldedContent))
            matches.push_back({it->createdAt, it.key()});
    }
    // Newest first, with the id breaking ties: the hash is walked in no fixed order, so records
    // with equal times could otherwise change places between searches.
    std::sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) {
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
    });
    if (limit > 0 && matches.size() > size_t(limit))
        matches.resize(size_t(limit));

    QHash<QString, TranscribeRecord *> loaded;
    // SQLite caps the bound parameters of a statement, so the ids go in batches: 1200 matches load
    // as 500, 500 and 200.
    constexpr size_t chunk = 500;
    for (size_t from = 0; from < matches.size(); from += chunk) {
        const size_t to = std::min(matches.size(), from + chunk);
        QStringList marks;
        QVariantList bindings;
        for (size_t i = from; i < to; ++i) {
            marks.append(u"?"_s);
            bindings.append(matches[i].id);
        }
        const QList<TranscribeRecord *> rows =
            query(u"SELECT "_s + s_columns + u" FROM transcribe_records WHERE id IN ("_s + marks.join(u',') + u")"_s,
                  bindings, 0);
        for (TranscribeRecord *record : rows)
            loaded.insert(record->id(), record);
    }
    // IN returns rows in no promised order, so the sorted matches set the order of the result. An
    // id whose row could not be loaded is left out.
    for (const Match &match : matches) {
        if (TranscribeRecord *record = loaded.value(match.id))
            result.append(record);
    }
    return result;
}

// The number means something only when compared with an earlier one from the same connection. -1
// reports a failed read, which both caches treat as a reason to read again.
qint64 TranscribeRecordStore::dataVersion() const
{
    QSqlQuery q(database());
    if (!q.exec(u"PRAGMA data_version"_s) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// Makes the in-memory copy of ids, times and folded texts match the file, rereading the whole
// table when it is missing or outdated. False means that the read failed and there is no usable
// copy.
bool TranscribeRecordStore::ensureSearchIndex()
{
    // data_version moves when another connection (thread or process) commits; our own writes keep the copy current.
    const qint64 version = dataVersion();
    // The check for >= 0 matters when the version cannot be read twice in a row: -1 would equal
    // the stored -1 and pass a stale copy as current.
    if (m_searchIndexValid && version == m_searchVersion && version >= 0)
        return true;
    m_searchIndex.clear();
    m_searchIndexValid = false;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(u"SELECT id, created_at, transcribe_content FROM transcribe_records"_s)) {
        CrashLogger::log(s_tag, u"search() \u2014 failed, error: "_s + q.lastError().text());
        return false;
    }
    while (q.next())
        m_searchIndex.insert(q.value(0).toString(),
                             {q.value(1).toLongLong(), TextSearch::fold(q.value(2).toString())});
    // This version was read before the SELECT. A commit that lands between the two makes the next
    // comparison differ, which costs one more reread but never hides a change.
    m_searchVersion = version;
    m_searchIndexValid = true;
    return true;
}

// Does nothing until a search has built the copy, since building it reads the file anyway.
// Inserting under an id already present replaces its entry.
void TranscribeRecordStore::updateSearchIndex(const TranscribeRecord &record)
{
    if (m_searchIndexValid)
        m_searchIndex.insert(record.id(),
                             {record.createdAt().toMSecsSinceEpoch(), TextSearch::fold(record.transcribeContent())});
}

// Runs a SELECT whose columns are s_columns and turns its rows into shared objects. `limit` stops
// the reading after that many rows, and 0 reads them all. A failure is logged and gives an empty
// list, just as no match does.
QList<TranscribeRecord *> TranscribeRecordStore::query(const QString &sql, const QVariantList &bindings, int limit)
{
    QList<TranscribeRecord *> result;
    if (m_state == State::Failed)
        return result;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant &value : bindings)
        q.addBindValue(value);
    if (!q.exec()) {
        CrashLogger::log(s_tag, u"query() \u2014 failed, error: "_s + q.lastError().text());
        return result;
    }
    while (q.next()) {
        // Adopting a row may update an object already in use, and its change signals then fire
        // while this loop is still running.
        result.append(adopt(fieldsFrom(q)));
        if (limit > 0 && result.size() >= limit)
            break;
    }
    return result;
}

// Returns a reference to the cached list, which a later call may clear and refill, so callers
// should not keep it across calls. After a failed read the list is empty and stays marked invalid,
// so the next call tries again.
const std::vector<TranscribeRecordStore::Figures> &TranscribeRecordStore::figuresOldestFirst()
{
    if (m_state == State::Failed) {
        m_figures.clear();
        return m_figures;
    }
    const qint64 version = dataVersion();
    if (m_figuresValid && version == m_figuresVersion && version >= 0)
        return m_figures;
    m_figures.clear();
    m_figuresValid = false;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(u"SELECT created_at, recording_start_time, recording_end_time, transcribe_content"
                " FROM transcribe_records ORDER BY created_at ASC"_s)) {
        CrashLogger::log(s_tag, u"figures() \u2014 failed, error: "_s + q.lastError().text());
        return m_figures;
    }
    while (q.next()) {
        Figures f;
        f.createdAtMs = q.value(0).toLongLong();
        // The difference is taken in whole milliseconds before dividing: 10000 to 12500 gives 2.5
        // seconds. It is not clamped, so an end before the start gives a negative duration.
        f.durationSeconds = double(q.value(2).toLongLong() - q.value(1).toLongLong()) / 1000.0;
        f.characters = characterCount(q.value(3).toString());
        m_figures.push_back(f);
    }
    m_figuresVersion = version;
    m_figuresValid = true;
    return m_figures;
}
