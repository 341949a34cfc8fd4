#pragma once

#include "Account/TransportError.h"
#include "Platform/Clock.h"
#include "Speech/ASRClientError.h"
#include "Speech/ASRSessionConfig.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;
class SystemLog;

/**
 * @brief One speech-recognition session over the API server's speech socket.
 *
 * Calling order: create, connect the signals, connect(), sendStart(), sendAudio() for each chunk, sendFinish(),
 * waitForFinal(), disconnect(). One client serves one session; a new session (a reconnect included) uses a new
 * client.
 *
 * Threads: the client lives on the thread that created it (the main thread); every method except sendAudio(),
 * sendFinish() and hasTask() must be called there. sendAudio() and sendFinish() may be called from any thread
 * (the capture thread): frames leave in the order of the calls, whatever thread made them, and frames sent before
 * the socket has opened wait for it. The callbacks run on the client's thread, queued, in the order in which
 * events arrived; a callback set when an event is handled runs even if it is cleared afterwards.
 *
 * waitForFinal() resolves exactly once: with the last event's text, or by throwing ASRClientError (time-out,
 * server error, disconnect() during or before the wait, client destroyed) or TransportError (the socket broke
 * before the last event). A last event, a socket failure or a disconnect() that comes before the wait is kept: the
 * next wait ends with it at once.
 */
class ASRClient : public QObject
{
    Q_OBJECT
public:
    /** Own limit for opening the socket (the WebSocket library has none). */
    static constexpr qint64 connectTimeoutMs = 10000;
    /** disconnect() tears the socket down this long after closing it. */
    static constexpr qint64 invalidateDelayMs = 3000;

    /** clock and log default to the installed shared ones. */
    explicit ASRClient(Clock *clock = nullptr, SystemLog *systemLog = nullptr, QObject *parent = nullptr);
    ~ASRClient() override;

    /** Result events seen, overridden by the server's count; read it once waitForFinal() has returned a text. */
    [[nodiscard]] qint64 resultEventsCount() const { return m_resultEventsCount; }

    /**
     * Opens the socket to "<origin>/api/v1/asr/proxy" with the token (and recording id) in the query. Returns at
     * once; failures arrive through onDisconnect and waitForFinal(). Does nothing when no address results.
     */
    void connect(const QString &token, const QString &origin, const std::optional<QString> &recordingId = {});
    /** Sends the start message; nothing without a socket. */
    void sendStart(const ASRSessionConfig &config);
    /** True while the session's socket can take frames (the "task" exists). Any thread. */
    [[nodiscard]] bool hasTask() const { return m_taskOpen.load(); }
    /** One binary frame of 16-bit little-endian mono PCM. Any thread; nothing without a socket. */
    void sendAudio(const QByteArray &pcm);
    /** The finish message, once the recording has ended. Any thread; nothing without a socket. */
    void sendFinish();

    /** The final text; see the class comment for how it fails. timeoutSeconds is finite and not negative. */
    QCoro::Task<QString> waitForFinal(double timeoutSeconds);

    /** Ends the session from the owner's side: fails a pending or later wait, closes the socket (1000). */
    void disconnect();

    /** Transport codes that may point to an interfering proxy. */
    [[nodiscard]] static bool isProxySuspect(int code);

Q_SIGNALS:
    /** The server's "started" event arrived. */
    void ready();
    /** A "result" event with non-empty text arrived. */
    void result(const QString &text, bool isLast);
    /** The socket failed before the last event (also after the owner's disconnect() during a session). */
    void disconnected(const TransportError &error);

private:
    struct Outcome {
        std::optional<QString> text;
        std::exception_ptr error;
    };
    struct WaitState;
    struct Outgoing {
        bool binary;
        QByteArray data;
    };

    void enqueue(Outgoing item);
    void flush();
    void onSocketConnected();
    void onTextMessage(const QString &message);
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onSocketDisconnected();
    void handleMessage(const QByteArray &utf8);
    void handleFailure(const TransportError &error);
    void logProxyDiagnostics(const TransportError &error);
    void resolveFinal(Outcome outcome, bool keepIfNoWait, const WaitState *only = nullptr);
    static void deliver(const std::shared_ptr<WaitState> &wait, Outcome outcome);
    void invalidateSession();
    template<typename F>
    void post(F &&call);

    QPointer<Clock> m_clock;
    SystemLog *m_systemLog;

    QPointer<QWebSocket> m_socket;
    std::atomic<bool> m_taskOpen{false};
    bool m_opened = false;
    bool m_closingByOwner = false;
    bool m_receivedFinal = false;
    bool m_receiveEnded = false;
    qint64 m_resultEventsCount = 0;
    std::optional<qint64> m_connectTimeMs;
    Clock::TimerId m_connectTimer = 0;

    QMutex m_outMutex;
    QList<Outgoing> m_outgoing;
    bool m_flushPosted = false;

    QMutex m_continuationLock; // guards m_pendingWait, m_earlyOutcome and m_sessionInvalidated
    std::shared_ptr<WaitState> m_pendingWait;
    std::optional<Outcome> m_earlyOutcome;
    bool m_sessionInvalidated = false;
};
