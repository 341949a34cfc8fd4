#pragma once

#include "Stores/HotwordItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

/**
 * @brief The tags of the vocabulary page: one row per hotword, in the store's order, with whether its deletion runs.
 *
 * Roles: "hotwordId", "text", "isDeleting".
 */
class HotwordTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCountProperty NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, IsDeletingRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /** Takes the store's list; rows that stay keep their place in views, new and gone ones are inserted and removed. */
    void setItems(const QList<HotwordItem> &items);
    void setDeletingIds(const QSet<QString> &ids);

    [[nodiscard]] QString idAt(int row) const;
    [[nodiscard]] QString textAt(int row) const;
    [[nodiscard]] bool isDeletingAt(int row) const;

Q_SIGNALS:
    void countChanged();

private:
    [[nodiscard]] int rowCountProperty() const { return rowCount(); }

    QList<HotwordItem> m_items;
    QSet<QString> m_deleting;
};
