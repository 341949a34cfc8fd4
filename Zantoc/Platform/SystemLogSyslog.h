#pragma once

#include "Platform/SystemLog.h"

/** @brief Writes to syslog(3) under the identity "zantoc", facility user, priority warning. */
class SystemLogSyslog : public SystemLog
{
public:
    void write(const QString &line) override;
};
