#pragma once

#include "Pages/History/HistoryRecordModel.h"
#include "Stores/TranscribeRecord.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqml.h>

#include <QCoroTask>

class TranscribeRecord;
class TranscribeRecordStore;

/** Makes TranscribeRecord known to QML as a property type (it is created by the store, never by QML). */
struct TranscribeRecordForeign {
    Q_GADGET
    QML_FOREIGN(TranscribeRecord)
    QML_ANONYMOUS
};

/**
 * @brief The history page's state and actions: the list, search, selection and merge, copy, delete,
 * re-transcription, the detail sheet and the toast.
 *
 * Created by the page each time it is shown; reaches the record store, re-transcription, clipboard and file
 * manager through their shared() instances. A re-transcription it starts runs to its end even when the page is
 * gone; its completion then touches nothing of the page.
 */
class HistoryViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HistoryRecordModel *records READ records CONSTANT)
    /** Every stored record, not capped (the page's badge). */
    Q_PROPERTY(int totalCount READ totalCount NOTIFY totalCountChanged)
    /** The list is capped: the footer "Showing 500 most recent records" follows it. */
    Q_PROPERTY(bool isCapped READ isCapped NOTIFY totalCountChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isSelectionMode READ isSelectionMode NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool showToast READ showToast NOTIFY toastChanged)
    Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastChanged)
    Q_PROPERTY(TranscribeRecord *detailRecord READ detailRecord NOTIFY detailRecordChanged)
    Q_PROPERTY(bool detailRetranscribing READ detailRetranscribing NOTIFY detailRetranscribingChanged)

public:
    static constexpr qint64 toastMs = 2000;

    explicit HistoryViewModel(QObject *parent = nullptr);
    explicit HistoryViewModel(TranscribeRecordStore *store, QObject *parent = nullptr);
    ~HistoryViewModel() override;

    [[nodiscard]] HistoryRecordModel *records() const { return m_model; }
    [[nodiscard]] int totalCount() const { return m_totalCount; }
    [[nodiscard]] bool isCapped() const { return m_totalCount >= HistoryRecordModel::cap; }
    [[nodiscard]] QString searchText() const;
    void setSearchText(const QString &text);
    [[nodiscard]] bool isSelectionMode() const { return m_selectionMode; }
    [[nodiscard]] int selectedCount() const { return int(m_selected.size()); }
    [[nodiscard]] QSet<QString> selectedIds() const { return m_selected; }
    [[nodiscard]] QSet<QString> retranscribingIds() const { return m_retranscribing; }
    [[nodiscard]] bool showToast() const { return m_showToast; }
    [[nodiscard]] QString toastMessage() const { return m_toastMessage; }
    [[nodiscard]] TranscribeRecord *detailRecord() const { return m_detail; }
    [[nodiscard]] bool detailRetranscribing() const;

    /** The listed records, in list order. */
    [[nodiscard]] QList<TranscribeRecord *> filteredRecords() const;
    /** The selected, listed records' non-empty texts, oldest first (stable), joined by line feeds. */
    [[nodiscard]] QString mergedText() const;

    Q_INVOKABLE void toggleSelectionMode();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void toggleSelection(const QString &id);
    /** Leaves selection mode; false (not handled) outside it. */
    Q_INVOKABLE bool escapeKey();
    Q_INVOKABLE void mergeAndCopy();
    Q_INVOKABLE void copyRecord(const QString &text);
    /** Copies a text without a toast (the detail sheet's copy buttons show their own mark). */
    Q_INVOKABLE void copyText(const QString &text);
    Q_INVOKABLE void openDetail(TranscribeRecord *record);
    Q_INVOKABLE void closeDetail();
    /** False when the store could not delete it (the toast says so and the record stays). */
    Q_INVOKABLE bool deleteRecord(TranscribeRecord *record);
    Q_INVOKABLE void deleteFromDetail(TranscribeRecord *record);
    Q_INVOKABLE void retranscribe(TranscribeRecord *record);
    Q_INVOKABLE void presentToast(const QString &text);
    /** Shows the audio file in the file manager, or says that it is missing. */
    Q_INVOKABLE void revealAudio(const QString &path);

Q_SIGNALS:
    void totalCountChanged();
    void searchTextChanged();
    void selectionChanged();
    void toastChanged();
    void detailRecordChanged();
    void detailRetranscribingChanged();

private:
    void updateTotalCount();
    void setSelected(const QSet<QString> &ids, bool selectionMode);
    void setRetranscribing(const QSet<QString> &ids);
    void setDetail(TranscribeRecord *record);
    QCoro::Task<> runRetranscription(QPointer<TranscribeRecord> record, QString id);

    QPointer<TranscribeRecordStore> m_store;
    HistoryRecordModel *m_model = nullptr;
    int m_totalCount = 0;
    bool m_selectionMode = false;
    QSet<QString> m_selected;
    QSet<QString> m_retranscribing;
    bool m_showToast = false;
    QString m_toastMessage = QStringLiteral("Copied to clipboard");
    QPointer<TranscribeRecord> m_detail;
};
