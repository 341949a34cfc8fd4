/*
 * Sends lines to syslog(3) and holds the process-wide slot behind SystemLog::shared().
 */
#include "SystemLogSyslog.h"

#include "Platform/SharedInstance.h"

#include <syslog.h>

namespace {
constinit SharedInstance<SystemLog> s_shared{"SystemLog::shared()"};
}

void SystemLogSyslog::write(const QString &line)
{
    // Opens the log once, at the first line, even with several threads; openlog() keeps the
    // pointer, so the identity must be a literal.
    static const bool opened = [] {
        ::openlog("zantoc", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    ::syslog(LOG_WARNING, "%s", line.toUtf8().constData());
}

SystemLog *SystemLog::shared()
{
    return s_shared.get();
}

void SystemLog::install(SystemLog *log)
{
    s_shared.install(log);
}

std::unique_ptr<SystemLog> makeSystemLog()
{
    return std::make_unique<SystemLogSyslog>();
}
