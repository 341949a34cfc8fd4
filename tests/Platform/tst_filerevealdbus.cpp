/*
 * Checks both ways of revealing a file: a ShowItems call to a file manager on a private session
 * bus, and, when nobody offers that service, opening the file's folder through QDesktopServices.
 * initTestCase starts the bus and points file: URLs at m_opened, which records them. The tests
 * depend on their order, as m_opened is never emptied: the first needs it empty, the second
 * expects exactly the folders it opened itself.
 */
#include "Platform/FileRevealDBus.h"
#include "SessionBusFixture.h"
#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

// A file manager on the private bus that records what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

// Stands in for the desktop's handler of file: URLs (QDesktopServices::openUrl).
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class TestFileRevealDBus : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    SessionBusFixture m_bus;
    QTemporaryDir m_dir;
    OpenedUrls m_opened;

    QString makeFile(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("RIFF");
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        QVERIFY(m_bus.start());
        // The handler is called by slot name, so the string must match OpenedUrls::open. It stays
        // registered until cleanupTestCase, before m_opened goes away.
        QDesktopServices::setUrlHandler(u"file"_s, &m_opened, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(u"file"_s); }

    void showsTheFileInTheFileManager()
    {
        // The fake manager gets a connection of its own, apart from the sessionBus() one given to
        // FileRevealDBus, so requests pass between two bus clients.
        QDBusConnection service = QDBusConnection::connectToBus(m_bus.address(), u"file-manager"_s);
        FakeFileManager manager;
        QVERIFY(service.registerObject(u"/org/freedesktop/FileManager1"_s, &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(u"org.freedesktop.FileManager1"_s));

        FileRevealDBus reveal(QDBusConnection::sessionBus());
        const QString path = makeFile(u"a b.wav"_s);
        QCOMPARE(reveal.reveal(path), FileReveal::Outcome::Requested);
        // The request arrives through the event loop, hence the wait. The space in "a b.wav" must
        // travel as %20.
        QTRY_COMPARE(manager.shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        QVERIFY(manager.shown.first().endsWith(u"a%20b.wav"_s));
        QVERIFY(m_opened.urls.isEmpty());

        // A missing file is said to be missing; nothing is asked.
        QCOMPARE(reveal.reveal(m_dir.filePath(u"gone.wav"_s)), FileReveal::Outcome::Missing);
        QCOMPARE(reveal.reveal(QString()), FileReveal::Outcome::Missing);
        // An existing path is not enough: a folder is answered with Missing too.
        QCOMPARE(reveal.reveal(m_dir.path()), FileReveal::Outcome::Missing);
        // A sentinel request on the same connection: the file manager gets requests in order, so when it is in,
        // nothing else was asked between the two.
        QCOMPARE(reveal.reveal(path), FileReveal::Outcome::Requested);
        const QString shown = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QTRY_COMPARE(manager.shown.size(), 2);
        QCOMPARE(manager.shown, (QStringList{shown, shown}));

        // Gives the name up so that the next test finds no file manager on the bus.
        service.unregisterService(u"org.freedesktop.FileManager1"_s);
        QDBusConnection::disconnectFromBus(u"file-manager"_s);
    }

    void withoutAFileManagerTheFolderOpensNeverTheFile()
    {
        FileRevealDBus reveal(QDBusConnection::sessionBus());
        const QString path = makeFile(u"b.wav"_s);
        QCOMPARE(reveal.reveal(path), FileReveal::Outcome::Requested);
        QTRY_COMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});

        // A name that was never connected gives a disconnected QDBusConnection. The folder must
        // already be open when reveal() returns here, as the checks below don't wait.
        FileRevealDBus noBus(QDBusConnection(u"absent"_s));
        QCOMPARE(noBus.reveal(path), FileReveal::Outcome::Requested);
        QCOMPARE(m_opened.urls.size(), 2);
        QCOMPARE(m_opened.urls.last(), QUrl::fromLocalFile(m_dir.path()));
    }
};

QTEST_MAIN(TestFileRevealDBus)
#include "tst_filerevealdbus.moc"
