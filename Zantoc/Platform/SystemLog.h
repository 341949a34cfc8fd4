#pragma once

#include <QString>

/**
 * @brief The system log (journald through syslog(3) on Linux), for connection diagnostics that must survive the
 * app. Lines are written as given: callers never pass a URL, a token or user text.
 */
class SystemLog
{
public:
    virtual ~SystemLog() = default;
    virtual void write(const QString &line) = 0;

    /** The installed log (a SystemLogSyslog unless a test or the composition root installed another). */
    static SystemLog *shared();
    /** Installs a log; ownership stays with the caller. nullptr restores the default. */
    static void install(SystemLog *log);
};
