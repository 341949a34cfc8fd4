// The record store opened at launch. A store the app cannot use is reported and left exactly as it was, by the
// container and by the built app, which says so on stderr and in an alert and exits 1.

#include "Core/LanguageManager.h"
#include "Installed.h"
#include "ProcessRun.h"
#include "QuickTestWindow.h"
#include "Shell/RecordContainer.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace {

/** Every file under folder (recursively) with the hash of its bytes. */
std::map<QString, QByteArray> snapshot(const QString &folder)
{
    // Keys are full paths, so two snapshots match only when taken of the same folder.
    std::map<QString, QByteArray> files;
    // Hidden is needed because Qt leaves dot files out otherwise. Folders are listed too, so a new
    // empty folder also shows up as a difference.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // This stays in place for a folder and for a file that cannot be opened. It is 6 bytes and
        // a SHA-256 digest is 32, so a readable file replaced by a folder never compares equal.
        QByteArray hash = "folder";
        if (it.fileInfo().isFile() && file.open(QIODevice::ReadOnly))
            hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        files[path] = hash;
    }
    return files;
}

/**
 * Every file of before is unchanged in after. SQLite may have left the WAL companions of a store it could only
 * read ("-shm", and an empty "-wal"); nothing else is new.
 */
bool unchanged(const std::map<QString, QByteArray> &before, const std::map<QString, QByteArray> &after)
{
    // The snapshot holds hashes, not sizes, so an empty file is recognised by the hash of no
    // bytes.
    static const QByteArray emptyHash = QCryptographicHash::hash({}, QCryptographicHash::Sha256);
    // First pass: files that were there before. A "-wal" or "-shm" already present then gets no
    // allowance and must keep its bytes.
    for (const auto &[path, hash] : before) {
        const auto it = after.find(path);
        if (it == after.end() || it->second != hash) {
            qWarning() << "changed or gone:" << path;
            return false;
        }
    }
    for (const auto &[path, hash] : after) {
        // A "-shm" may hold anything, but a "-wal" with content would mean that pages were written
        // for the store, so it counts as a change.
        if (before.count(path) || path.endsWith(u"-shm"_s) || (path.endsWith(u"-wal"_s) && hash == emptyHash))
            continue;
        qWarning() << "new:" << path;
        return false;
    }
    return true;
}

bool runSql(const QString &path, const QStringList &statements)
{
    // A fresh name for each call keeps this connection from replacing another one that is
    // registered in the process.
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        // The block ends the life of db and q before removeDatabase, which needs a connection that
        // no object still uses.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        // Once opening or a statement has failed, the short circuit skips the remaining
        // statements.
        for (const QString &statement : statements)
            ok = ok && q.exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

TranscribeRecord *makeRecord(const QString &id)
{
    TranscribeRecord::Fields f;
    f.id = id;
    f.transcribeContent = u"kept"_s;
    // A fixed time, one second after the epoch in UTC, keeps the record independent of the clock
    // and time zone.
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1000, QTimeZone::utc());
    return new TranscribeRecord(f);
}

void writeStoreWithRecord(const QString &path)
{
    TranscribeRecordStore store(path);
    // A failed QVERIFY in a helper returns from the helper only: the test is marked as failed, but
    // its caller runs on.
    QVERIFY(store.insert(makeRecord(u"r"_s)));
}

/**
 * Makes a file or folder unwritable for this process for as long as it lives: the immutable flag when running as
 * root (which file modes do not stop), else the mode without write bits.
 */
class Unwritable
{
public:
    // The mode is read before anything is changed, so the destructor can put back exactly that
    // mode.
    explicit Unwritable(const QString &path)
        : m_path(path)
        , m_mode(QFile::permissions(path))
    {
        // execute gives a negative value when chattr cannot be started or crashes, and chattr's
        // own exit code otherwise. A system without the tool or a file system without the flag
        // therefore ends in ok() being false.
        if (::geteuid() == 0)
            m_ok = QProcess::execute(u"chattr"_s, {u"+i"_s, path}) == 0;
        else
            m_ok = QFile::setPermissions(
                path, m_mode & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
    }
    // Must run before the path is deleted, since neither an immutable file nor the entries of an
    // unwritable folder can be removed.
    ~Unwritable()
    {
        if (::geteuid() == 0)
            QProcess::execute(u"chattr"_s, {u"-i"_s, m_path});
        else
            QFile::setPermissions(m_path, m_mode);
    }
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    QString m_path;
    QFile::Permissions m_mode;
    bool m_ok = false;
};

// The test tables carry these values as int, and each test casts them back before calling
// damage().
enum class Damage { NotSqlite, NewerSchema, StoreIsAFolder, DataFolderIsAFile, StoreUnwritable, FolderUnwritable };

/** Damages the store at dataFolder/TranscribeRecords.store; returns what to keep unwritable meanwhile. */
std::unique_ptr<Unwritable> damage(Damage kind, const QString &dataFolder)
{
    const QString store = dataFolder + u"/TranscribeRecords.store"_s;
    QDir().mkpath(dataFolder);
    switch (kind) {
    case Damage::NotSqlite: {
        // 33 bytes repeated 200 times make 6600, well beyond SQLite's 100-byte header, so the file
        // is refused for its content and not for being too short.
        QFile file(store);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray("These are notes, not a database.\n").repeated(200));
        return nullptr;
    }
    case Damage::NewerSchema:
        // A valid store comes first, so that the version number is the only thing wrong with it.
        writeStoreWithRecord(store);
        runSql(store, {u"PRAGMA user_version = 7"_s});
        return nullptr;
    case Damage::StoreIsAFolder:
        QDir().mkpath(store);
        return nullptr;
    case Damage::DataFolderIsAFile: {
        // The folder made above has to go, because a file cannot be opened for writing at a path
        // that is a folder.
        QDir(dataFolder).removeRecursively();
        QFile file(dataFolder);
        if (file.open(QIODevice::WriteOnly))
            file.write("a file where the data folder goes");
        return nullptr;
    }
    case Damage::StoreUnwritable:
        // The record is written before the guard exists; afterwards this process could not write
        // it either.
        writeStoreWithRecord(store);
        return std::make_unique<Unwritable>(store);
    case Damage::FolderUnwritable:
        writeStoreWithRecord(store);
        // The store file keeps its own mode here. What is blocked is creating or removing entries
        // beside it, such as SQLite's journal or WAL files.
        return std::make_unique<Unwritable>(dataFolder);
    }
    return nullptr;
}

/** Closes the app's alert as a user would: focus on the visible top-level window, then Return. */
void pressReturnInVisibleWindows(Display *display)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Focusing a window that is not viewable is an X error, and Xlib's default handler ends
        // the process on one. Children come in stacking order from the bottom up, so the topmost
        // viewable window is focused last and keeps the focus.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(display, children[i], RevertToParent, CurrentTime);
    }
    XFree(children);
    // The X server delivers the key to the focused window, even one of another process, so the
    // focus has to be set first.
    const KeyCode enter = XKeysymToKeycode(display, XK_Return);
    XTestFakeKeyEvent(display, enter, True, CurrentTime);
    XTestFakeKeyEvent(display, enter, False, CurrentTime);
    // Nothing after this waits for a reply, so without the flush the key events could stay in the
    // client's buffer.
    XFlush(display);
}

} // namespace

// Most tests call RecordContainer in this process; the last one starts the built program and
// watches it from outside. Both ways use damage() to break a store and compare snapshots taken
// before and after.
class TestRecordContainer : public QObject
{
    Q_OBJECT

    static void addDamageRows()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not SQLite") << int(Damage::NotSqlite) << u"not a usable store"_s;
        QTest::newRow("newer schema") << int(Damage::NewerSchema) << u"newer version"_s;
        // An empty problem is contained in every text, so such a row asks only for some message,
        // whatever its wording.
        QTest::newRow("store is a folder") << int(Damage::StoreIsAFolder) << QString();
        QTest::newRow("data folder is a file") << int(Damage::DataFolderIsAFile) << u"cannot be created"_s;
        QTest::newRow("store file unwritable") << int(Damage::StoreUnwritable) << QString();
        QTest::newRow("data folder unwritable") << int(Damage::FolderUnwritable) << QString();
    }

private Q_SLOTS:
    void unusableStoreIsReportedAndLeftAlone_data() { addDamageRows(); }
    void unusableStoreIsReportedAndLeftAlone()
    {
        QFETCH(int, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString dataFolder = dir.filePath(u"Zantoc"_s);
        // Declared after dir and so destroyed before it: the path is writable again when the
        // temporary folder is removed.
        const auto guard = damage(Damage(kind), dataFolder);
        QVERIFY(!guard || guard->ok());
        // Taken after the damage, so the damaged state is the one that has to survive.
        const auto before = snapshot(dir.path());

        RecordContainer::Opened opened = RecordContainer::open(dataFolder, dir.path());
        QVERIFY(!opened.store);
        QVERIFY(!opened.problem.isEmpty());
        QVERIFY2(opened.problem.contains(problem), qPrintable(opened.problem));
        QCOMPARE(opened.path, dataFolder + u"/TranscribeRecords.store"_s);
        const QString line = RecordContainer::problemLine(opened);
        QVERIFY(line.startsWith(u"Zantoc cannot open its record store "_s + opened.path + u": "_s));
        // The app test splits stderr into lines and looks for path and problem in a single one.
        QVERIFY(!line.contains(u'\n'));
        QVERIFY(unchanged(before, snapshot(dir.path())));
    }

    void olderStoreIsCopiedOnceAndKept()
    {
        QTemporaryDir dir;
        const QString older = dir.filePath(u"default.store"_s);
        writeStoreWithRecord(older);
        // at() throws when the path is absent, so a missing file cannot pass as unchanged.
        const QByteArray olderBytes = snapshot(dir.path()).at(older);
        const QString dataFolder = dir.filePath(u"Zantoc"_s);
        {
            // The companions are missing (the old store was closed cleanly): skipped, the store itself is copied.
            RecordContainer::Opened opened = RecordContainer::open(dataFolder, dir.path());
            QVERIFY2(opened.store, qPrintable(opened.problem));
            QVERIFY(opened.store->record(u"r"_s));
            // Removing the record makes a second copy visible: the reopened store below would
            // count 1 instead of 0.
            QVERIFY(opened.store->remove(u"r"_s));
        }
        QCOMPARE(snapshot(dir.path()).at(older), olderBytes);
        // The new store exists: the old one is never copied again.
        RecordContainer::Opened again = RecordContainer::open(dataFolder, dir.path());
        QVERIFY(again.store);
        QCOMPARE(again.store->count(), 0);

        // Without an older store a new, empty one is made.
        QTemporaryDir fresh;
        RecordContainer::Opened opened = RecordContainer::open(fresh.filePath(u"Zantoc"_s), fresh.path());
        QVERIFY(opened.store);
        QCOMPARE(opened.store->count(), 0);
        QVERIFY(!QFile::exists(fresh.filePath(u"Zantoc/default.store"_s)));
    }

    void alertNamesTheFileAndQuits()
    {
        RecordContainer::Opened opened;
        opened.path = u"/home/someone/.local/share/Zantoc/TranscribeRecords.store"_s;
        opened.problem = u"not a usable store: file is not a database"_s;
        const InstalledSettings settings; // the language manager reads the stored UI language
        LanguageManager language;
        LanguageManager::install(&language);
        language.installBundleOverride();
        for (const QString &code : {u"en"_s, u"zh-Hans"_s}) {
            language.setLanguage(code);
            // Built anew after each setLanguage, since the texts checked below must be in the
            // language just set.
            const std::unique_ptr<QMessageBox> box = RecordContainer::fatalDialog(opened);
            auto *quit = box->findChild<QPushButton *>(u"quitButton"_s);
            QVERIFY(quit);
            QCOMPARE(box->defaultButton(), quit);
            // Return and Escape both lead to Quit, the one way out of the alert.
            QCOMPARE(box->escapeButton(), quit);
            QCOMPARE(quit->accessibleName(), quit->text());
            QVERIFY(box->informativeText().contains(opened.path));
            QVERIFY(box->informativeText().contains(opened.problem));
            QCOMPARE(box->text(), code == u"en"_s ? u"Zantoc cannot open its history"_s : u"Zantoc 无法打开历史记录"_s);
            QCOMPARE(quit->text(), code == u"en"_s ? u"Quit"_s : u"退出"_s);
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box.get()));
            // Saving an image does not create missing folders.
            QDir().mkpath(QuickTestWindow::screenshotFolder());
            QVERIFY(
                box->grab().save(QuickTestWindow::screenshotFolder() + u"/record-store-alert-"_s + code + u".png"_s));
            QTest::keyClick(box.get(), Qt::Key_Return);
            QTRY_VERIFY(!box->isVisible());
        }
        // The installed pointer refers to a local object, so it is cleared before that object goes
        // away.
        LanguageManager::install(nullptr);
    }

    // The built app on this test's X server, with its data folder under the test's files.
    void appSaysSoAndExitsWithoutTouchingTheStore_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not SQLite") << int(Damage::NotSqlite) << u"not a usable store"_s;
        QTest::newRow("newer schema") << int(Damage::NewerSchema) << u"newer version"_s;
        QTest::newRow("data folder unwritable") << int(Damage::FolderUnwritable) << QString();
    }
    void appSaysSoAndExitsWithoutTouchingTheStore()
    {
        QFETCH(int, kind);
        QFETCH(QString, problem);
        const QString store = TranscribeRecordStore::defaultFilePath();
        // damage() builds the store path from this folder again, so the default file name must be
        // TranscribeRecords.store for the app to meet the damaged file.
        const QString dataFolder = QFileInfo(store).absolutePath();
        // Clears what an earlier row left, so each row starts from its own damage only.
        QDir(dataFolder).removeRecursively();
        const auto guard = damage(Damage(kind), dataFolder);
        QVERIFY(!guard || guard->ok());
        const auto before = snapshot(dataFolder);

        // A null name means the DISPLAY variable, which the app inherits, so the key events reach
        // the server that shows its alert.
        Display *display = XOpenDisplay(nullptr);
        QVERIFY(display);
        QProcess app;
        app.start(QStringLiteral(ZANTOC_APP_BIN), {});
        QVERIFY(app.waitForStarted(20000));
        QByteArray errors;
        // The condition is evaluated on every poll and errors keeps growing, so a message split
        // over two reads is still found. An early exit ends the wait at once.
        QTRY_VERIFY_WITH_TIMEOUT((errors += app.readAllStandardError()).contains("Zantoc cannot open its record store")
                                     || app.state() == QProcess::NotRunning,
                                 20000);
        // The alert waits for the user.
        QTest::qWait(300);
        QCOMPARE(app.state(), QProcess::Running);
        // Return is sent again on each poll, because an early press can arrive before the alert is
        // mapped or ready for keys.
        QTRY_VERIFY_WITH_TIMEOUT((pressReturnInVisibleWindows(display), app.state() == QProcess::NotRunning), 20000);
        XCloseDisplay(display);
        if (app.state() != QProcess::NotRunning) {
            // A killed process reports CrashExit, so an alert that did not close still fails the
            // exit status check below.
            app.kill(); // by its pid
            app.waitForFinished(5000);
        }
        // Picks up what was written after the last poll; errors then holds the whole output.
        errors += app.readAllStandardError();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        const QList<QByteArray> lines = errors.split('\n');
        // Other messages may share stderr, so the app's line is searched for and not expected
        // first.
        const auto line = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) {
            return l.startsWith("Zantoc cannot open its record store ");
        });
        QVERIFY2(line != lines.end(), errors.constData());
        QVERIFY(line->startsWith("Zantoc cannot open its record store " + store.toUtf8() + ": "));
        QVERIFY2(line->contains(problem.toUtf8()), line->constData());
        QVERIFY(unchanged(before, snapshot(dataFolder)));
    }
};

ZANTOC_QUICK_TEST_MAIN(TestRecordContainer)
#include "tst_recordcontainer.moc"
