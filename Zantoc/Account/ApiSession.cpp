#include "Account/ApiSession.h"

#include "Account/NetworkReachability.h"
#include "Platform/Clock.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <QCoroNetworkReply>

#include <coroutine>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

ApiSession *s_shared = nullptr;

// Resumed once, by whichever of its wake-ups comes first.
struct OneShot {
    std::coroutine_handle<> handle;
    bool fired = false;
    bool timedOut = false;

    void resume(bool byTimeout)
    {
        if (fired || !handle)
            return;
        fired = true;
        timedOut = byTimeout;
        handle.resume();
    }
};

// Holds a plain pointer and is always a named variable: GCC 12 destroys temporaries of a co_await expression twice.
struct OneShotAwaiter {
    OneShot *state;
    bool await_ready() const noexcept { return state->fired; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->handle = handle; }
    void await_resume() const noexcept {}
};

} // namespace

ApiSession::ApiSession(Clock *clock, NetworkReachability *reachability, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_reachability(reachability)
    , m_manager(new QNetworkAccessManager(this))
{
}

ApiSession::~ApiSession()
{
    if (s_shared == this)
        s_shared = nullptr;
}

ApiSession *ApiSession::shared()
{
    return s_shared;
}

void ApiSession::install(ApiSession *session)
{
    s_shared = session;
}

QCoro::Task<bool> ApiSession::waitForConnectivity(qint64 deadlineMs)
{
    if (!m_reachability || m_reachability->isConnected())
        co_return true;
    auto state = std::make_shared<OneShot>();
    const QMetaObject::Connection connection = connect(m_reachability, &NetworkReachability::networkDidBecomeReachable,
                                                       this, [state] { state->resume(false); });
    const Clock::TimerId timer = m_clock->schedule(std::max<qint64>(0, deadlineMs - m_clock->monotonicMs()), this,
                                                   [state] { state->resume(true); });
    OneShotAwaiter awaiter{state.get()};
    co_await awaiter;
    disconnect(connection);
    m_clock->cancel(timer);
    co_return !state->timedOut;
}

ApiResponse ApiSession::transportFailure(int code)
{
    ApiResponse response;
    response.urlErrorCode = code;
    response.errorDescription = urlErrorDescription(code);
    return response;
}

// Parameters are copied into locals and no lambda captures by reference: GCC 12 gets both wrong in coroutines.
QCoro::Task<ApiResponse> ApiSession::send(QNetworkRequest requestParameter, QByteArray verbParameter,
                                          QByteArray bodyParameter, int requestTimeoutMs)
{
    QNetworkRequest request = requestParameter;
    const QByteArray verb = verbParameter;
    const QByteArray body = bodyParameter;
    const qint64 deadlineMs = m_clock->monotonicMs() + resourceTimeoutMs;
    QPointer<ApiSession> self(this);

    const bool online = co_await waitForConnectivity(deadlineMs);
    if (!self)
        co_return transportFailure(-1);
    if (!online)
        co_return transportFailure(-1001);

    // The session keeps no cache; this only makes sure no cache set on the manager later is consulted.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(requestTimeoutMs);

    QNetworkReply *reply = nullptr;
    if (verb == "GET")
        reply = m_manager->get(request);
    else if (verb == "POST")
        reply = m_manager->post(request, body);
    else if (verb == "PUT")
        reply = m_manager->put(request, body);
    else if (verb == "DELETE" && body.isEmpty())
        reply = m_manager->deleteResource(request);
    else
        reply = m_manager->sendCustomRequest(request, verb, body);

    auto deadlinePassed = std::make_shared<bool>(false);
    const Clock::TimerId timer = m_clock->schedule(std::max<qint64>(0, deadlineMs - m_clock->monotonicMs()), reply,
                                                   [reply, deadlinePassed] {
                                                       *deadlinePassed = true;
                                                       reply->abort();
                                                   });
    co_await qCoro(reply).waitForFinished();
    if (self)
        m_clock->cancel(timer);

    ApiResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!*deadlinePassed && status.isValid() && status.toInt() > 0) {
        // Qt also reports HTTP statuses >= 400 as reply errors; they are answers here.
        response.status = status.toInt();
        response.body = reply->readAll();
        response.headers = reply->rawHeaderPairs();
    } else {
        response = transportFailure(*deadlinePassed ? -1001 : urlErrorCode(reply->error()));
    }
    reply->deleteLater();
    co_return response;
}

int ApiSession::urlErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::ProxyTimeoutError:
        return -1001;
    case QNetworkReply::ProtocolUnknownError:
        return -1002;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return -1003;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return -1004;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return -1005;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return -1007;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return -1009;
    case QNetworkReply::SslHandshakeFailedError:
        return -1200;
    default:
        return -1;
    }
}

QString ApiSession::urlErrorDescription(int code)
{
    switch (code) {
    case -1001: return u"The request timed out."_s;
    case -1002: return u"unsupported URL"_s;
    case -1003: return u"A server with the specified hostname could not be found."_s;
    case -1004: return u"Could not connect to the server."_s;
    case -1005: return u"The network connection was lost."_s;
    case -1007: return u"too many HTTP redirects"_s;
    case -1009: return u"The Internet connection appears to be offline."_s;
    case -1200: return u"A TLS error caused the secure connection to fail."_s;
    default: return u"An unknown error occurred."_s;
    }
}
