/*
 * Runs the vocabulary page: hands each change to the shared store and reports results in a success
 * or an error line. Adding, importing, clearing and deleting first set a busy flag or a deleting
 * id, then start a coroutine that awaits the store, checks through a QPointer that the page still
 * exists, updates the page and lastly drops the mark. The tags are not edited after an action;
 * they follow the store's change signal. Export takes two steps: exportAll() prepares content and
 * name, and saveExport() writes what was prepared.
 */
#include "Pages/Settings/HotwordsViewModel.h"

#include "Core/CrashLogger.h"
#include "Core/TextRules.h"
#include "Pages/Settings/HotwordsFile.h"
#include "Platform/Clock.h"
#include "Stores/HotwordsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {
const QString s_tag = u"HotwordsView"_s;
constexpr qint64 messageLifetimeMs = 3000;
}

HotwordsViewModel::HotwordsViewModel(QObject *parent)
    : QObject(parent)
    , m_store(HotwordsStore::shared())
{
    if (m_store) {
        m_tags.setItems(m_store->hotwords());
        connect(m_store, &HotwordsStore::hotwordsChanged, this, [this] {
            m_tags.setItems(m_store->hotwords());
            Q_EMIT storeChanged();
        });
        connect(m_store, &HotwordsStore::isLoadingChanged, this, &HotwordsViewModel::storeChanged);
        // shownError falls back to the store's text, so a store error has to refresh the message
        // properties too.
        connect(m_store, &HotwordsStore::errorChanged, this, &HotwordsViewModel::messagesChanged);
    }
}

HotwordsViewModel::~HotwordsViewModel() = default;

void HotwordsViewModel::setNewText(const QString &text)
{
    if (m_newText == text)
        return;
    // canAdd is derived, so it is sampled before and after the change and its signal is sent only
    // when it flips; typing a second letter sends none.
    const bool couldAdd = canAdd();
    m_newText = text;
    Q_EMIT newTextChanged();
    if (couldAdd != canAdd())
        Q_EMIT canAddChanged();
}

QString HotwordsViewModel::shownError() const
{
    // The page's own error hides the store's until it is reset.
    if (m_errorMessage)
        return *m_errorMessage;
    return m_store ? m_store->errorText() : QString();
}

bool HotwordsViewModel::canAdd() const
{
    return !m_isAdding && !trimmedSpacesAndTabs(m_newText).isEmpty();
}

int HotwordsViewModel::count() const
{
    return m_store ? int(m_store->hotwords().size()) : 0;
}

bool HotwordsViewModel::isLoading() const
{
    return m_store && m_store->isLoading();
}

QString HotwordsViewModel::clearConfirmMessage() const
{
    return tr("This will delete all %1 hotwords. This action cannot be undone.").arg(count());
}

QUrl HotwordsViewModel::suggestedExportUrl() const
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/'
                               + m_exportFileName);
}

QStringList HotwordsViewModel::splitInput(const QString &input)
{
    QStringList words;
    for (const QString &piece : trimmedSpacesAndTabs(input).split(u',')) {
        const QString word = trimmedSpacesAndTabs(piece);
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

void HotwordsViewModel::log(const QString &message) const
{
    CrashLogger::log(s_tag, message);
}

// flag is one of the page's own members, passed by reference so that one place sends the signals.
// Of the busy flags only m_isAdding enters canAdd(), so the others never cause canAddChanged().
void HotwordsViewModel::setBusy(bool &flag, bool value)
{
    if (flag == value)
        return;
    const bool couldAdd = canAdd();
    flag = value;
    Q_EMIT busyChanged();
    if (couldAdd != canAdd())
        Q_EMIT canAddChanged();
}

void HotwordsViewModel::setErrorMessage(const std::optional<QString> &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    Q_EMIT messagesChanged();
}

void HotwordsViewModel::showSuccess(const QString &text)
{
    m_successMessage = text;
    // Resets the error directly instead of through setErrorMessage(), so both lines change under
    // one signal.
    m_errorMessage.reset();
    Q_EMIT messagesChanged();
    clearSuccessLater();
}

// Neither timer is cancelled or replaced: each clears its line 3 s after it was started, whatever the line holds.
void HotwordsViewModel::clearSuccessLater()
{
    Clock::shared()->schedule(messageLifetimeMs, this, [this] {
        if (m_successMessage) {
            m_successMessage.reset();
            Q_EMIT messagesChanged();
        }
    });
}

void HotwordsViewModel::clearErrorLater()
{
    Clock::shared()->schedule(messageLifetimeMs, this, [this] { setErrorMessage(std::nullopt); });
}

void HotwordsViewModel::appear()
{
    if (m_store)
        m_store->fetch();
}

void HotwordsViewModel::addFromInput()
{
    if (m_isAdding || trimmedSpacesAndTabs(m_newText).isEmpty())
        return;
    // Set before the coroutine starts, so a second Return while words are still being added is
    // turned away by the check above.
    setBusy(m_isAdding, true);
    addWords(splitInput(m_newText));
}

QCoro::Task<> HotwordsViewModel::addWords(QStringList words)
{
    // The run outlives the page: every word still goes to the store, only the page's own state is left alone.
    QPointer<HotwordsViewModel> self(this);
    const QPointer<HotwordsStore> store = m_store;
    // Input such as "," passes the check in addFromInput() yet splits into nothing; the flag is
    // released and the field keeps its text.
    if (words.isEmpty() || !store) {
        setBusy(m_isAdding, false);
        co_return;
    }
    int added = 0;
    int notAdded = 0;
    for (const QString &word : std::as_const(words)) {
        if (!store)
            co_return;
        const HotwordsStore::AddResult result = co_await store->add(word);
        // With the page gone the loop goes on with the remaining words, but nothing below may
        // touch a member.
        if (!self)
            continue;
        switch (result.kind) {
        case HotwordsStore::AddResult::Kind::Ok:
            ++added;
            break;
        case HotwordsStore::AddResult::Kind::NetworkError:
            setErrorMessage(result.message);
            ++notAdded;
            break;
        case HotwordsStore::AddResult::Kind::TooLong:
            // One pass over the format, so a word holding "%1" or "%2" is shown as typed.
            setErrorMessage(
                tr("'%1' too long (max %2 characters)").arg(word, QString::number(HotwordsStore::maxLength)));
            ++notAdded;
            break;
        case HotwordsStore::AddResult::Kind::Duplicate:
        case HotwordsStore::AddResult::Kind::Empty:
            ++notAdded;
            break;
        }
    }
    if (!self)
        co_return;
    // One added word outweighs the failures: if two words are added and a third is too long, the
    // line reads "Added 2 hotword(s)", the field is emptied and showSuccess() wipes the error set
    // in the loop.
    if (added >= 1) {
        setNewText(QString());
        showSuccess(tr("Added %1 hotword(s)").arg(added));
    } else if (notAdded >= 1) {
        // An error already on show, such as the one for a word that is too long, is kept;
        // duplicates and empty words set none, so they get this general text.
        if (!m_errorMessage)
            setErrorMessage(tr("All words already exist or invalid"));
        clearErrorLater();
    }
    setBusy(m_isAdding, false);
}

void HotwordsViewModel::deleteHotword(const QString &id)
{
    if (m_deletingIds.contains(id))
        return;
    // Marked before the store is asked, so a second click on the same tag returns above.
    m_deletingIds.insert(id);
    m_tags.setDeletingIds(m_deletingIds);
    runDelete(id);
}

// id is taken by value because the coroutine can outlive the caller's string. The mark is removed
// without looking at how the deletion ended; the row itself goes only when the store's list
// changes.
QCoro::Task<> HotwordsViewModel::runDelete(QString id)
{
    QPointer<HotwordsViewModel> self(this);
    if (QPointer<HotwordsStore> store = m_store)
        co_await store->deleteHotword(id);
    if (!self)
        co_return;
    m_deletingIds.remove(id);
    m_tags.setDeletingIds(m_deletingIds);
}

void HotwordsViewModel::importFile(const QUrl &file)
{
    if (file.isEmpty())
        return;
    if (m_isImporting) {
        log(u"handleImport skipped (already importing)"_s);
        return;
    }
    setBusy(m_isImporting, true);
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    log(u"handleImport start url="_s + HotwordsFile::escapedForLog(QFileInfo(path).fileName()));

    // A file bigger than any vocabulary is refused before it is read, so a wrong choice cannot stall the page.
    QFile input(path);
    std::optional<HotwordsFile::ImportParse> parsed;
    if (file.isLocalFile() && input.open(QIODevice::ReadOnly) && input.size() <= HotwordsFile::maxImportBytes) {
        // Asks for one byte more than allowed: a file that grew after the size check comes back as
        // 4194305 bytes and is refused.
        const QByteArray bytes = input.read(HotwordsFile::maxImportBytes + 1);
        if (bytes.size() <= HotwordsFile::maxImportBytes && input.error() == QFileDevice::NoError)
            parsed = HotwordsFile::parseImport(bytes);
    }
    // A file that is not local, not opened, too big or badly read leaves parsed empty; bytes that
    // are not UTF-8 leave readable false. Both end in the same message.
    if (!parsed || !parsed->readable) {
        log(u"handleImport failed to read file"_s);
        setErrorMessage(tr("Failed to read file"));
        setBusy(m_isImporting, false);
        return;
    }
    if (!parsed->hasLines) {
        setErrorMessage(tr("Invalid CSV file"));
        setBusy(m_isImporting, false);
        return;
    }
    // values can be empty here: a line holding just "," counts as a line but has an empty first
    // field. From this call on, importValues() is what releases the busy flag.
    importValues(parsed->values);
}

QCoro::Task<> HotwordsViewModel::importValues(QStringList values)
{
    QPointer<HotwordsViewModel> self(this);
    HotwordsStore::ImportResult result;
    if (QPointer<HotwordsStore> store = m_store) {
        result = co_await store->importTexts(values);
    } else {
        result.failed = int(values.size());
    }
    if (!self)
        co_return;
    log(u"handleImport done added=%1 skipped=%2 failed=%3"_s.arg(result.added).arg(result.skipped).arg(result.failed));
    setErrorMessage(std::nullopt);
    if (result.added >= 1) {
        showSuccess(result.skipped >= 1
                        ? tr("Imported %1 hotwords, skipped %2 duplicates").arg(result.added).arg(result.skipped)
                        : tr("Imported %1 hotwords").arg(result.added));
    } else if (result.skipped >= 1) {
        showSuccess(tr("All hotwords already exist, skipped %1").arg(result.skipped));
    }
    // Comes after showSuccess(), which resets the error: with 3 added and 1 failed both lines
    // show, while in the other order the failure would be lost.
    if (result.failed >= 1)
        setErrorMessage(result.errorMessage.value_or(tr("Failed to import %1 hotwords").arg(result.failed)));
    setBusy(m_isImporting, false);
}

void HotwordsViewModel::requestExport()
{
    exportAll();
}

QCoro::Task<> HotwordsViewModel::exportAll()
{
    QPointer<HotwordsViewModel> self(this);
    QStringList texts;
    if (QPointer<HotwordsStore> store = m_store)
        texts = co_await store->exportTexts();
    if (!self)
        co_return;
    // Content and name are stored before exportReady(), whose handlers read the name and the
    // suggested URL. saveExport() writes this copy, not the store's list at the time of saving.
    m_exportContent = HotwordsFile::exportContent(texts);
    m_exportFileName = HotwordsFile::suggestedFileName();
    Q_EMIT exportReady();
}

bool HotwordsViewModel::saveExport(const QUrl &file)
{
    if (!file.isLocalFile())
        return false;
    // Written beside the chosen file and renamed over it once complete: a write that fails (a full disk, a lost
    // connection to a network folder) leaves the file that was there whole. The buffer is flushed before commit(),
    // which in Qt 6.4 renames the file even when that last flush fails.
    QSaveFile output(file.toLocalFile());
    // The calls run left to right and stop at the first failure, so commit() is reached only after
    // a full write and flush; without it QSaveFile discards its temporary file.
    if (!output.open(QIODevice::WriteOnly) || output.write(m_exportContent) != m_exportContent.size() || !output.flush()
        || !output.commit())
        return false;
    showSuccess(tr("Exported successfully"));
    return true;
}

void HotwordsViewModel::confirmClearAll()
{
    if (m_isClearing)
        return;
    setBusy(m_isClearing, true);
    clearAll();
}

QCoro::Task<> HotwordsViewModel::clearAll()
{
    QPointer<HotwordsViewModel> self(this);
    HotwordsStore::ClearResult result;
    if (QPointer<HotwordsStore> store = m_store)
        result = co_await store->clearAll();
    if (!self)
        co_return;
    // A success also clears an older error, through showSuccess(); a failure starts no timer for
    // its error line.
    if (result.success)
        showSuccess(tr("Cleared %1 hotwords").arg(result.deleted));
    else
        setErrorMessage(result.error.value_or(tr("Failed to clear hotwords")));
    setBusy(m_isClearing, false);
}
