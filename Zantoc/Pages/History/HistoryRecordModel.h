#pragma once

#include "Stores/TranscribeRecordModel.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

/**
 * @brief The history page's list: the newest 500 records, without failed recognitions that have no audio, narrowed
 * by the search; each row also carries its day group ("Today", "Yesterday" or "yyyy-MM-dd") and the page's
 * selection and re-transcription marks.
 *
 * The day groups follow the app clock at the moment a row is read; every store change reads the rows again.
 */
class HistoryRecordModel : public TranscribeRecordModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    static constexpr int cap = 500;

    enum HistoryRole {
        GroupKeyRole = DurationRole + 1,
        IsSelectedRole,
        IsRetranscribingRole,
    };

    explicit HistoryRecordModel(TranscribeRecordStore *store, QObject *parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /** The group header of a record created at createdAt, seen now. */
    [[nodiscard]] QString groupKey(const QDateTime &createdAt) const;
    /** The zone of the day groups; the system's unless a test sets another. */
    void setTimeZone(const QTimeZone &zone);

    void setSelectedIds(const QSet<QString> &ids);
    void setRetranscribingIds(const QSet<QString> &ids);

protected:
    [[nodiscard]] bool accepts(const TranscribeRecord &record) const override;

private:
    void markChanged(const QSet<QString> &before, const QSet<QString> &after, int role);

    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QSet<QString> m_selected;
    QSet<QString> m_retranscribing;
};
