#pragma once

#include "Platform/SystemLog.h"

#include <QMutex>
#include <QStringList>

/** @brief Keeps the lines written to the system log; installs itself for its lifetime. */
class FakeSystemLog : public SystemLog
{
public:
    FakeSystemLog() { SystemLog::install(this); }
    ~FakeSystemLog() override { SystemLog::install(nullptr); }

    void write(const QString &line) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append(line);
    }
    [[nodiscard]] QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
