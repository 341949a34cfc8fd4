#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class TranscribeRecordStore;

/**
 * @brief The app's one record store, opened at launch before anything else runs: the history, the statistics and
 * the dictation all write through it, so the app does not start without it.
 *
 * The store is "TranscribeRecords.store" in the data folder. When it does not exist yet and an older build left
 * "default.store" directly in the user's data location, that file and its "-shm" and "-wal" companions are copied
 * once (a missing companion is skipped; the old files stay).
 *
 * A store that cannot be used (not SQLite, written by a newer version, a folder or file that cannot be created or
 * written) is never changed: the caller prints problemLine() on stderr, shows fatalDialog() and exits.
 */
namespace RecordContainer {

struct Opened {
    std::unique_ptr<TranscribeRecordStore> store; ///< null when the store cannot be used
    QString path; ///< the store's file
    QString problem; ///< why it cannot be used; empty when store is set
};

/** Opens the store of this build channel's data folder (under the user's data location). */
[[nodiscard]] Opened open();
/** Opens "TranscribeRecords.store" in dataFolder; olderStoreFolder holds "default.store", if any. */
[[nodiscard]] Opened open(const QString &dataFolder, const QString &olderStoreFolder);

/** The one line for the terminal: "Zantoc cannot open its record store <path>: <problem>". */
[[nodiscard]] QString problemLine(const Opened &opened);

/** The modal alert that says so, with its one "Quit" button; translated through the running app's lookup. */
[[nodiscard]] std::unique_ptr<QMessageBox> fatalDialog(const Opened &opened);

} // namespace RecordContainer
