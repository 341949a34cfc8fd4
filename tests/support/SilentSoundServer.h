#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

/**
 * @brief A sound server that hangs: a Unix socket that accepts every connection and never says a word.
 *
 * A client's connection attempt then waits for the server's answer until its own time limit. Connections are held
 * open until the fixture goes. start() can take the place of a server's socket that has gone (a stale file at the
 * path is replaced); the socket file is removed again by stop().
 */
class SilentSoundServer
{
public:
    SilentSoundServer() = default;
    ~SilentSoundServer();
    SilentSoundServer(const SilentSoundServer &) = delete;
    SilentSoundServer &operator=(const SilentSoundServer &) = delete;

    /** Listens on path (it must fit a sockaddr_un); false when it cannot. */
    bool start(const QString &path);
    /** Closes every held connection and the socket, and removes the socket file. */
    void stop();

    /** "unix:<path>", for PULSE_SERVER. */
    [[nodiscard]] QString address() const { return QStringLiteral("unix:") + m_path; }
    /** Connections accepted so far. */
    [[nodiscard]] int accepted() const { return m_accepted.load(); }

    /** Points PULSE_SERVER of this process at the server for its lifetime; the old value comes back after. */
    class Environment
    {
    public:
        explicit Environment(const SilentSoundServer &server);
        ~Environment();
        Environment(const Environment &) = delete;
        Environment &operator=(const Environment &) = delete;

    private:
        QByteArray m_previous;
        bool m_hadPrevious = false;
    };

private:
    void acceptLoop();

    QString m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic_int m_accepted = 0;
};
