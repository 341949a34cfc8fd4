#include "HelperProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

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
    const QDeadlineTimer deadline(timeoutMs);
    while (!ready() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return ready();
}

bool HelperProcess::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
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
