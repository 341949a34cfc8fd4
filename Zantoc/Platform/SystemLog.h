#pragma once

#include <QString>

#include <memory>

/**
 * @brief The system log (journald through syslog(3) on Linux), for connection diagnostics that must survive the
 * app. Lines are written as given: callers never pass a URL, a token or user text.
 */
class SystemLog
{
public:
    virtual ~SystemLog() = default;
    virtual void write(const QString &line) = 0;

    /** The log the composition root (or a test) installed; stops the program when there is none. */
    static SystemLog *shared();
    /** Installs a log; ownership stays with the caller. nullptr uninstalls. Safe from any thread. */
    static void install(SystemLog *log);
};

/** The system log of the running app (syslog(3)). */
std::unique_ptr<SystemLog> makeSystemLog();
