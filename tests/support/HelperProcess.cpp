#include "HelperProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

HelperProcess::HelperProcess(LineHandler onLine)
    : m_onLine(std::move(onLine))
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &HelperProcess::readOutput);
}

HelperProcess::~HelperProcess()
{
    stop();
}

bool HelperProcess::start(const char *marker, const QStringList &arguments, const QProcessEnvironment &environment,
                          const std::function<bool()> &ready, int timeoutMs)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(marker)} + arguments);
    runEventsUntil(ready, timeoutMs, [this] { return m_process.state() != QProcess::NotRunning; });
    return ready();
}

bool HelperProcess::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    runEventsUntil(done, timeoutMs, [this] { return m_process.state() == QProcess::Running; });
    return done();
}

void HelperProcess::runEventsUntil(const std::function<bool()> &done, int timeoutMs, const std::function<bool()> &alive)
{
    // The loop sleeps until an event comes (the helper's output, the test's own sockets and timers, at the latest the
    // tick): QCoreApplication::processEvents() with a time would poll without sleeping, and a test that spins a core
    // while it waits takes that core from the helper it waits for on a busy machine.
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.start(50);
    while (!done() && !deadline.hasExpired() && alive())
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void HelperProcess::readOutput()
{
    m_buffer += m_process.readAllStandardOutput();
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        m_onLine(line);
    }
}

void HelperProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // QProcess signals the child by its pid.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    m_buffer.clear();
}
