#include "ASRClient.h"

#include "Platform/OneShot.h"
#include "Platform/SystemLog.h"
#include "Speech/ASRProtocol.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QThread>
#include <QWebSocket>

#include <array>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

struct ASRClient::WaitState : OneShot<Outcome> {
};

namespace {

QString formatSeconds(double seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

ASRClient::ASRClient(Clock *clock, SystemLog *systemLog, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? clock : Clock::shared())
    , m_systemLog(systemLog)
{
}

ASRClient::~ASRClient()
{
    resolveFinal({std::nullopt, std::make_exception_ptr(ASRClientError::connectionFailed())}, false);
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

template<typename F>
void ASRClient::post(F &&call)
{
    QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

bool ASRClient::isProxySuspect(int code)
{
    static constexpr std::array<int, 5> suspects{
        TransportError::CannotConnectToHost, TransportError::NetworkConnectionLost,
        TransportError::NotConnectedToInternet, TransportError::SecureConnectionFailed,
        TransportError::ProxyConnectionFailed};
    return std::find(suspects.begin(), suspects.end(), code) != suspects.end();
}

void ASRClient::connect(const QString &token, const QString &origin, const std::optional<QString> &recordingId)
{
    if (m_socket || m_sessionInvalidated)
        return; // one session per client
    const std::optional<QUrl> url = ASRProtocol::socketUrl(origin, token, recordingId);
    if (!url)
        return;

    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // The speech socket always goes direct, whatever the system's proxy settings.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(m_socket, &QWebSocket::connected, this, &ASRClient::onSocketConnected);
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &ASRClient::onTextMessage);
    QObject::connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     &ASRClient::onSocketError);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &ASRClient::onSocketDisconnected);

    m_connectTimeMs = m_clock->monotonicMs();
    m_taskOpen = true;
    m_connectTimer = m_clock->schedule(connectTimeoutMs, this, [this] {
        m_connectTimer = 0;
        if (!m_opened)
            handleFailure(TransportError(TransportError::TimedOut));
    });
    // The token travels in the query only; no Authorization header.
    m_socket->open(QNetworkRequest(*url));
}

void ASRClient::sendStart(const ASRSessionConfig &config)
{
    enqueue({false, config.startMessage()});
}

void ASRClient::sendAudio(const QByteArray &pcm)
{
    enqueue({true, pcm});
}

void ASRClient::sendFinish()
{
    enqueue({false, ASRProtocol::finishMessage()});
}

void ASRClient::enqueue(Outgoing item)
{
    if (!m_taskOpen.load())
        return;
    bool postFlush = false;
    {
        QMutexLocker lock(&m_outMutex);
        m_outgoing.append(std::move(item));
        if (QThread::currentThread() != thread() && !m_flushPosted) {
            m_flushPosted = true;
            postFlush = true;
        }
    }
    if (QThread::currentThread() == thread())
        flush();
    else if (postFlush)
        QMetaObject::invokeMethod(this, &ASRClient::flush, Qt::QueuedConnection);
}

void ASRClient::flush()
{
    QList<Outgoing> items;
    {
        QMutexLocker lock(&m_outMutex);
        m_flushPosted = false;
        if (!m_taskOpen.load() || !m_socket) {
            m_outgoing.clear();
            return;
        }
        if (!m_opened)
            return; // sent once the socket has opened
        items.swap(m_outgoing);
    }
    for (Outgoing &item : items) {
        if (!m_socket || !m_taskOpen.load())
            return;
        if (item.binary)
            m_socket->sendBinaryMessage(item.data);
        else
            m_socket->sendTextMessage(QString::fromUtf8(item.data));
        // The socket keeps its own framed copy: a long replay is not held twice until the last frame has gone.
        item.data = QByteArray();
    }
}

void ASRClient::onSocketConnected()
{
    m_opened = true;
    if (m_connectTimer) {
        m_clock->cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    flush();
}

void ASRClient::onTextMessage(const QString &message)
{
    if (m_receiveEnded || m_closingByOwner)
        return;
    handleMessage(message.toUtf8());
    if (m_receivedFinal) {
        // Nothing after the last event is read.
        m_receiveEnded = true;
        invalidateSession();
    }
}

void ASRClient::handleMessage(const QByteArray &utf8)
{
    const std::optional<ASREvent> event = ASREvent::decode(utf8);
    if (!event)
        return;
    const ASREventEffects effects = ASRProtocol::interpret(*event, m_resultEventsCount);
    m_resultEventsCount = effects.resultEventsCount;
    if (effects.ready) {
        post([this] { Q_EMIT ready(); });
    }
    if (effects.partialText) {
        post([this, text = *effects.partialText, last = effects.partialIsLast] { Q_EMIT result(text, last); });
    }
    if (effects.settled) {
        m_receivedFinal = true;
        if (effects.serverError)
            resolveFinal({std::nullopt, std::make_exception_ptr(ASRClientError::serverError(*effects.serverError))},
                         true);
        else
            resolveFinal({effects.finalText.value_or(QString()), nullptr}, true);
    }
}

void ASRClient::onSocketError(QAbstractSocket::SocketError socketError)
{
    if (m_closingByOwner) {
        handleFailure(TransportError(TransportError::Cancelled));
        return;
    }
    // An upgrade answered with anything but 101 is reported as a refused connection, but on a TCP connection that
    // stands (a refused one has no peer): the server was reached and answered badly.
    if (socketError == QAbstractSocket::ConnectionRefusedError && !m_opened && m_socket && m_socket->peerPort() != 0) {
        handleFailure(TransportError(TransportError::BadServerResponse));
        return;
    }
    handleFailure(TransportError::fromSocketError(socketError));
}

void ASRClient::onSocketDisconnected()
{
    // A refused connection reports "disconnected" before its error, and a clean close by the server reports no
    // error at all: decide one turn later, so that an error emitted right after wins.
    post([this] {
        handleFailure(
            TransportError(m_closingByOwner ? TransportError::Cancelled : TransportError::NetworkConnectionLost));
    });
}

void ASRClient::handleFailure(const TransportError &error)
{
    if (m_receiveEnded)
        return;
    m_receiveEnded = true;
    if (m_receivedFinal) {
        invalidateSession();
        return;
    }
    logProxyDiagnostics(error);
    // A failure while the owner is still sending is kept for its wait, which then ends at once with it instead of
    // by its time-out. The owner's own close is not kept: it has stopped waiting.
    resolveFinal({std::nullopt, std::make_exception_ptr(error)}, !m_closingByOwner);
    post([this, error] { Q_EMIT disconnected(error); });
    invalidateSession();
}

void ASRClient::logProxyDiagnostics(const TransportError &error)
{
    SystemLog *log = m_systemLog ? m_systemLog : SystemLog::shared();
    const double alive = m_connectTimeMs ? double(m_clock->monotonicMs() - *m_connectTimeMs) / 1000.0 : -1.0;
    const bool suspect = isProxySuspect(error.code());
    log->write(u"[ASR-Proxy-Diag] domain=%1 code=%2 alive=%3s proxySuspect=%4 desc=%5"_s.arg(
        error.domain(), QString::number(error.code()), formatSeconds(alive), suspect ? u"YES"_s : u"NO"_s,
        error.description()));
    if (suspect)
        log->write(u"[ASR-Proxy-Diag] WARNING: Connection failure may be proxy-related. If this occurs frequently, "
                   "see docs/proxy-bypass-investigation.md"_s);
}

void ASRClient::resolveFinal(Outcome outcome, bool keepIfNoWait, const WaitState *only)
{
    std::shared_ptr<WaitState> wait;
    {
        QMutexLocker lock(&m_continuationLock);
        if (only && m_pendingWait.get() != only)
            return;
        wait = std::exchange(m_pendingWait, nullptr);
        // An outcome that comes before the wait is kept for it: the owner sends the recording and captures context
        // before it waits.
        if (!wait && keepIfNoWait && !m_earlyOutcome)
            m_earlyOutcome = std::move(outcome);
    }
    if (wait)
        deliver(wait, std::move(outcome));
}

void ASRClient::deliver(const std::shared_ptr<WaitState> &wait, Outcome outcome)
{
    // Resume from the event loop, after the callbacks already queued, and never from inside a socket signal.
    wait->resolveLater(QCoreApplication::instance(), std::move(outcome));
}

QCoro::Task<QString> ASRClient::waitForFinal(double timeoutSeconds)
{
    auto wait = std::make_shared<WaitState>();
    std::shared_ptr<WaitState> replaced;
    {
        QMutexLocker lock(&m_continuationLock);
        if (m_earlyOutcome) {
            wait->resolve(std::move(*m_earlyOutcome));
            m_earlyOutcome.reset();
        } else {
            replaced = std::exchange(m_pendingWait, wait);
        }
    }
    if (replaced) // a second wait ends the first one rather than leaving it suspended for ever
        deliver(replaced, {std::nullopt, std::make_exception_ptr(ASRClientError::connectionFailed())});

    Clock::TimerId limit = 0;
    if (!wait->isResolved()) {
        const double ms = std::isfinite(timeoutSeconds) ? std::max(0.0, timeoutSeconds * 1000.0) : 0.0;
        limit = m_clock->schedule(qint64(std::llround(std::min(ms, 9.0e15))), this, [this, weak = std::weak_ptr(wait)] {
            if (auto pending = weak.lock())
                resolveFinal({std::nullopt, std::make_exception_ptr(ASRClientError::timeout())}, false, pending.get());
        });
    }

    const QPointer<ASRClient> self(this);
    const Outcome outcome = co_await *wait;
    // An answered wait drops its time limit, which would otherwise wake the idle app later for nothing.
    if (self && limit != 0)
        m_clock->cancel(limit);
    // The client may be gone by now: only the wait's own outcome is read.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.text.value_or(QString());
}

void ASRClient::disconnect()
{
    const Outcome failed{std::nullopt, std::make_exception_ptr(ASRClientError::connectionFailed())};
    resolveFinal(failed, false);
    {
        // A wait begun afterwards ends at once too: nothing can answer it any more.
        QMutexLocker lock(&m_continuationLock);
        if (!m_earlyOutcome)
            m_earlyOutcome = failed;
    }
    if (m_taskOpen.exchange(false)) {
        m_closingByOwner = true;
        {
            QMutexLocker lock(&m_outMutex);
            m_outgoing.clear();
        }
        if (m_socket)
            m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
    m_clock->schedule(invalidateDelayMs, this, [this] { invalidateSession(); });
}

void ASRClient::invalidateSession()
{
    {
        QMutexLocker lock(&m_continuationLock);
        if (m_sessionInvalidated)
            return;
        m_sessionInvalidated = true;
    }
    m_taskOpen = false;
    {
        QMutexLocker lock(&m_outMutex);
        m_outgoing.clear();
    }
    if (m_connectTimer) {
        m_clock->cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    if (QWebSocket *socket = m_socket.data()) {
        m_socket.clear();
        QObject::disconnect(socket, nullptr, this, nullptr);
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        } else {
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeNormal);
        }
    }
}
