#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

/**
 * @brief A child process a test started: spawned with fork/exec (usable before any QCoreApplication exists), its
 * stdout readable line by line, stopped by its pid (SIGTERM, then SIGKILL) at the latest in the destructor.
 */
class ProcessGuard
{
public:
    ProcessGuard() = default;
    ~ProcessGuard();
    ProcessGuard(const ProcessGuard &) = delete;
    ProcessGuard &operator=(const ProcessGuard &) = delete;

    /**
     * Starts program with arguments. extraEnv entries "NAME=value" are added to (or replace in) the current
     * environment. stdout is captured; stderr goes to /dev/null unless keepStderr.
     */
    bool start(const QString &program, const QStringList &arguments, const QStringList &extraEnv = {},
               bool keepStderr = false);
    /** Reads stdout until a full line arrives or timeoutMs passes; returns the line without its newline. */
    QByteArray readLine(int timeoutMs);
    /** True while the process has not exited. */
    [[nodiscard]] bool isRunning();
    [[nodiscard]] pid_t pid() const { return m_pid; }
    /** SIGTERM, wait up to 3 s, then SIGKILL. Safe to call twice. */
    void stop();

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    QByteArray m_buffer;
};
