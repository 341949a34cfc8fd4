#pragma once

#include "Core/TextSearch.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>

class TranscribeRecord;
class TranscribeRecordStore;

/**
 * @brief A live list of history records, newest createdAt first, for views to bind to.
 *
 * The newest `limit` records (0: all), then those whose transcribeContent contains `searchText` (as TextSearch
 * matches: case folded in full, composed and decomposed accents alike; empty: all). Follows the store in place: inserts, deletions and changes arrive as row insertions, removals and
 * changes, never as a reset, so a view keeps its position.
 * The search runs in memory over the loaded records: a new search text never goes back to the store.
 * Subclasses narrow the list further through accepts().
 */
class TranscribeRecordModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RecordRole = Qt::UserRole + 1,
        IdRole,
        RecordingStartTimeRole,
        RecordingEndTimeRole,
        AudioFilePathRole,
        TranscribeMethodRole,
        TranscribeContentRole,
        RawTranscribeContentRole,
        FirstPacketTimeRole,
        VadConfirmTimeRole,
        RecordingModeRawRole,
        ActionIdRole,
        PostprocessTimeMsRole,
        CreatedAtRole,
        DurationRole,
    };
    Q_ENUM(Role)

    explicit TranscribeRecordModel(TranscribeRecordStore *store, QObject *parent = nullptr);
    /** Loads only the newest `limit` records (0: all). */
    TranscribeRecordModel(TranscribeRecordStore *store, int limit, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int limit() const { return m_limit; }
    void setLimit(int limit);
    [[nodiscard]] QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] int count() const { return int(m_records.size()); }

    [[nodiscard]] TranscribeRecord *recordAt(int row) const;
    [[nodiscard]] Q_INVOKABLE int rowOf(const QString &id) const;

public Q_SLOTS:
    /** Loads the newest records from the store again and filters them. */
    void reload();

protected:
    /** Whether a loaded record is listed; the default is the search match. Call refilter() when the rule changes. */
    [[nodiscard]] virtual bool accepts(const TranscribeRecord &record) const;
    /** Applies accepts() to the loaded records again, inserting and removing rows. */
    void refilter();
    /** Emits dataChanged for every listed row (values derived from outside the record changed). */
    void refreshRows();
    /** Emits dataChanged for the row of this id, if listed. */
    void notifyRowChanged(const QString &id);

Q_SIGNALS:
    void limitChanged();
    void searchTextChanged();
    void countChanged();

private:
    void onRecordUpdated(const QString &id);
    [[nodiscard]] const QString &foldedContent(const TranscribeRecord &record) const;
    void updateRowsTo(const QList<TranscribeRecord *> &next);

    QPointer<TranscribeRecordStore> m_store;
    QList<QPointer<TranscribeRecord>> m_loaded;
    QList<QPointer<TranscribeRecord>> m_records;
    int m_limit = 0;
    QString m_searchText;
    TextSearch m_search;
    struct Folded {
        QString content;
        QString folded;
    };
    // Each loaded record's text in the search's form, made on its first search and again when the text changed.
    mutable QHash<const TranscribeRecord *, Folded> m_folded;
};
