#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

/**
 * @brief This test binary run again as a helper process (a window, a clipboard peer, ...): started with a marker
 * argument that its main() recognises, it talks back in lines on stdout. Stopped by its pid.
 */
class HelperProcess : public QObject
{
    Q_OBJECT
public:
    using LineHandler = std::function<void(const QByteArray &line)>;

    /** onLine gets every complete stdout line, without its line feed. */
    explicit HelperProcess(LineHandler onLine);
    ~HelperProcess() override;

    /** Starts the helper and spins the event loop until ready() holds; false when it did not in time or ended. */
    bool start(const char *marker, const QStringList &arguments, const QProcessEnvironment &environment,
               const std::function<bool()> &ready, int timeoutMs);
    /** Spins the event loop until done() holds, the helper ends or the time is up; returns done(). */
    bool waitFor(const std::function<bool()> &done, int timeoutMs);
    /** Writes to the helper's standard input. */
    void send(const QByteArray &data) { m_process.write(data); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    void stop();

private:
    /** Runs the event loop until done() holds, alive() no longer does or timeoutMs have passed. */
    void runEventsUntil(const std::function<bool()> &done, int timeoutMs, const std::function<bool()> &alive);
    void readOutput();

    LineHandler m_onLine;
    QProcess m_process;
    QByteArray m_buffer;
};
