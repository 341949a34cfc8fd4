// SIGTERM, SIGINT and SIGHUP sent to the process reach its event loop as received() instead of ending it; the
// dispositions the signals had before come back when the watcher goes. A signal ignored when the watcher is made
// stays ignored, one that comes before the application object is delivered once the event loop runs, and where the
// app asks for it a second SIGTERM or SIGINT from the same side ends the process at once. The watcher's pipe outlives
// it.

#include "Platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Set in a child started by the tests below: what it does ("early" or "repeat").
constexpr auto kChildVariable = "ZANTOC_TEST_SIGNALS_CHILD";

// The child: takes the signals with a second SIGTERM or SIGINT ending it, and names each signal delivered on stdout.
// "early": sends itself SIGTERM before its application object exists and ends with status 0 once that is delivered.
// "repeat": ends with status 0 once two signals were delivered.
int childMain(int argc, char **argv)
{
    const bool early = qgetenv(kChildVariable) == "early";
    std::unique_ptr<QCoreApplication> app;
    if (!early)
        app = std::make_unique<QCoreApplication>(argc, argv);
    TerminationSignals watcher(TerminationSignals::Repeat::EndsTheProcess);
    if (early) {
        ::kill(::getpid(), SIGTERM);
        if (!watcher.hasArrived())
            return 3;
        app = std::make_unique<QCoreApplication>(argc, argv);
        watcher.deliverOnEventLoop();
    }
    int delivered = 0;
    QObject::connect(&watcher, &TerminationSignals::received, app.get(), [&](int number) {
        std::printf("received %s\n", qPrintable(TerminationSignals::name(number)));
        std::fflush(stdout);
        if (early || ++delivered == 2)
            QCoreApplication::exit(0);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// What each open descriptor of this process refers to ("pipe:[1234]", a file's path).
QMap<int, QString> openDescriptors()
{
    QMap<int, QString> open;
    const QString folder = u"/proc/self/fd"_s;
    for (const QString &name : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        const ssize_t size = ::readlink(QFile::encodeName(folder + u'/' + name).constData(), target, sizeof target);
        if (size > 0)
            open.insert(name.toInt(), QString::fromLocal8Bit(target, size));
    }
    return open;
}

bool waitForLine(QProcess &child, const QByteArray &line)
{
    while (child.canReadLine() || child.waitForReadyRead(20000)) {
        if (child.canReadLine() && child.readLine().trimmed() == line)
            return true;
    }
    return false;
}
} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

    static quintptr handlerOf(int number)
    {
        struct sigaction current = {};
        ::sigaction(number, nullptr, &current);
        return reinterpret_cast<quintptr>(current.sa_handler);
    }

private Q_SLOTS:
    void signalReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << SIGTERM << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << SIGINT << QStringLiteral("SIGINT");
        QTest::newRow("SIGHUP") << SIGHUP << QStringLiteral("SIGHUP");
    }
    void signalReachesTheEventLoop()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        const auto before = handlerOf(number);
        {
            TerminationSignals watcher;
            QVERIFY(watcher.isWatching());
            QSignalSpy received(&watcher, &TerminationSignals::received);
            // Sent before the event loop looks: each is delivered once it does, none lost, none twice.
            QCOMPARE(::kill(::getpid(), number), 0);
            QCOMPARE(::kill(::getpid(), number), 0);
            QTRY_COMPARE(received.size(), 2);
            QTest::qWait(50);
            QCOMPARE(received.size(), 2);
            QCOMPARE(received.at(0).at(0).toInt(), number);
            QCOMPARE(TerminationSignals::name(number), name);
        }
        QCOMPARE(handlerOf(number), before);
    }

    // Started with nohup, or in the background by a script: those signals stay ignored, the others are taken.
    void ignoredSignalStaysIgnored_data()
    {
        QTest::addColumn<int>("ignored");
        QTest::newRow("SIGHUP (nohup)") << SIGHUP;
        QTest::newRow("SIGINT (a script's background job)") << SIGINT;
    }
    void ignoredSignalStaysIgnored()
    {
        QFETCH(int, ignored);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before = {};
        QCOMPARE(::sigaction(ignored, &ignore, &before), 0);
        const auto putBack = qScopeGuard([&] { ::sigaction(ignored, &before, nullptr); });
        {
            TerminationSignals watcher;
            QVERIFY(watcher.isWatching());
            QCOMPARE(handlerOf(ignored), reinterpret_cast<quintptr>(SIG_IGN));
            QSignalSpy received(&watcher, &TerminationSignals::received);
            QCOMPARE(::kill(::getpid(), ignored), 0);
            QCOMPARE(::kill(::getpid(), SIGTERM), 0);
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(received.at(0).at(0).toInt(), SIGTERM);
        }
        QCOMPARE(handlerOf(ignored), reinterpret_cast<quintptr>(SIG_IGN));
    }

    // Taken first thing in main, before the application object: the signal waits, and the event loop delivers it.
    void signalBeforeTheApplicationIsDelivered()
    {
        QProcess child;
        child.setProcessEnvironment([] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kChildVariable), u"early"_s);
            return env;
        }());
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        const QByteArray output = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(output.contains("received SIGTERM\n"), output.constData());
    }

    // The first signal asks for the quit; a second SIGTERM or SIGINT, sent while that quit is under way, ends the
    // process at once, by that signal. SIGHUP only ever asks: a closing terminal sends it more than once, and a
    // session's end sends it right after SIGTERM. A session's end signals every process by its pid: the app gets its
    // own SIGTERM, and the run command, its parent, passes on the one it got: one request, however the two arrive.
    // Here the test is the child's parent; another process is a child of the test's own.
    void secondSignalEndsTheProcess_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("firstFromParent");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("secondFromParent");
        QTest::addColumn<int>("endedBy"); // 0: the child ended by itself, with status 0
        QTest::newRow("SIGTERM twice") << SIGTERM << true << SIGTERM << true << SIGTERM;
        QTest::newRow("Ctrl+C during a quit") << SIGTERM << true << SIGINT << true << SIGINT;
        QTest::newRow("SIGTERM during a quit for Ctrl+C") << SIGINT << true << SIGTERM << true << SIGTERM;
        QTest::newRow("a session's end: SIGTERM, then SIGHUP") << SIGTERM << true << SIGHUP << true << 0;
        QTest::newRow("a closing terminal: SIGHUP twice") << SIGHUP << true << SIGHUP << true << 0;
        QTest::newRow("SIGTERM twice from another process") << SIGTERM << false << SIGTERM << false << SIGTERM;
        QTest::newRow("a session's end, then the parent's copy") << SIGTERM << false << SIGTERM << true << 0;
        QTest::newRow("the parent's copy, then a session's end") << SIGTERM << true << SIGTERM << false << 0;
    }
    void secondSignalEndsTheProcess()
    {
        QFETCH(int, first);
        QFETCH(bool, firstFromParent);
        QFETCH(int, second);
        QFETCH(bool, secondFromParent);
        QFETCH(int, endedBy);
        QProcess child;
        child.setProcessEnvironment([] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kChildVariable), u"repeat"_s);
            return env;
        }());
        child.start(QCoreApplication::applicationFilePath(), {});
        const auto stop = qScopeGuard([&child] {
            if (child.state() != QProcess::NotRunning) {
                ::kill(pid_t(child.processId()), SIGKILL);
                child.waitForFinished(5000);
            }
        });
        const auto send = [&child](int number, bool fromParent) {
            if (fromParent)
                return ::kill(pid_t(child.processId()), number) == 0;
            const pid_t target = pid_t(child.processId());
            const pid_t sender = ::fork();
            if (sender == 0)
                ::_exit(::kill(target, number) == 0 ? 0 : 1);
            int status = 0;
            return sender > 0 && ::waitpid(sender, &status, 0) == sender && WIFEXITED(status)
                && WEXITSTATUS(status) == 0;
        };
        QVERIFY(waitForLine(child, "ready"));
        QVERIFY(send(first, firstFromParent));
        QVERIFY(waitForLine(child, "received " + TerminationSignals::name(first).toLatin1()));
        QVERIFY(send(second, secondFromParent));
        QVERIFY(child.waitForFinished(20000));
        if (endedBy == 0) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QCOMPARE(child.exitCode(), endedBy);
        }
    }

    // A handler running on another thread may have read the pipe's descriptor just before the watcher went, and writes
    // to it after: the descriptor still is the pipe, not a file opened since. A byte left in the pipe then is not
    // delivered to the next watcher.
    void pipeOutlivesTheWatcher()
    {
        QMap<int, QString> pipes;
        {
            TerminationSignals first;
            QVERIFY(first.isWatching());
            const QMap<int, QString> open = openDescriptors();
            for (auto it = open.cbegin(); it != open.cend(); ++it) {
                if (it.value().startsWith(u"pipe:"_s))
                    pipes.insert(it.key(), it.value());
            }
            QVERIFY(!pipes.isEmpty());
            // Taken, and not read from the pipe: no event loop runs meanwhile.
            QCOMPARE(::kill(::getpid(), SIGHUP), 0);
            const QDeadlineTimer deadline(20000);
            while (!first.hasArrived() && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            QVERIFY(first.hasArrived());
        }
        QTemporaryFile opened;
        QVERIFY(opened.open());
        const QMap<int, QString> open = openDescriptors();
        for (auto it = pipes.cbegin(); it != pipes.cend(); ++it)
            QCOMPARE(open.value(it.key()), it.value());

        TerminationSignals second;
        QVERIFY(second.isWatching());
        QSignalSpy received(&second, &TerminationSignals::received);
        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), SIGTERM);
    }

    // The handler writes to one pipe: a second watcher would take the signals from the first one.
    void oneWatcherAtATime()
    {
        TerminationSignals first;
        {
            TerminationSignals second;
            QVERIFY(!second.isWatching());
        }
        QVERIFY(first.isWatching());
        QSignalSpy received(&first, &TerminationSignals::received);
        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QTRY_COMPARE(received.size(), 1);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestTerminationSignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_terminationsignals.moc"
