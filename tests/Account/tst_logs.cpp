/*
 * Checks the two log writers, AuthLog and CrashLogger, by logging through them and then reading
 * back the file and whatever reached standard output. Before each test, init() makes a new TestEnv
 * and resets AuthLog, because rotation is tied to the first line of a process and all tests share
 * one process. The rotation tests prepare files next to the log path before the first line is
 * written, as that line makes the decision. Checks on captured output come after
 * StdoutCapture::take(), since descriptor 1 leads into a pipe until then.
 */
#include "Account/AuthLog.h"
#include "Core/CrashLogger.h"
#include "Platform/SafeLogFile.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// A file that cannot be opened reads as empty, so a missing log fails the comparison that follows
// instead of needing its own check.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Captures what the process writes to standard output while it lives.
class StdoutCapture
{
public:
    // Flushing first sends text already buffered to the real output, not into the pipe. Nothing
    // drains the pipe before take(), so the captured text has to fit in the pipe's buffer.
    StdoutCapture()
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        ::pipe(m_pipe);
        ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        ::dup2(m_pipe[1], 1);
    }
    // Ends the capture and may be called once per object, as it closes the descriptors. The flush
    // must run while descriptor 1 is still the pipe, or buffered text would miss the capture. Once
    // descriptor 1 is restored and the write end closed, read() returns 0 after the last byte and
    // the loop ends.
    QByteArray take()
    {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        ::close(m_pipe[1]);
        QByteArray out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_pipe[0], buf, sizeof buf)) > 0)
            out.append(buf, n);
        ::close(m_pipe[0]);
        return out;
    }

private:
    int m_saved = -1;
    int m_pipe[2] = {-1, -1};
};
} // namespace

class TestLogs : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestEnv> m_env;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnv>();
        // Makes the next AuthLog line count as the first of the process again; without it only one
        // data row could ever see a rotation.
        AuthLog::resetForTesting();
    }
    void cleanup() { m_env.reset(); }

    void diagnosticLineFormatAndMode()
    {
        const QString path = CrashLogger::fileURL();
        QCOMPARE(QFileInfo(path).fileName(), u"zantoc-production-crash-debug.log"_s);
        // Asking for the path must not create the file.
        QVERIFY(!QFile::exists(path));
        CrashLogger::log(u"HotkeySystem"_s, u"startMonitoring() — targets=2"_s);
        CrashLogger::log(u"ContentView"_s, u"two\nlines"_s);
        // The file is read directly afterwards, so both lines have to be written out by now.
        CrashLogger::flush();
        const QByteArray text = readAll(path);
        // Without the multiline option, ^ and $ anchor the whole text: exactly these two entries,
        // in order, with the newline inside the second message kept as it is.
        const QRegularExpression line(
            uR"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[HotkeySystem\] startMonitoring\(\) — targets=2\n\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[ContentView\] two\nlines\n$)"_s);
        QVERIFY2(line.match(QString::fromUtf8(text)).hasMatch(), text.constData());
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits, leaving read and write for the owner alone.
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    void authLineAlsoOnStdout()
    {
        StdoutCapture capture;
        AuthLog::log(u"login() — waiting for callback URL..."_s);
        const QByteArray out = capture.take();
        const QByteArray file = readAll(AuthLog::fileURL());
        QCOMPARE(out, file);
        QVERIFY(QRegularExpression(uR"(^\[[^\]]+Z\] login\(\) — waiting for callback URL\.\.\.\n$)"_s)
                    .match(QString::fromUtf8(file))
                    .hasMatch());
    }

    void rotationThreshold_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // 1048576 is 1024 * 1024. The limit itself is still allowed, so the two rows pin the
        // comparison to "greater than".
        QTest::newRow("exactly 1 MiB stays") << qint64(1048576) << false;
        QTest::newRow("one byte more rotates") << qint64(1048577) << true;
    }
    void rotationThreshold()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString path = AuthLog::fileURL();
        const QString previous = path + u".prev"_s;
        // Both rows start with an older .prev file, so the test can tell whether rotation replaced
        // it or left it alone.
        QFile old(previous);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older generation");
        old.close();
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(size, 'x'));
        big.close();

        StdoutCapture capture;
        AuthLog::log(u"first"_s);
        AuthLog::log(u"second"_s); // rotation happens once per process, at the first line
        capture.take();

        if (rotated) {
            // The 1048577 bytes of the live file have taken the place of the 16 bytes of "older
            // generation".
            QCOMPARE(QFileInfo(previous).size(), size);
            QVERIFY(readAll(path).contains("] first\n"));
            QCOMPARE(readAll(path).count('\n'), 2);
        } else {
            QCOMPARE(readAll(previous), QByteArray("older generation"));
            // Appended to, not rewritten: what was there stays in front of the two new lines.
            const QByteArray kept = readAll(path);
            QVERIFY(kept.startsWith(QByteArray(size, 'x')));
            QCOMPARE(kept.mid(size).count('\n'), 2);
            QVERIFY(kept.mid(size).contains("] second\n"));
        }
    }

    // Another local user plants "<log>.prev" in the shared folder before the rotation: the log's lines must never
    // land where that user points, and what was planted stays as it was. As root the test plants as root and lets
    // the app's side run as nobody in a sticky folder, as another user's victim in /tmp would; otherwise it plants
    // what it can as itself.
    void rotationLeavesAPlantedPreviousNameAlone_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("dangling symbolic link") << u"symlink"_s;
        QTest::newRow("FIFO") << u"fifo"_s;
        QTest::newRow("file of another user") << u"foreign"_s;
    }
    void rotationLeavesAPlantedPreviousNameAlone()
    {
        QFETCH(QString, planted);
        const bool asNobody = ::geteuid() == 0;
        if (planted == u"foreign"_s && !asNobody)
            QSKIP("a file of another user can only be planted by root");
        QTemporaryDir shared(QDir::tempPath() + u"/zantoc-test-shared-XXXXXX"_s);
        QVERIFY(shared.isValid());
        // QTemporaryDir creates a folder for its owner only. Mode 01777 lets the unprivileged
        // child in, while the sticky bit keeps it from renaming or removing entries that belong to
        // root.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        SafeLogFile::setFolder(shared.path());
        const QString path = AuthLog::fileURL();
        const QByteArray previous = QFile::encodeName(path + u".prev"_s);
        const QString chosen = shared.path() + u"/chosen-by-the-other-user"_s;

        const qint64 size = 1048577; // large enough to rotate
        QFile live(path);
        QVERIFY(live.open(QIODevice::WriteOnly));
        live.write(QByteArray(size, 'x'));
        live.close();
        // The child runs as 65534 and must own the live log, so that only the planted name stands
        // in the way of rotation.
        if (asNobody)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        if (planted == u"symlink"_s) {
            QVERIFY(QFile::link(chosen, QFile::decodeName(previous)));
        } else if (planted == u"fifo"_s) {
            QCOMPARE(::mkfifo(previous.constData(), 0666), 0);
        } else {
            QFile theirs(QFile::decodeName(previous));
            QVERIFY(theirs.open(QIODevice::WriteOnly));
            theirs.write("theirs");
            theirs.close();
        }
        struct stat before {
        };
        // lstat() looks at the planted entry itself; stat() would follow the link and fail on its
        // absent target.
        QCOMPARE(::lstat(previous.constData(), &before), 0);

        if (asNobody) {
            // fork() copies the stdio buffer, so unflushed text could be printed a second time by
            // the child.
            std::fflush(stdout);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The group has to change first, because after setuid() the process no longer has
                // the right to do it. Exit code 2 tells a failed set-up from a finished log call,
                // and _exit() keeps the child from running the test program's own exit handlers.
                if (!std::freopen("/dev/null", "w", stdout) || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(2);
                AuthLog::log(u"first"_s);
                ::_exit(0);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        } else {
            StdoutCapture capture;
            AuthLog::log(u"first"_s);
            capture.take();
        }

        // Writing through the dangling link would have created this file.
        QVERIFY(!QFileInfo::exists(chosen));
        struct stat after {
        };
        QCOMPARE(::lstat(previous.constData(), &after), 0);
        // An unchanged inode shows that the entry was not replaced by a new one; mode and size
        // show that it is still the same kind of entry with nothing added.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, before.st_size);
        // The rotation was skipped: the live file kept its lines and took the new one.
        const QByteArray text = readAll(path);
        QVERIFY(text.size() > size);
        QVERIFY(text.mid(size).contains("] first\n"));
    }

    void refusesSymlinkAndForeignFile()
    {
        const QString path = CrashLogger::fileURL();
        const QString target = m_env->path() + u"/elsewhere.txt"_s;
        // The link dangles, so a logger that followed it would create elsewhere.txt.
        QVERIFY(QFile::link(target, path));
        StdoutCapture capture;
        CrashLogger::log(u"Tag"_s, u"secret line"_s);
        CrashLogger::flush();
        const QByteArray out = capture.take();
        QVERIFY(!QFile::exists(target));
        QVERIFY2(out.startsWith("[CrashLogger] write failed: "), out.constData());

        // Removes the link itself, freeing the path for the second case: a regular file with
        // another owner.
        QFile::remove(path);
        if (::geteuid() != 0)
            QSKIP("changing a file's owner needs root");
        QFile foreign(path);
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.close();
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        StdoutCapture again;
        CrashLogger::log(u"Tag"_s, u"another"_s);
        CrashLogger::flush();
        QVERIFY(again.take().startsWith("[CrashLogger] write failed: "));
        // The foreign file was created empty, so size 0 means the refused line did not reach it.
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void unwritableFolderLosesLineQuietly()
    {
        // The folder is missing, so neither log can open its file. AuthLog's line still shows on
        // standard output, whereas CrashLogger reports only that the write failed.
        SafeLogFile::setFolder(m_env->path() + u"/does/not/exist/"_s);
        StdoutCapture capture;
        AuthLog::log(u"still fine"_s);
        CrashLogger::log(u"Tag"_s, u"lost"_s);
        CrashLogger::flush();
        const QByteArray out = capture.take();
        QVERIFY(out.contains("] still fine\n"));
        QVERIFY(out.contains("[CrashLogger] write failed: "));
    }
};

QTEST_GUILESS_MAIN(TestLogs)
#include "tst_logs.moc"
