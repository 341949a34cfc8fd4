/*
 * Spawns a child with fork and exec, hands out its stdout line by line through a pipe, and ends it
 * by pid. start() sets the pid and the pipe's read end, which the other methods share; -1 marks
 * either as gone. One guard holds one child at a time, so an earlier one has to be stopped before
 * start() is called again.
 */
#include "ProcessGuard.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

ProcessGuard::~ProcessGuard()
{
    stop();
}

bool ProcessGuard::start(const QString &program, const QStringList &arguments, const QStringList &extraEnv,
                         bool keepStderr)
{
    m_buffer.clear(); // what an earlier run of this guard left unread
    int out[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copy that dup2()
    // makes as stdout lacks the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;

    // The arrays are built before the fork, as a child forked from a threaded process must not
    // allocate. The stores own the bytes that argv and envp point to.
    std::vector<QByteArray> argStore;
    argStore.push_back(program.toLocal8Bit());
    for (const QString &a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        // The name keeps its "=", so an extra "PORT=1" replaces "PORT=0" but leaves "PORT_B=2"
        // alone.
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        bool replaced = false;
        for (const QString &x : extraEnv)
            replaced = replaced || x.toLocal8Bit().startsWith(name);
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const QString &x : extraEnv)
        envStore.push_back(x.toLocal8Bit());
    std::vector<char *> envp;
    for (auto &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        if (!keepStderr) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
        }
        // The test runner may have blocked or caught signals; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across exec, and a child deaf to SIGTERM would cost
        // stop() its full three seconds.
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGALRM})
            ::signal(sig, SIG_DFL);
        ::setpgid(0, 0);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    m_pid = pid;
    m_stdout = out[0];
    return true;
}

// An empty result can be a blank line, a timeout or the end of the output. Buffered lines are
// handed out first, even after stop().
QByteArray ProcessGuard::readLine(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            return line;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || m_stdout < 0)
            return {};
        pollfd pfd{m_stdout, POLLIN, 0};
        const int r = ::poll(&pfd, 1, int(left));
        if (r <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(m_stdout);
            m_stdout = -1;
            return {};
        }
        m_buffer.append(chunk, n);
    }
}

bool ProcessGuard::isRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // waitpid() has reaped the child, so the system may reuse its pid; forgetting it keeps
        // stop() from signalling a stranger.
        m_pid = -1;
        return false;
    }
    return true;
}

void ProcessGuard::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (timer.elapsed() > 3000) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        m_pid = -1;
    }
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
}
