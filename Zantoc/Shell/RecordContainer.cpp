/*
 * Opens the record store and, when that fails, words the reason for the terminal and for a dialog.
 * open() makes the folder, brings in an older store if there is one, then opens the file; each
 * failure leaves the result without a store but with a path and a problem. problemLine() and
 * fatalDialog() only format that result, so they are meant for a failed one.
 */
#include "Shell/RecordContainer.h"

#include "Core/BuildChannel.h"
#include "Core/CrashLogger.h"
#include "Core/PrivateFolder.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace RecordContainer {

namespace {

void copyOlderStore(const QString &olderStoreFolder, const QString &storePath)
{
    const QString older = olderStoreFolder + u"/default.store"_s;
    // An existing store is never overwritten, so the copy can happen only before the first one is
    // there. The empty folder is refused because the path would otherwise become "/default.store"
    // at the root.
    if (olderStoreFolder.isEmpty() || QFileInfo::exists(storePath) || !QFileInfo(older).isFile())
        return;
    // The empty suffix is the database itself. SQLite's -wal file can hold committed changes not
    // yet in the main file, so it has to come along.
    for (const QString &suffix : {QString(), u"-shm"_s, u"-wal"_s}) {
        // A companion that is missing or cannot be copied is skipped; the next one is still tried.
        if (!QFile::copy(older + suffix, storePath + suffix))
            CrashLogger::log(u"RecordContainer"_s, u"older store: not copied: default.store"_s + suffix);
    }
}

} // namespace

Opened open()
{
    return open(BuildChannel::appDataFolder(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

Opened open(const QString &dataFolder, const QString &olderStoreFolder)
{
    Opened opened;
    opened.path = dataFolder + u"/TranscribeRecords.store"_s;
    if (!PrivateFolder::ensure(dataFolder)) {
        opened.problem = u"the data folder %1 cannot be created"_s.arg(dataFolder);
        return opened;
    }
    // Must come before the store is opened: once a file stands at that path, the copy is skipped.
    copyOlderStore(olderStoreFolder, opened.path);
    auto store = std::make_unique<TranscribeRecordStore>(opened.path);
    // Only an open store is handed over; in the other states it is destroyed on return, after its
    // error text has been copied.
    switch (store->state()) {
    case TranscribeRecordStore::State::Open:
        opened.store = std::move(store);
        break;
    case TranscribeRecordStore::State::ReadOnly:
        opened.problem = u"it was written by a newer version of Zantoc"_s;
        break;
    case TranscribeRecordStore::State::Failed:
        opened.problem = store->errorString();
        break;
    }
    return opened;
}

QString problemLine(const Opened &opened)
{
    return u"Zantoc cannot open its record store %1: %2"_s.arg(opened.path, opened.problem);
}

std::unique_ptr<QMessageBox> fatalDialog(const Opened &opened)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Critical, BuildChannel::displayName(),
        QCoreApplication::translate("RecordContainer", "Zantoc cannot open its history"), QMessageBox::NoButton);
    // Keeps a path or error text containing markup characters from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QCoreApplication::translate("RecordContainer",
                                    "The file that keeps your transcriptions cannot be used, so Zantoc quits. The "
                                    "file has not been changed.\n\n%1\n\n%2")
            .arg(opened.path, opened.problem));
    QPushButton *quit = box->addButton(QCoreApplication::translate("RecordContainer", "Quit"), QMessageBox::AcceptRole);
    quit->setObjectName(u"quitButton"_s);
    quit->setAccessibleName(quit->text());
    box->setDefaultButton(quit);
    // Escape or closing the window counts as Quit.
    box->setEscapeButton(quit);
    return box;
}

} // namespace RecordContainer
