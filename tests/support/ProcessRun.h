#pragma once

#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

/**
 * Starts program in process (set up by the caller: environment, channels) and waits for its end in the event loop,
 * so an instance or server living in this test process can answer it meanwhile. A process still running after
 * timeoutMs is killed by its pid. True when it started and exited normally within the time; the exit code and the
 * output stay in process.
 */
inline bool runToEnd(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs)
{
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return false;
    if (finished.isEmpty() && !finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit;
}
