#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

/**
 * @brief Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in the terminal, a service manager stopping
 * the app) into received() on the event loop of the thread that made the object, so the app can end the way its
 * Quit command does instead of being cut off.
 *
 * The handler only writes the signal's number to a pipe, which is all a handler may safely do; a socket notifier
 * reads the pipe on the event loop. A signal that comes before the event loop runs is delivered once it does. One
 * instance at a time; the dispositions the signals had before come back when it goes.
 */
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    /** False when the pipe could not be made or another instance watches already; the signals then act as before. */
    [[nodiscard]] bool isWatching() const { return m_notifier != nullptr; }

    /** "SIGTERM", "SIGINT", "SIGHUP", or the number. */
    [[nodiscard]] static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int m_readFd = -1;
    int m_writeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
