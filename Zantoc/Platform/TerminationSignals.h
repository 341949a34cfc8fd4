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
 * reads the pipe on the event loop. The signals are taken from the object's creation on, which may come before the
 * application object: deliverOnEventLoop() then starts the delivery once the thread has its event dispatcher, and a
 * signal that came meanwhile is delivered once the event loop runs. A signal that is ignored when the object is made
 * (the app started with nohup, or in the background by a script) stays ignored. One instance at a time; the
 * dispositions the signals had before come back when it goes. The pipe stays open for the life of the process, so that
 * a handler still running on another thread when the instance goes writes into the pipe and nowhere else.
 *
 * With Repeat::EndsTheProcess a second SIGTERM or SIGINT ends the process at once, by that signal, as if it had never
 * been taken: whoever sends it finds the app not answering, or its quit waiting for something. One request counts once,
 * however many copies of it reach the process: a parent that passes on the signals it gets (the run command) sends a
 * copy of a request that a session's end, which signals every process by its pid, has already sent the app itself. So
 * the repeat is a second request from the same side: two from the parent, or two from anyone else (a second Ctrl+C in
 * the app's own terminal, a second kill). SIGHUP never counts: a closing terminal and a session's end may send it more
 * than once, and along with SIGTERM.
 */
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    enum class Repeat {
        Delivered, ///< every signal is delivered
        EndsTheProcess, ///< a second SIGTERM or SIGINT from the same side ends the process at once
    };

    /** Takes the signals; delivers them at once when the thread already has its event dispatcher. */
    explicit TerminationSignals(Repeat repeat = Repeat::Delivered, QObject *parent = nullptr);
    ~TerminationSignals() override;

    /** False when the pipe could not be made or another instance watches already; the signals then act as before. */
    [[nodiscard]] bool isWatching() const { return m_readFd >= 0; }
    /** A signal has come since the object was made, delivered or not. */
    [[nodiscard]] bool hasArrived() const;

    /** Starts delivering received(); needs the thread's event dispatcher (in the main thread: the application). */
    void deliverOnEventLoop();

    /** "SIGTERM", "SIGINT", "SIGHUP", or the number. */
    [[nodiscard]] static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int m_readFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
