#include "Stores/TranscribeRecordModel.h"

#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

using namespace Qt::StringLiterals;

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
    Q_EMIT searchTextChanged();
    refilter();
}

bool TranscribeRecordModel::accepts(const TranscribeRecord &record) const
{
    return m_searchText.isEmpty() || record.transcribeContent().contains(m_searchText, Qt::CaseInsensitive);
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
    refilter();
}

void TranscribeRecordModel::refilter()
{
    const int before = count();
    beginResetModel();
    m_records.clear();
    // The cap comes before the search: only the newest `limit` records are searched.
    for (const QPointer<TranscribeRecord> &record : std::as_const(m_loaded)) {
        if (record && accepts(*record))
            m_records.append(record);
    }
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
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
