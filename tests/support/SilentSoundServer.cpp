/*
 * Accepts connections on a Unix socket and leaves them unanswered, using one background thread.
 * start() opens the socket and a wake pipe and launches acceptLoop(); stop() writes to the pipe,
 * joins the thread and then closes the descriptors. Only m_accepted is shared while the thread
 * runs, and it is atomic.
 */
#include "SilentSoundServer.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SilentSoundServer::~SilentSoundServer()
{
    stop();
}

bool SilentSoundServer::start(const QString &path)
{
    stop();
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes fit
    // and 108 are refused.
    if (native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, native.constData(), sizeof address.sun_path);
    ::unlink(native.constData()); // a server that went may have left its socket behind
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return false;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    m_path = path;
    m_thread = std::thread([this] { acceptLoop(); });
    return true;
}

void SilentSoundServer::acceptLoop()
{
    // Belongs to the thread alone, so it needs no lock; the descriptors stay open until the loop
    // ends, which keeps the clients waiting.
    QList<int> held;
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the listener, so a stop request wins over connections still queued.
        if (fds[1].revents != 0)
            break;
        if ((fds[0].revents & POLLIN) != 0) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                held.append(connection);
                ++m_accepted;
            }
        }
    }
    for (int connection : std::as_const(held))
        ::close(connection);
}

void SilentSoundServer::stop()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        // The loop looks only at whether the pipe is readable, so the byte's value does not
        // matter. The join must come before the descriptors are closed, because the thread polls
        // them.
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    // Resetting each one to -1 lets stop() run again, as it does at every start() and in the
    // destructor.
    for (int *fd : {&m_listener, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

// The extra flag tells an unset variable from one set to an empty string, which qgetenv() alone
// cannot.
SilentSoundServer::Environment::Environment(const SilentSoundServer &server)
    : m_previous(qgetenv("PULSE_SERVER"))
    , m_hadPrevious(qEnvironmentVariableIsSet("PULSE_SERVER"))
{
    qputenv("PULSE_SERVER", QFile::encodeName(server.address()));
}

SilentSoundServer::Environment::~Environment()
{
    if (m_hadPrevious)
        qputenv("PULSE_SERVER", m_previous);
    else
        qunsetenv("PULSE_SERVER");
}
