#include "Stores/TranscribeRecordModel.h"

#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Which of the values form one longest strictly increasing run (in their order); patience sorting, n log n.
QList<bool> longestIncreasingRun(const QList<int> &values)
{
    QList<int> tails; // index of the last value of the best run of each length
    QList<int> previous(values.size(), -1);
    for (int i = 0; i < values.size(); ++i) {
        const auto at = std::lower_bound(tails.cbegin(), tails.cend(), values.at(i),
                                         [&values](int index, int value) { return values.at(index) < value; });
        const qsizetype length = at - tails.cbegin();
        previous[i] = length > 0 ? tails.at(length - 1) : -1;
        if (length == tails.size())
            tails.append(i);
        else
            tails[length] = i;
    }
    QList<bool> inRun(values.size(), false);
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous.at(i))
        inRun[i] = true;
    return inRun;
}
}

TranscribeRecordModel::TranscribeRecordModel(TranscribeRecordStore *store, QObject *parent)
    : TranscribeRecordModel(store, 0, parent)
{
}

TranscribeRecordModel::TranscribeRecordModel(TranscribeRecordStore *store, int limit, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_limit(limit)
{
    if (m_store) {
        connect(m_store, &TranscribeRecordStore::recordsChanged, this, &TranscribeRecordModel::reload);
        connect(m_store, &TranscribeRecordStore::recordUpdated, this, &TranscribeRecordModel::onRecordUpdated);
    }
    reload();
}

int TranscribeRecordModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

TranscribeRecord *TranscribeRecordModel::recordAt(int row) const
{
    return row >= 0 && row < m_records.size() ? m_records.at(row).data() : nullptr;
}

int TranscribeRecordModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_records.size(); ++row) {
        if (m_records.at(row) && m_records.at(row)->id() == id)
            return row;
    }
    return -1;
}

QVariant TranscribeRecordModel::data(const QModelIndex &index, int role) const
{
    const TranscribeRecord *record = recordAt(index.row());
    if (!index.isValid() || !record)
        return {};
    switch (role) {
    case RecordRole:
        return QVariant::fromValue(const_cast<TranscribeRecord *>(record));
    case IdRole:
        return record->id();
    case RecordingStartTimeRole:
        return record->recordingStartTime();
    case RecordingEndTimeRole:
        return record->recordingEndTime();
    case AudioFilePathRole:
        return record->audioFilePath();
    case TranscribeMethodRole:
        return record->transcribeMethod();
    case Qt::DisplayRole:
    case TranscribeContentRole:
        return record->transcribeContent();
    case RawTranscribeContentRole:
        return record->rawTranscribeContentVariant();
    case FirstPacketTimeRole:
        return record->firstPacketTime();
    case VadConfirmTimeRole:
        return record->vadConfirmTime();
    case RecordingModeRawRole:
        return record->recordingModeRaw();
    case ActionIdRole:
        return record->actionIdVariant();
    case PostprocessTimeMsRole:
        return record->postprocessTimeMsVariant();
    case CreatedAtRole:
        return record->createdAt();
    case DurationRole:
        return record->duration();
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscribeRecordModel::roleNames() const
{
    return {{RecordRole, "record"},
            {IdRole, "recordId"},
            {RecordingStartTimeRole, "recordingStartTime"},
            {RecordingEndTimeRole, "recordingEndTime"},
            {AudioFilePathRole, "audioFilePath"},
            {TranscribeMethodRole, "transcribeMethod"},
            {TranscribeContentRole, "transcribeContent"},
            {RawTranscribeContentRole, "rawTranscribeContent"},
            {FirstPacketTimeRole, "firstPacketTime"},
            {VadConfirmTimeRole, "vadConfirmTime"},
            {RecordingModeRawRole, "recordingModeRaw"},
            {ActionIdRole, "actionId"},
            {PostprocessTimeMsRole, "postprocessTimeMs"},
            {CreatedAtRole, "createdAt"},
            {DurationRole, "duration"}};
}

void TranscribeRecordModel::setLimit(int limit)
{
    if (m_limit == limit)
        return;
    m_limit = limit;
    Q_EMIT limitChanged();
    reload();
}

void TranscribeRecordModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    m_search = TextSearch(text);
    Q_EMIT searchTextChanged();
    refilter();
}

bool TranscribeRecordModel::accepts(const TranscribeRecord &record) const
{
    return m_search.isEmpty() || m_search.matchesFolded(foldedContent(record));
}

const QString &TranscribeRecordModel::foldedContent(const TranscribeRecord &record) const
{
    const QString content = record.transcribeContent();
    auto it = m_folded.find(&record);
    if (it == m_folded.end())
        it = m_folded.insert(&record, {content, TextSearch::fold(content)});
    else if (it->content != content)
        *it = {content, TextSearch::fold(content)};
    return it->folded;
}

void TranscribeRecordModel::reload()
{
    m_loaded.clear();
    if (m_store) {
        const QList<TranscribeRecord *> newest = m_store->fetchNewest(m_limit);
        m_loaded.reserve(newest.size());
        for (TranscribeRecord *record : newest)
            m_loaded.append(record);
    }
    // Keep the folded texts of the records still loaded only. A cached text is checked against the record's own
    // before use, so a deleted record's address taken by another record cannot mislead the search.
    QHash<const TranscribeRecord *, Folded> kept;
    for (const QPointer<TranscribeRecord> &record : std::as_const(m_loaded)) {
        if (const auto it = m_folded.constFind(record.data()); it != m_folded.cend())
            kept.insert(record.data(), *it);
    }
    m_folded = std::move(kept);
    refilter();
    // A record saved again under its id keeps its object and row but holds new values.
    refreshRows();
}

void TranscribeRecordModel::refilter()
{
    QList<TranscribeRecord *> next;
    next.reserve(m_loaded.size());
    // The cap comes before the search: only the newest `limit` records are searched.
    for (const QPointer<TranscribeRecord> &record : std::as_const(m_loaded)) {
        if (record && accepts(*record))
            next.append(record);
    }
    const int before = count();
    updateRowsTo(next);
    if (count() != before)
        Q_EMIT countChanged();
}

void TranscribeRecordModel::refreshRows()
{
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_records.size()) - 1));
}

// Turns the listed rows into `next` through removals and insertions, never a reset: a view keeps its scroll
// position and the rows it has built. The rows that stay are the longest run already in the new order; a record
// whose place changed is taken out and put back.
void TranscribeRecordModel::updateRowsTo(const QList<TranscribeRecord *> &next)
{
    QHash<const TranscribeRecord *, int> newRow;
    for (int row = 0; row < next.size(); ++row)
        newRow.insert(next.at(row), row);
    QList<int> order;
    for (const QPointer<TranscribeRecord> &record : std::as_const(m_records))
        order.append(newRow.value(record.data(), -1));
    QList<int> kept;
    QList<int> keptRows;
    for (int row = 0; row < order.size(); ++row) {
        if (order.at(row) >= 0) {
            kept.append(order.at(row));
            keptRows.append(row);
        }
    }
    QList<bool> stays(order.size(), false);
    const QList<bool> inRun = longestIncreasingRun(kept);
    for (int i = 0; i < keptRows.size(); ++i)
        stays[keptRows.at(i)] = inRun.at(i);

    for (int last = int(m_records.size()) - 1; last >= 0;) {
        if (stays.at(last)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !stays.at(first - 1))
            --first;
        beginRemoveRows({}, first, last);
        m_records.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // What is left is in the new order: put in the missing records, a run at a time.
    for (int row = 0; row < next.size();) {
        if (row < m_records.size() && m_records.at(row) == next.at(row)) {
            ++row;
            continue;
        }
        // Up to the record that stays at this row, or to the end.
        const TranscribeRecord *following = row < m_records.size() ? m_records.at(row).data() : nullptr;
        int last = row;
        while (last + 1 < next.size() && next.at(last + 1) != following)
            ++last;
        beginInsertRows({}, row, last);
        for (int i = row; i <= last; ++i)
            m_records.insert(i, next.at(i));
        endInsertRows();
        row = last + 1;
    }
    Q_ASSERT(m_records.size() == next.size());
}

void TranscribeRecordModel::notifyRowChanged(const QString &id)
{
    const int row = rowOf(id);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

void TranscribeRecordModel::onRecordUpdated(const QString &id)
{
    TranscribeRecord *changed = nullptr;
    for (const QPointer<TranscribeRecord> &record : std::as_const(m_loaded)) {
        if (record && record->id() == id) {
            changed = record;
            break;
        }
    }
    if (!changed)
        return;
    // The change may move the record in or out of the list.
    if (accepts(*changed) != (rowOf(id) >= 0)) {
        refilter();
        return;
    }
    notifyRowChanged(id);
}
