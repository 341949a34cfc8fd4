/*
 * Serves a list of hotwords to a view and reports a single insert at the front or a single removal
 * as such, so the other delegates survive. The items and the set of ids being deleted arrive
 * through separate calls, and data() joins them by id. An id in the set that has no row simply has
 * no effect.
 */
#include "Pages/Settings/HotwordTagModel.h"

using namespace Qt::StringLiterals;

int HotwordTagModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant HotwordTagModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const HotwordItem &item = m_items.at(index.row());
    switch (role) {
    case IdRole:
        return item.id;
    case Qt::DisplayRole:
    case TextRole:
        return item.text;
    case IsDeletingRole:
        return m_deleting.contains(item.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> HotwordTagModel::roleNames() const
{
    return {{IdRole, "hotwordId"}, {TextRole, "text"}, {IsDeletingRole, "isDeleting"}};
}

void HotwordTagModel::setItems(const QList<HotwordItem> &items)
{
    if (items == m_items)
        return;
    const qsizetype oldCount = m_items.size();
    // The common changes are one item added at the front and one item removed: keep the other delegates.
    if (items.size() == oldCount + 1 && items.mid(1) == m_items) {
        beginInsertRows({}, 0, 0);
        m_items = items;
        endInsertRows();
    } else if (items.size() == oldCount - 1) {
        // Finds the first differing row, then checks that the rest lines up once it is skipped:
        // from a, b, c to a, c, gone stops at 1 and both tails are c. items is the shorter list,
        // so its size bounds both reads.
        qsizetype gone = 0;
        while (gone < items.size() && items.at(gone) == m_items.at(gone))
            ++gone;
        if (items.mid(gone) == m_items.mid(gone + 1)) {
            beginRemoveRows({}, int(gone), int(gone));
            m_items = items;
            endRemoveRows();
        } else {
            beginResetModel();
            m_items = items;
            endResetModel();
        }
    } else {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    if (m_items.size() != oldCount)
        Q_EMIT countChanged();
}

void HotwordTagModel::setDeletingIds(const QSet<QString> &ids)
{
    // Ids in just one of the two sets: from {a, b} to {b, c} these are a and c, so b's row is left
    // alone. m_deleting is replaced before the signals because views read the new value back
    // through data().
    const QSet<QString> changed = (ids - m_deleting) + (m_deleting - ids);
    m_deleting = ids;
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (changed.contains(m_items.at(row).id)) {
            const QModelIndex index = this->index(int(row));
            Q_EMIT dataChanged(index, index, {IsDeletingRole});
        }
    }
}

QString HotwordTagModel::idAt(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row).id : QString();
}

QString HotwordTagModel::textAt(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row).text : QString();
}

bool HotwordTagModel::isDeletingAt(int row) const
{
    return row >= 0 && row < m_items.size() && m_deleting.contains(m_items.at(row).id);
}
