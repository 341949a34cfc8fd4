// The run command started while its ports are taken (as by a run that is still going): one line saying which ports
// and by what, a non-zero exit, and nothing installed, built or started before that. Ended by a signal while the app
// runs, it ends the app as the app's Quit does, waits until the app has ended, then stops the servers it started, and
// exits with the app's status. It passes on one signal: a further SIGINT or SIGTERM, never a repeated SIGHUP. A
// session's end, which signals every process by its pid, ends the app in order too.

#include "CrashLogText.h"
#include "ProcessRun.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 60000;

// Stand-ins of what the run command installs, builds and starts around the app: the installs and cmake do nothing, the
// sign-in provider and the API server print their first line as the real ones do and then wait. Each process that
// stands in for a server writes its pid to "$FAKE/pids"; the app's wrapper writes its own to "$FAKE/app.pid" and then
// becomes the built app.
constexpr auto kNothing = "#!/bin/bash\nexit 0\n";
// A server stopped while the app is still there says so in "$FAKE/early" (a zombie counts: the run command has not
// collected the app yet). It holds its port, as the real one does, in a process that it waits on and stops when it is
// stopped, so the port is free when it has ended; "$FAKE/sleepers" lists that process for the test's own clean-up.
constexpr auto kHoldPort = R"sh(
hold_port() {
  exec python3 -c 'import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen()
time.sleep(300)' "$1" >/dev/null
}
)sh";
constexpr auto kProvider = R"sh(#!/bin/bash
source "$FAKE/hold_port"
echo $$ >> "$FAKE/pids"
echo "http://127.0.0.1:$OIDC_PORT"
hold_port "$OIDC_PORT" & sleeper=$!
echo $sleeper >> "$FAKE/sleepers"
trap 'kill -0 "$(cat "$FAKE/app.pid")" 2>/dev/null && echo provider >> "$FAKE/early"; kill $sleeper; wait; exit 0' TERM INT HUP
wait
)sh";
constexpr auto kApiServer = R"sh(#!/bin/bash
source "$FAKE/hold_port"
echo $$ >> "$FAKE/pids"
echo "listening on http://127.0.0.1:$2"
hold_port "$2" & sleeper=$!
echo $sleeper >> "$FAKE/sleepers"
trap 'kill -0 "$(cat "$FAKE/app.pid")" 2>/dev/null && echo api >> "$FAKE/early"; kill $sleeper; wait; exit 0' TERM INT HUP
wait
)sh";
constexpr auto kApp = "#!/bin/bash\necho $$ > \"$FAKE/app.pid\"\nexec \"" ZANTOC_APP_BIN "\" \"$@\"\n";

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

// A line of /proc/<pid>/status ("State", "ShdPnd", ...), without its name; empty once the process is gone.
QByteArray statusLine(pid_t pid, const QByteArray &name)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u"/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

// The signal waits for the process: sent to it, and not yet taken (as while the process is stopped).
bool isPending(pid_t pid, int signal)
{
    return (statusLine(pid, "ShdPnd").toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
}
} // namespace

class TestRun : public QObject
{
    Q_OBJECT
    std::optional<TestEnv> m_env;

    /** Where a signal goes. */
    enum To { RunCommand, Group, EachProcess };

    /** A copy of the run command in a source tree of stand-ins, with a build folder of stand-ins and the built app. */
    struct Tree {
        QTemporaryDir dir;

        // What the run command left running is stopped by its pid, when the pid is still one of the tree's processes.
        ~Tree()
        {
            for (const pid_t pid : pids({u"pids"_s, u"app.pid"_s, u"sleepers"_s})) {
                QFile variables(u"/proc/"_s + QString::number(pid) + u"/environ"_s);
                if (variables.open(QIODevice::ReadOnly)
                    && variables.readAll().split('\0').contains("FAKE=" + dir.path().toUtf8()))
                    ::kill(pid, SIGKILL);
            }
        }
        [[nodiscard]] QString path(const QString &name) const { return dir.path() + u'/' + name; }
        bool write(const QString &name, const QByteArray &text)
        {
            QDir().mkpath(QFileInfo(path(name)).path());
            QFile file(path(name));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
                && file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
        bool setUp()
        {
            QDir().mkpath(path(u"root/scripts"_s));
            return dir.isValid()
                && QFile::copy(QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/run.sh"), path(u"root/scripts/run.sh"_s))
                && write(u"root/scripts/install-deps.sh"_s, kNothing)
                && write(u"root/scripts/register-url-handler.sh"_s, kNothing)
                && write(u"root/tests/oidc/install.sh"_s, kNothing) && write(u"bin/cmake"_s, kNothing)
                && write(u"root/tests/oidc/bin/node"_s, kProvider)
                && write(u"build/devserver/zantoc-devserver"_s, kApiServer) && write(u"build/Zantoc/zantoc"_s, kApp)
                && write(u"hold_port"_s, kHoldPort);
        }
        /** The servers' and the app's pids, as far as they were written. */
        [[nodiscard]] QList<pid_t> pids(const QStringList &files = {u"pids"_s, u"app.pid"_s}) const
        {
            QList<pid_t> all;
            for (const QString &name : files) {
                QFile file(path(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                for (const QByteArray &line : file.readAll().split('\n')) {
                    if (line.toInt() > 0)
                        all.append(pid_t(line.toInt()));
                }
            }
            return all;
        }
        [[nodiscard]] pid_t appPid() const
        {
            QFile file(path(u"app.pid"_s));
            return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
        }
    };

    static quint16 freePort()
    {
        QTcpServer server;
        return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
    }
    static bool isFree(quint16 port)
    {
        QTcpServer server;
        return server.listen(QHostAddress::LocalHost, port);
    }
    // Something listens on the local port (read from the kernel's table, so the look takes nothing from a server
    // that is just starting to listen).
    static bool isListening(quint16 port)
    {
        QFile table(u"/proc/net/tcp"_s);
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray address = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1] == address && fields[3] == "0A")
                return true;
        }
        return false;
    }

    /** The processes of the run still there (zombies aside): the ones started with the tree's FAKE in their
     * environment, whatever the run command did with them. */
    static QList<pid_t> leftOf(const Tree &tree)
    {
        QList<pid_t> left;
        const QByteArray mark = "FAKE=" + tree.dir.path().toUtf8();
        for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            const pid_t pid = pid_t(entry.toInt());
            QFile variables(u"/proc/"_s + entry + u"/environ"_s);
            if (pid > 0 && variables.open(QIODevice::ReadOnly) && variables.readAll().split('\0').contains(mark)
                && !statusLine(pid, "State").startsWith('Z'))
                left.append(pid);
        }
        return left;
    }

    /** The processes' pids and command lines, for a failure's message. */
    static QString describe(const QList<pid_t> &pids)
    {
        QStringList lines;
        for (const pid_t pid : pids) {
            QFile command(u"/proc/"_s + QString::number(pid) + u"/cmdline"_s);
            lines << QString::number(pid) + u' '
                    + (command.open(QIODevice::ReadOnly)
                           ? QString::fromUtf8(command.readAll().replace('\0', ' ')).simplified()
                           : QString());
        }
        return lines.join(u"; "_s);
    }

    /** Starts the run command of the tree, in a process group of its own as a job a terminal runs, on the ports. */
    static void startRun(const Tree &tree, QProcess &run, quint16 apiPort, quint16 oidcPort)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"QT_QPA_PLATFORM"_s); // the platform of a desktop session: X11, on the test's display
        environment.insert(u"FAKE"_s, tree.dir.path());
        environment.insert(u"PATH"_s, tree.path(u"bin"_s) + u':' + environment.value(u"PATH"_s));
        environment.insert(u"ZANTOC_BUILD_DIR"_s, tree.path(u"build"_s));
        environment.insert(u"ZANTOC_DEV_API_PORT"_s, QString::number(apiPort));
        environment.insert(u"ZANTOC_DEV_OIDC_PORT"_s, QString::number(oidcPort));
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + tree.path(u"no-pulse"_s));
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + tree.path(u"no-bus"_s));
        run.setProcessEnvironment(environment);
        run.setChildProcessModifier([] { ::setpgid(0, 0); });
        run.start(u"bash"_s, {tree.path(u"root/scripts/run.sh"_s)});
    }

    /** Waits until the app the run command started has come as far as the last step of its launch. */
    static bool waitForTheApp(const QProcess &run)
    {
        const auto launches = [] { return crashLogText().count(u"[BubblePanelManager] state="_s); };
        const qsizetype before = launches();
        return QTest::qWaitFor([&] { return launches() > before || run.state() == QProcess::NotRunning; }, kWaitMs)
            && run.state() == QProcess::Running;
    }

private Q_SLOTS:
    void initTestCase() { m_env.emplace(); }

    void takenPortsAreNamedInOneLine_data()
    {
        QTest::addColumn<bool>("apiTaken");
        QTest::addColumn<bool>("providerTaken");
        QTest::newRow("both") << true << true;
        QTest::newRow("the sign-in provider's") << false << true;
        QTest::newRow("the API's") << true << false;
    }
    void takenPortsAreNamedInOneLine()
    {
        QFETCH(bool, apiTaken);
        QFETCH(bool, providerTaken);
        // Ports chosen now; the ones not to be taken are let go again.
        QTcpServer api;
        QTcpServer provider;
        QVERIFY(api.listen(QHostAddress::LocalHost));
        QVERIFY(provider.listen(QHostAddress::LocalHost));
        const quint16 apiPort = api.serverPort();
        const quint16 providerPort = provider.serverPort();
        if (!apiTaken)
            api.close();
        if (!providerTaken)
            provider.close();

        QTemporaryDir build;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, u":65000"_s);
        environment.insert(u"ZANTOC_DEV_API_PORT"_s, QString::number(apiPort));
        environment.insert(u"ZANTOC_DEV_OIDC_PORT"_s, QString::number(providerPort));
        environment.insert(u"ZANTOC_BUILD_DIR"_s, build.path() + u"/run"_s);
        QProcess run;
        run.setProcessEnvironment(environment);
        QVERIFY2(runToEnd(run, u"bash"_s, {QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/run.sh")}, 20000),
                 "the run command did not stop");
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(run.readAllStandardOutput(), QByteArray());

        const QString me = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + u" (pid "_s
            + QString::number(QCoreApplication::applicationPid()) + u')';
        QStringList taken;
        if (apiTaken)
            taken << u"port "_s + QString::number(apiPort) + u" by "_s + me;
        if (providerTaken)
            taken << u"port "_s + QString::number(providerPort) + u" by "_s + me;
        QCOMPARE(QString::fromUtf8(run.readAllStandardError()),
                 u"./scripts/run.sh: the development ports are taken: "_s + taken.join(u" and "_s)
                     + u"; is Zantoc already running from ./scripts/run.sh? Quit it first.\n"_s);
        QVERIFY(!QFileInfo::exists(build.path() + u"/run"_s)); // nothing configured or built
    }

    // A signal to the run command alone (a logout, kill), to its process group, as a terminal sends them (Ctrl+C, the
    // terminal closed), or to every process of the run by its pid, as a session's end does (SIGTERM, then SIGHUP): the
    // app quits in order (its status, 0, is the run command's: the sanitizers found nothing), and nothing the run
    // command started is left running: the run command has ended after the app. Unless a signal reached them
    // directly, the servers are stopped after the app has ended. A second signal to the group comes while the app
    // quits: a repeated SIGHUP (a closing terminal sends it more than once) is not passed on, a second Ctrl+C is, and
    // the app's second SIGTERM from the run command ends it at once. At a session's end the app gets SIGTERM both from
    // the session and from the run command: one request.
    void signalEndsTheAppThenTheServers_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("second"); // 0: none
        QTest::addColumn<int>("status"); // the app's and the run command's
        QTest::newRow("SIGTERM to the run command") << SIGTERM << int(RunCommand) << 0 << 0;
        QTest::newRow("SIGHUP to the run command") << SIGHUP << int(RunCommand) << 0 << 0;
        QTest::newRow("Ctrl+C in the terminal") << SIGINT << int(Group) << 0 << 0;
        QTest::newRow("the terminal closed") << SIGHUP << int(Group) << 0 << 0;
        QTest::newRow("SIGTERM to all its processes (a session's end)") << SIGTERM << int(Group) << 0 << 0;
        QTest::newRow("the terminal closed: SIGHUP twice") << SIGHUP << int(Group) << SIGHUP << 0;
        QTest::newRow("Ctrl+C twice: the user insists") << SIGINT << int(Group) << SIGINT << 128 + SIGTERM;
        QTest::newRow("a session's end: every process by its pid, SIGTERM then SIGHUP")
            << SIGTERM << int(EachProcess) << SIGHUP << 0;
    }
    void signalEndsTheAppThenTheServers()
    {
        QFETCH(int, signal);
        QFETCH(int, to);
        QFETCH(int, second);
        QFETCH(int, status);
        XvfbFixture xvfb;
        QVERIFY(xvfb.start());
        Tree tree;
        QVERIFY(tree.setUp());

        const quint16 apiPort = freePort();
        const quint16 oidcPort = freePort();
        QProcess run;
        startRun(tree, run, apiPort, oidcPort);
        QVERIFY(run.waitForStarted(kWaitMs));
        QVERIFY2(waitForTheApp(run), "the app did not start");
        const pid_t app = tree.appPid();
        const QList<pid_t> started = tree.pids();
        QVERIFY(app > 0);
        QCOMPARE(started.size(), 3);

        const pid_t runCommand = pid_t(run.processId());
        // A session's end signals the processes one by one; the app first here, so that the run command's copy comes
        // after the app has taken its own.
        const auto send = [&](int number) {
            if (to == RunCommand)
                return ::kill(runCommand, number) == 0;
            if (to == Group)
                return ::kill(-runCommand, number) == 0;
            bool sent = true;
            for (const pid_t pid : QList<pid_t>{app, runCommand} + started.mid(0, 2))
                sent = ::kill(pid, number) == 0 && sent;
            return sent;
        };
        QVERIFY(send(signal));
        static const QRegularExpression quit(u"\\] quit — SIG[A-Z]+ received\n"_s);
        QByteArray output;
        if (second != 0 && to == EachProcess) {
            QVERIFY(send(second));
        } else if (second != 0) {
            // The app has begun to quit. It is held (stopped) while the second signal comes, so that it is still
            // quitting when anything passed on reaches it; a signal passed on waits for it meanwhile.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             output += run.readAllStandardOutput();
                             return QString::fromUtf8(output).contains(quit) || run.state() == QProcess::NotRunning;
                         },
                         kWaitMs),
                     "the app did not begin to quit");
            QCOMPARE(::kill(app, SIGSTOP), 0);
            QVERIFY(QTest::qWaitFor([&] { return statusLine(app, "State").startsWith('T'); }, kWaitMs));
            QVERIFY(send(second));
            if (status != 0)
                QVERIFY2(QTest::qWaitFor([&] { return isPending(app, SIGTERM); }, kWaitMs), "nothing was passed on");
            QCOMPARE(::kill(app, SIGCONT), 0);
        }
        QVERIFY2(run.waitForFinished(kWaitMs), "the run command did not end");
        output += run.readAllStandardOutput();
        const QString errors = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, "the run command was ended by the signal");
        QVERIFY2(run.exitCode() == status, qPrintable(u"status "_s + QString::number(run.exitCode()) + u'\n' + errors));
        QVERIFY2(QString::fromUtf8(output).contains(quit), output.constData());
        for (const pid_t pid : started)
            QVERIFY2(!alive(pid), qPrintable(u"still running: "_s + QString::number(pid)));
        QVERIFY(isFree(apiPort) && isFree(oidcPort));
        QFile early(tree.path(u"early"_s));
        if (to != EachProcess && early.open(QIODevice::ReadOnly))
            QFAIL(qPrintable(u"stopped before the app ended: "_s + QString::fromUtf8(early.readAll())));
        // What watches over the run for the run command ends with it.
        QList<pid_t> left;
        QVERIFY2(QTest::qWaitFor([&] { return (left = leftOf(tree)).isEmpty(); }, kWaitMs),
                 qPrintable(u"still running: "_s + describe(left)));
    }

    // The run command ended outright (SIGKILL to its job, as an IDE or a task runner ends one), while the app runs or
    // while it is still being set up: the servers serve the app for as long as it runs (here it is then quit by its
    // pid), and once it has ended nothing of the run is left, the servers' ports free for the next run.
    void runKilledOutrightLeavesNothingAfterTheApp_data()
    {
        QTest::addColumn<bool>("appRuns");
        QTest::newRow("while the app runs") << true;
        QTest::newRow("before the app was started") << false;
    }
    void runKilledOutrightLeavesNothingAfterTheApp()
    {
        QFETCH(bool, appRuns);
        XvfbFixture xvfb;
        QVERIFY(xvfb.start());
        Tree tree;
        QVERIFY(tree.setUp());
        // The step before the app's start, held until the run command's job is killed.
        QVERIFY(appRuns
                || tree.write(u"root/scripts/register-url-handler.sh"_s,
                              "#!/bin/bash\necho $$ >> \"$FAKE/sleepers\"\ntouch \"$FAKE/registering\"\n"
                              "exec sleep 300\n"));
        const quint16 apiPort = freePort();
        const quint16 oidcPort = freePort();
        QProcess run;
        startRun(tree, run, apiPort, oidcPort);
        QVERIFY(run.waitForStarted(kWaitMs));
        if (appRuns)
            QVERIFY2(waitForTheApp(run), "the app did not start");
        else
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(tree.path(u"registering"_s)); }, kWaitMs));
        const QList<pid_t> servers = tree.pids({u"pids"_s});
        QCOMPARE(servers.size(), 2);
        QVERIFY2(QTest::qWaitFor([&] { return isListening(apiPort) && isListening(oidcPort); }, kWaitMs),
                 "the servers did not take their ports");

        QCOMPARE(::kill(-pid_t(run.processId()), SIGKILL), 0);
        QVERIFY(run.waitForFinished(kWaitMs));
        if (appRuns) {
            const pid_t app = tree.appPid();
            QTest::qWait(1000);
            for (const pid_t pid : servers)
                QVERIFY2(alive(pid), "a server was stopped while the app still ran");
            QCOMPARE(::kill(app, SIGTERM), 0);
        }
        QList<pid_t> left;
        QVERIFY2(QTest::qWaitFor([&] { return (left = leftOf(tree)).isEmpty(); }, kWaitMs),
                 qPrintable(u"still running: "_s + describe(left)));
        QVERIFY(isFree(apiPort) && isFree(oidcPort));
    }
};

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"
