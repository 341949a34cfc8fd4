#include "Platform/TerminationSignals.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe is made by the first watcher and kept open for the life of the process. A handler running on another
// thread may have read the write end's number just before a watcher goes, and write to it after: closed, that number
// could by then be a file the process opened since, and the byte would land in it. Blocking the signals before closing
// would not prevent it: the signal mask is per thread, and a handler already running cannot be waited for.
int s_readFd = -1; // used by the watchers only, one at a time
std::atomic<bool> s_watched{false};

// Read by the handler: lock-free atomics are among the few things it may touch.
std::atomic<int> s_writeFd{-1};
std::atomic<bool> s_endOnRepeat{false};
// SIGTERM and SIGINT taken so far, counted apart by where they came from: the parent, which may pass on a signal it
// was sent itself (the run command does), and anyone else. A session's end signals every process by its pid, so the app
// then gets the same request twice, once directly and once passed on: a repeat is a second request from one side.
std::atomic<int> s_fromParent{0};
std::atomic<int> s_fromElsewhere{0};
std::atomic<bool> s_arrived{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
std::array<struct sigaction, kSignals.size()> s_previous{};
std::array<bool, kSignals.size()> s_taken{};

bool isIgnored(int number)
{
    struct sigaction current = {};
    ::sigaction(number, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

// Ends the process by the signal, as its default action does: the one that started the app sees it ended by that
// signal, not in order. Only calls that a handler may make.
[[noreturn]] void endByTheSignal(int number)
{
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(number, &defaults, nullptr);
    // Blocked while its handler runs; unblocked, the raised signal is acted on before raise() returns.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

// Sent by the parent process with kill() (not by the kernel, as a terminal's Ctrl+C is).
bool sentByTheParent(const siginfo_t *info)
{
    return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL)
        && info->si_pid == ::getppid();
}

extern "C" void onTerminationSignal(int number, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    if (number != SIGHUP) {
        std::atomic<int> &requests = sentByTheParent(info) ? s_fromParent : s_fromElsewhere;
        if (requests.fetch_add(1) > 0 && s_endOnRepeat.load())
            endByTheSignal(number);
    }
    s_arrived.store(true);
    const int fd = s_writeFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        // A full pipe drops the byte: enough of them are waiting to be read.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(Repeat repeat, QObject *parent)
    : QObject(parent)
{
    if (s_watched.exchange(true))
        return;
    if (s_readFd < 0) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            s_watched.store(false);
            return;
        }
        s_readFd = fds[0];
        s_writeFd.store(fds[1]);
    }
    // What a watcher before this one left unread was its own.
    unsigned char left[64];
    while (::read(s_readFd, left, sizeof left) > 0) {
    }
    m_readFd = s_readFd;
    s_fromParent.store(0);
    s_fromElsewhere.store(0);
    s_arrived.store(false);
    s_endOnRepeat.store(repeat == Repeat::EndsTheProcess);

    struct sigaction action = {};
    action.sa_sigaction = onTerminationSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        // Whoever started the app with the signal ignored (nohup, a script's background job) asked for that.
        s_taken[i] = !isIgnored(kSignals[i]);
        if (s_taken[i])
            ::sigaction(kSignals[i], &action, &s_previous[i]);
    }
    if (QAbstractEventDispatcher::instance() != nullptr)
        deliverOnEventLoop();
}

// The pipe stays open (see s_readFd): a handler that is still running writes into it, where the next watcher drops
// the byte.
TerminationSignals::~TerminationSignals()
{
    if (m_readFd < 0)
        return;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (s_taken[i])
            ::sigaction(kSignals[i], &s_previous[i], nullptr);
    }
    s_endOnRepeat.store(false);
    m_notifier.reset();
    s_watched.store(false);
}

bool TerminationSignals::hasArrived() const
{
    return isWatching() && s_arrived.load();
}

void TerminationSignals::deliverOnEventLoop()
{
    if (m_readFd < 0 || m_notifier)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return u"SIGTERM"_s;
    case SIGINT:
        return u"SIGINT"_s;
    case SIGHUP:
        return u"SIGHUP"_s;
    default:
        return QString::number(signalNumber);
    }
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = ::read(m_readFd, numbers, sizeof numbers);
        if (count <= 0) {
            if (count < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(numbers[i]);
    }
}
