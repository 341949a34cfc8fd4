#include "Stores/TranscribeRecordModel.h"

#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

using namespace Qt::StringLiterals;

TranscribeRecordModel::TranscribeRecordModel(TranscribeRecordStore *store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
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
    reload();
}

void TranscribeRecordModel::reload()
{
    const int before = count();
    beginResetModel();
    m_records.clear();
    if (m_store) {
        // The cap comes before the search: only the newest `limit` records are searched.
        const QList<TranscribeRecord *> newest = m_store->fetchNewest(m_limit);
        for (TranscribeRecord *record : newest) {
            if (m_searchText.isEmpty() || record->transcribeContent().contains(m_searchText, Qt::CaseInsensitive))
                m_records.append(record);
        }
    }
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void TranscribeRecordModel::onRecordUpdated(const QString &id)
{
    if (!m_searchText.isEmpty()) {
        reload(); // the change may move the record in or out of the search result
        return;
    }
    const int row = rowOf(id);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}
