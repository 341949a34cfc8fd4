/*
 * Carries out the history page's actions on the record store and keeps the page state that goes
 * with them. Selection and re-transcription are held as sets of record ids; one setter for each
 * stores the set, passes it to the list model and signals the page. Whether the open detail is
 * being re-transcribed is derived from the detail record and the running ids, so both setters
 * compare it before and after their change. Actions report their outcome through a shared toast,
 * which the app clock hides.
 */
#include "Pages/History/HistoryViewModel.h"

#include "Account/AnalyticsTracker.h"
#include "Account/AuthError.h"
#include "Pages/History/RecordPresentation.h"
#include "Platform/Clock.h"
#include "Platform/FileReveal.h"
#include "Platform/IClipboardAccess.h"
#include "Speech/FileReadError.h"
#include "Speech/RetranscribeError.h"
#include "Speech/Retranscription.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("HistoryView", text);
}
}

HistoryViewModel::HistoryViewModel(QObject *parent)
    : HistoryViewModel(TranscribeRecordStore::shared(), parent)
{
}

HistoryViewModel::HistoryViewModel(TranscribeRecordStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_model(new HistoryRecordModel(store, this))
{
    if (store) {
        connect(store, &TranscribeRecordStore::recordsChanged, this, &HistoryViewModel::updateTotalCount);
        // The open sheet's record may have been deleted elsewhere.
        connect(store, &TranscribeRecordStore::recordsChanged, this, [this] {
            if (m_detail && m_store && !m_store->record(m_detail->id()))
                setDetail(nullptr);
        });
    }
    // The signal reports later changes, so the first count has to be read here.
    updateTotalCount();
}

HistoryViewModel::~HistoryViewModel() = default;

void HistoryViewModel::updateTotalCount()
{
    const int count = m_store ? m_store->count() : 0;
    if (count == m_totalCount)
        return;
    m_totalCount = count;
    Q_EMIT totalCountChanged();
}

QString HistoryViewModel::searchText() const
{
    return m_model->searchText();
}

void HistoryViewModel::setSearchText(const QString &text)
{
    // The model holds the search text, so the comparison must come before it is handed the new
    // one.
    if (text == m_model->searchText())
        return;
    m_model->setSearchText(text);
    Q_EMIT searchTextChanged();
}

bool HistoryViewModel::detailRetranscribing() const
{
    return m_detail && m_retranscribing.contains(m_detail->id());
}

QList<TranscribeRecord *> HistoryViewModel::filteredRecords() const
{
    QList<TranscribeRecord *> records;
    records.reserve(m_model->rowCount());
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (TranscribeRecord *record = m_model->recordAt(row))
            records.append(record);
    }
    return records;
}

QString HistoryViewModel::mergedText() const
{
    QList<TranscribeRecord *> chosen;
    // Starts from the listed records, so a selected id that the search hides adds no text.
    for (TranscribeRecord *record : filteredRecords()) {
        if (m_selected.contains(record->id()))
            chosen.append(record);
    }
    // Records created at the same moment keep their list order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const TranscribeRecord *a, const TranscribeRecord *b) {
        return a->createdAt() < b->createdAt();
    });
    QStringList texts;
    for (const TranscribeRecord *record : std::as_const(chosen)) {
        if (!record->transcribeContent().isEmpty())
            texts.append(record->transcribeContent());
    }
    return texts.join(u'\n');
}

void HistoryViewModel::setSelected(const QSet<QString> &ids, bool selectionMode)
{
    // Mode and ids share one signal, so both must be equal before the call can be dropped.
    if (ids == m_selected && selectionMode == m_selectionMode)
        return;
    m_selected = ids;
    m_selectionMode = selectionMode;
    m_model->setSelectedIds(ids);
    Q_EMIT selectionChanged();
}

void HistoryViewModel::toggleSelectionMode()
{
    // Leaving selection mode empties the selection; entering it keeps the ids already held.
    setSelected(m_selectionMode ? QSet<QString>() : m_selected, !m_selectionMode);
}

void HistoryViewModel::clearSelection()
{
    setSelected({}, false);
}

void HistoryViewModel::toggleSelection(const QString &id)
{
    QSet<QString> ids = m_selected;
    // remove() returns false when the id was not in the set, which is the case where it has to be
    // added.
    if (!ids.remove(id))
        ids.insert(id);
    setSelected(ids, m_selectionMode);
}

bool HistoryViewModel::escapeKey()
{
    if (!m_selectionMode)
        return false;
    clearSelection();
    return true;
}

void HistoryViewModel::mergeAndCopy()
{
    const QString text = mergedText();
    // With nothing to copy, the clipboard, the selection and the mode all stay as they are.
    if (text.isEmpty())
        return;
    copyText(text);
    // Read before clearSelection() below, which would turn the count into 0.
    const int count = selectedCount();
    AnalyticsTracker::trackMergeCopyUsed(count);
    presentToast(RecordPresentation::fill(tr("Merged %d records and copied"), QString::number(count)));
    clearSelection();
}

void HistoryViewModel::copyText(const QString &text)
{
    if (IClipboardAccess *clipboard = IClipboardAccess::shared())
        clipboard->setText(text);
}

void HistoryViewModel::copyRecord(const QString &text)
{
    copyText(text);
    presentToast(tr("Copied to clipboard"));
}

void HistoryViewModel::setDetail(TranscribeRecord *record)
{
    if (m_detail == record)
        return;
    // The derived flag must be read before m_detail changes. Moving from a running record to an
    // idle one signals it, while moving between two running ones does not.
    const bool wasRetranscribing = detailRetranscribing();
    m_detail = record;
    Q_EMIT detailRecordChanged();
    if (detailRetranscribing() != wasRetranscribing)
        Q_EMIT detailRetranscribingChanged();
}

void HistoryViewModel::openDetail(TranscribeRecord *record)
{
    setDetail(record);
}

void HistoryViewModel::closeDetail()
{
    setDetail(nullptr);
}

// A null record counts as deleted, so deleteFromDetail() closes the sheet for it. Without a store,
// a real record gives the failure toast and false.
bool HistoryViewModel::deleteRecord(TranscribeRecord *record)
{
    // The recording's audio file stays on disk.
    if (!record || (m_store && m_store->remove(record)))
        return true;
    presentToast(tr("Could not delete the record"));
    return false;
}

void HistoryViewModel::deleteFromDetail(TranscribeRecord *record)
{
    if (deleteRecord(record))
        closeDetail();
}

void HistoryViewModel::setRetranscribing(const QSet<QString> &ids)
{
    const bool wasDetail = detailRetranscribing();
    m_retranscribing = ids;
    m_model->setRetranscribingIds(ids);
    if (detailRetranscribing() != wasDetail)
        Q_EMIT detailRetranscribingChanged();
}

void HistoryViewModel::retranscribe(TranscribeRecord *record)
{
    // A record already being re-transcribed is left to its current run.
    if (!record || m_retranscribing.contains(record->id()))
        return;
    const QString id = record->id();
    // The id is marked before the coroutine starts, because its body runs at once up to the first
    // suspension. A failure found there removes the id again before this method returns.
    setRetranscribing(m_retranscribing + QSet<QString>{id});
    // Runs detached: the frame lives until the re-transcription ends, whether or not the page is still there.
    runRetranscription(QPointer<TranscribeRecord>(record), id);
}

QCoro::Task<> HistoryViewModel::runRetranscription(QPointer<TranscribeRecord> record, QString id)
{
    // Kept in the coroutine frame, so it can still tell after the wait whether this object exists.
    const QPointer<HistoryViewModel> page(this);
    QString failure;
    bool succeeded = false;
    try {
        Retranscription *retranscription = Retranscription::shared();
        // The failure is thrown, so that it takes the same path to the toast as an error from the
        // run itself.
        if (!retranscription || !record)
            throw RetranscribeError::fileNotFound();
        QCoro::Task<std::pair<QString, QString>> task = retranscription->retranscribeRecord(record);
        co_await task;
        // Reached just when the wait ended without an exception; otherwise a handler below fills
        // in the failure text.
        succeeded = true;
    } catch (const RetranscribeError &e) {
        failure = e.message();
    } catch (const AuthError &e) {
        failure = e.message();
    } catch (const FileReadError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Sent before the page check, so a success counts even after the page was closed. Nothing up
    // to that check may use a member of this object.
    if (succeeded)
        AnalyticsTracker::trackRetranscribeUsed(u"history"_s);
    // The page may be gone by now: its state went with it.
    if (!page)
        co_return;
    if (succeeded)
        presentToast(tr("Retranscribed successfully"));
    else
        presentToast(RecordPresentation::fill(tr("Retranscribe failed: %@"), failure));
    // Copied from the member after the wait, since other runs may have started or ended meanwhile.
    // If a and b were running and a ends, {b} remains.
    QSet<QString> ids = m_retranscribing;
    ids.remove(id);
    setRetranscribing(ids);
}

void HistoryViewModel::presentToast(const QString &text)
{
    // The signal goes out even when a toast is already visible, so that its text is replaced.
    m_toastMessage = text;
    m_showToast = true;
    Q_EMIT toastChanged();
    // Never cancelled: a second toast keeps the first one's hide time.
    Clock::shared()->schedule(toastMs, this, [this] {
        // With toasts at 0 ms and 1500 ms, the first callback hides the second toast at 2000 ms,
        // and the one at 3500 ms finds nothing to hide.
        if (!m_showToast)
            return;
        m_showToast = false;
        Q_EMIT toastChanged();
    });
}

void HistoryViewModel::revealAudio(const QString &path)
{
    // Having no file manager service gives the same toast as a missing file; other outcomes show
    // none.
    FileReveal *reveal = FileReveal::shared();
    if (!reveal || reveal->reveal(path) == FileReveal::Outcome::Missing)
        presentToast(tr("Audio file not found"));
}
