#pragma once

#include "Stores/TranscribeRecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>

#include <vector>

/**
 * @brief The history record store: SQLite ("TranscribeRecords.store" in the data folder) through QtSql.
 *
 * One connection per store object, used on the thread that created it; several stores (threads, processes) may
 * share a file. WAL journal, bound parameters only, the record id as primary key (saving an id again updates it).
 * The schema version lives in PRAGMA user_version, each migration step in its own transaction. A file written by a
 * newer version is opened read-only; a file that is not SQLite, or that this process cannot write, is not opened.
 * None of them is ever written.
 *
 * Records are QObjects owned by the store, one object per id for as long as the store lives.
 */
class TranscribeRecordStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY recordsChanged)

public:
    static constexpr int schemaVersion = 1;

    enum class State {
        Open, ///< read and write
        ReadOnly, ///< written by a newer version: readable, never changed
        Failed, ///< could not be opened (not SQLite, unreadable, ...): nothing works
    };
    Q_ENUM(State)

    /** How long a write waits for another connection's lock before it fails. */
    static constexpr int defaultBusyTimeoutMs = 5000;

    explicit TranscribeRecordStore(const QString &filePath, QObject *parent = nullptr);
    TranscribeRecordStore(const QString &filePath, int busyTimeoutMs, QObject *parent = nullptr);
    ~TranscribeRecordStore() override;

    /** The data folder of the build channel + "/TranscribeRecords.store". */
    [[nodiscard]] static QString defaultFilePath();

    static TranscribeRecordStore *shared();
    static void install(TranscribeRecordStore *store);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QString filePath() const { return m_filePath; }
    [[nodiscard]] bool isWritable() const { return m_state == State::Open; }

    /**
     * Stores a new record, or updates the stored one with the same id. Takes ownership of record and returns the
     * store's object for that id: record itself, or, when that id was already loaded, the loaded object (now
     * holding record's values; record is deleted later). nullptr when the store cannot write.
     */
    TranscribeRecord *insert(TranscribeRecord *record);
    /** Deletes the stored record; the object is deleted later. */
    bool remove(const QString &id);
    bool remove(TranscribeRecord *record);

    [[nodiscard]] int count() const;
    [[nodiscard]] TranscribeRecord *record(const QString &id);
    /** Every record, newest createdAt first. */
    [[nodiscard]] QList<TranscribeRecord *> fetchAll();
    /** The newest records by createdAt; limit <= 0 means all. */
    [[nodiscard]] QList<TranscribeRecord *> fetchNewest(int limit, int offset = 0);
    /**
     * Records whose transcribeContent contains text (as TextSearch matches), newest first; at most limit (<= 0: all).
     * An empty text matches every record.
     */
    [[nodiscard]] QList<TranscribeRecord *> search(const QString &text, int limit = 0);

    /** What the statistics read of one record. */
    struct Figures {
        qint64 createdAtMs = 0;
        double durationSeconds = 0; ///< end minus start, not clamped
        int characters = 0; ///< user-perceived characters of transcribeContent
    };
    /**
     * The figures of every record, oldest createdAt first. Built in one pass over the file and kept
     * until a record changes here or another connection commits.
     */
    [[nodiscard]] const std::vector<Figures> &figuresOldestFirst();

Q_SIGNALS:
    /** A record was inserted, replaced or deleted. */
    void recordsChanged();
    /** A stored record's field changed through its setter. */
    void recordUpdated(const QString &id);

private:
    friend class TranscribeRecord;
    bool open();
    bool migrate(int from);
    void fail(const QString &message);
    using ColumnValue = std::pair<const char *, QVariant>;
    /** Writes the columns of a stored record in one statement; false (logged) when the store did not take it. */
    bool updateColumns(TranscribeRecord *record, const QList<ColumnValue> &columns);
    TranscribeRecord *adopt(const TranscribeRecord::Fields &fields);
    QList<TranscribeRecord *> query(const QString &sql, const QVariantList &bindings, int limit);
    [[nodiscard]] QSqlDatabase database() const;
    [[nodiscard]] qint64 dataVersion() const;
    bool ensureSearchIndex();
    void updateSearchIndex(const TranscribeRecord &record);

    QString m_filePath;
    int m_busyTimeoutMs = defaultBusyTimeoutMs;
    QString m_connectionName;
    State m_state = State::Failed;
    QString m_error;
    QHash<QString, QPointer<TranscribeRecord>> m_records;

    struct SearchEntry {
        qint64 createdAt = 0;
        QString foldedContent; ///< transcribeContent in TextSearch's form
    };
    // id -> the fields search needs, built on the first search.
    QHash<QString, SearchEntry> m_searchIndex;
    bool m_searchIndexValid = false;
    qint64 m_searchVersion = -1;

    std::vector<Figures> m_figures;
    bool m_figuresValid = false;
    qint64 m_figuresVersion = -1;
};
