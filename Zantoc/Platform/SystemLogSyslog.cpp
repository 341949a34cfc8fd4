#include "SystemLogSyslog.h"

#include <atomic>
#include <syslog.h>

namespace {
std::atomic<SystemLog *> s_installed{nullptr};
}

void SystemLogSyslog::write(const QString &line)
{
    static const bool opened = [] {
        ::openlog("zantoc", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    ::syslog(LOG_WARNING, "%s", line.toUtf8().constData());
}

SystemLog *SystemLog::shared()
{
    if (SystemLog *log = s_installed.load())
        return log;
    static SystemLogSyslog fallback;
    return &fallback;
}

void SystemLog::install(SystemLog *log)
{
    s_installed.store(log);
}
