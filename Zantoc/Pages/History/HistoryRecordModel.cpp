/*
 * Narrows the record list for the history page and adds three roles to those of the base model: a
 * day group, a selection mark and a re-transcription mark. The group is worked out from the clock
 * whenever a row is read. The marks are two id sets handed in from outside; replacing a set
 * signals the rows whose membership differs, and views then fetch the new values through data().
 */
#include "Pages/History/HistoryRecordModel.h"

#include "Pages/History/RecordPresentation.h"
#include "Platform/Clock.h"
#include "Stores/TranscribeRecord.h"

#include <QCoreApplication>

namespace RP = RecordPresentation;

HistoryRecordModel::HistoryRecordModel(TranscribeRecordStore *store, QObject *parent)
    : TranscribeRecordModel(store, cap, parent)
{
    // The base class filtered while it was constructed, before this class's rule existed.
    refilter();
}

bool HistoryRecordModel::accepts(const TranscribeRecord &record) const
{
    // Both conditions must hold: a failed recognition that still has an audio path stays listed,
    // subject to the base rule.
    if (RP::isASRError(record.rawTranscribeContent()) && record.audioFilePath().isEmpty())
        return false;
    return TranscribeRecordModel::accepts(record);
}

QString HistoryRecordModel::groupKey(const QDateTime &createdAt) const
{
    // The label depends on the current moment, so the same record can read "Today" before midnight
    // and "Yesterday" after it.
    const RP::DayKey key = RP::dayKey(createdAt, Clock::shared()->now(), m_zone);
    switch (key.day) {
    case RP::Day::Today:
        return QCoreApplication::translate("HistoryView", "Today");
    case RP::Day::Yesterday:
        return QCoreApplication::translate("HistoryView", "Yesterday");
    case RP::Day::Other:
        break;
    }
    return key.date;
}

void HistoryRecordModel::setTimeZone(const QTimeZone &zone)
{
    m_zone = zone;
    refreshRows();
}

QVariant HistoryRecordModel::data(const QModelIndex &index, int role) const
{
    const TranscribeRecord *record = recordAt(index.row());
    if (!record)
        return {};
    switch (role) {
    case GroupKeyRole:
        return groupKey(record->createdAt());
    case IsSelectedRole:
        return m_selected.contains(record->id());
    case IsRetranscribingRole:
        return m_retranscribing.contains(record->id());
    default:
        return TranscribeRecordModel::data(index, role);
    }
}

QHash<int, QByteArray> HistoryRecordModel::roleNames() const
{
    QHash<int, QByteArray> roles = TranscribeRecordModel::roleNames();
    roles.insert(GroupKeyRole, "groupKey");
    roles.insert(IsSelectedRole, "isSelected");
    roles.insert(IsRetranscribingRole, "isRetranscribing");
    return roles;
}

void HistoryRecordModel::setSelectedIds(const QSet<QString> &ids)
{
    // The new set is stored before markChanged() signals, because a view may call data() from
    // within dataChanged.
    const QSet<QString> before = std::exchange(m_selected, ids);
    markChanged(before, ids, IsSelectedRole);
}

void HistoryRecordModel::setRetranscribingIds(const QSet<QString> &ids)
{
    const QSet<QString> before = std::exchange(m_retranscribing, ids);
    markChanged(before, ids, IsRetranscribingRole);
}

void HistoryRecordModel::markChanged(const QSet<QString> &before, const QSet<QString> &after, int role)
{
    QSet<QString> changed = before;
    changed.unite(after);
    for (const QString &id : std::as_const(changed)) {
        // Going from {a, b} to {b, c} signals a and c; b is in both sets and its row stays
        // untouched.
        if (before.contains(id) == after.contains(id))
            continue;
        // An id without a row here, such as one hidden by the search, gives a negative row and
        // needs no signal.
        const int row = rowOf(id);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {role});
    }
}
