/*
 * Sends HTTP requests as coroutines and reports the outcome as an ApiResponse: an HTTP answer of
 * any status, or a transport error code. send() adds the bearer token, passes the request to
 * transfer() and, after a 401, may refresh the token and resend once. transfer() waits for the
 * network, issues the request and ends it on a reply, a deadline, a cancel or the session's end.
 * Its waits are registered in m_waits, so that the destructor can end them. send() checks isGone()
 * after each wait before it touches members again.
 */
#include "Account/ApiSession.h"

#include "Account/NetworkReachability.h"
#include "Account/TokenProvider.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/SharedInstance.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// constinit guarantees initialisation at compile time, so use during start-up does not depend on
// the order in which other globals are constructed.
constinit SharedInstance<ApiSession> s_shared{"ApiSession::shared()"};

} // namespace

// A clock is required, since send() uses it unchecked. A null reachability is accepted and counts
// as being connected.
ApiSession::ApiSession(Clock *clock, NetworkReachability *reachability, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_reachability(reachability)
    , m_manager(new QNetworkAccessManager(this))
{
}

ApiSession::~ApiSession()
{
    s_shared.uninstall(this);
    // A reply destroyed with the manager never finishes, and a wait for the network has nobody left to end it: every
    // request still waiting ends now, while the session and its manager still stand.
    endRequests();
}

void ApiSession::endRequests()
{
    // Set before any wait is resolved: a coroutine resumed by this must find the flag and return
    // Cancelled instead of starting another attempt.
    m_ending = true;
    // Emptied before the loop, so that a resumed coroutine which calls newWait() cannot change the
    // vector being walked.
    const std::vector<std::weak_ptr<OneShot<bool>>> waits = std::exchange(m_waits, {});
    for (const std::weak_ptr<OneShot<bool>> &wait : waits) {
        // The list holds weak references; a wait whose coroutine and callbacks have let go of it
        // is skipped. False means "ended" to both users of newWait().
        if (const std::shared_ptr<OneShot<bool>> shot = wait.lock())
            shot->resolve(false);
    }
}

ApiSession *ApiSession::shared()
{
    return s_shared.find();
}

void ApiSession::install(ApiSession *session)
{
    s_shared.install(session);
}

std::shared_ptr<OneShot<bool>> ApiSession::newWait()
{
    // Drops finished waits at each new one, otherwise the list would grow with every request.
    std::erase_if(m_waits, [](const std::weak_ptr<OneShot<bool>> &wait) { return wait.expired(); });
    auto wait = std::make_shared<OneShot<bool>>();
    m_waits.push_back(wait);
    return wait;
}

QCoro::Task<bool> ApiSession::waitForConnectivity(qint64 deadlineMs)
{
    if (!m_reachability || m_reachability->isConnected())
        co_return true;
    // Whichever comes first: the network (true), or the deadline or the session's end (false).
    const std::shared_ptr<OneShot<bool>> connected = newWait();
    const QMetaObject::Connection connection = connect(m_reachability, &NetworkReachability::networkDidBecomeReachable,
                                                       this, [connected] { connected->resolve(true); });
    // The time left is clamped at 0. A deadline at 300000 with the clock at 295000 waits 5000 ms;
    // one already past ends the wait at once rather than with a negative delay.
    const Clock::TimerId timer = m_clock->schedule(std::max<qint64>(0, deadlineMs - m_clock->monotonicMs()), this,
                                                   [connected] { connected->resolve(false); });
    const bool reached = co_await *connected;
    // The signal and the timer each hold a reference to the one-shot, so the side that lost the
    // race is removed here.
    disconnect(connection);
    m_clock->cancel(timer);
    co_return reached;
}

ApiResponse ApiSession::failure(int code)
{
    ApiResponse response;
    response.urlErrorCode = code;
    response.errorDescription = TransportError::describe(code);
    return response;
}

bool ApiSession::isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    // No name lookup takes place: a name other than "localhost" gives a null address and is not
    // loopback, even if it would resolve to one.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QCoro::Task<ApiResponse> ApiSession::send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                          int requestTimeoutMs)
{
    Request plain;
    plain.request = std::move(request);
    plain.verb = std::move(verb);
    plain.body = std::move(body);
    plain.requestTimeoutMs = requestTimeoutMs;
    QCoro::Task<ApiResponse> sending = send(std::move(plain));
    co_return co_await sending;
}

// Returns the token, or nullopt with *error filled in. The pointer has to stay valid across the
// await; send() keeps its target in its own frame. Exceptions other than AuthError pass through to
// the caller.
QCoro::Task<std::optional<QString>> ApiSession::bearerToken(Bearer bearer, std::optional<AuthError> *error)
{
    if (!m_tokens) {
        *error = AuthError::notAuthenticated();
        co_return std::nullopt;
    }
    // Takes the token as stored, without awaiting anything; the other path may suspend while a
    // valid token is obtained.
    if (bearer == Bearer::Stored) {
        std::optional<QString> stored = m_tokens->storedAccessToken();
        if (!stored)
            *error = AuthError::notAuthenticated();
        co_return stored;
    }
    try {
        QCoro::Task<QString> valid = m_tokens->validAccessToken();
        QString token = co_await valid;
        co_return std::optional<QString>(std::move(token));
    } catch (const AuthError &authError) {
        *error = authError;
    }
    co_return std::nullopt;
}

QCoro::Task<ApiResponse> ApiSession::send(Request request)
{
    QPointer<ApiSession> self(this);

    // Runs at most twice. A 401 in round 0 leads to a refresh and round 1, whose answer is
    // returned whatever it is, a second 401 included.
    for (int attempt = 0;; ++attempt) {
        if (m_ending)
            co_return failure(TransportError::Cancelled);
        // Each round starts from the caller's request and reads the token again, which is how the
        // resend picks up the refreshed one.
        QNetworkRequest network = request.request;
        if (request.bearer != Bearer::None) {
            std::optional<AuthError> authError;
            QCoro::Task<std::optional<QString>> reading = bearerToken(request.bearer, &authError);
            const std::optional<QString> token = co_await reading;
            if (isGone(self))
                co_return failure(TransportError::Cancelled);
            // Without a token nothing is sent; authError carries the reason.
            if (!token) {
                ApiResponse response = failure(TransportError::UserAuthenticationRequired);
                response.authError = authError;
                response.refreshedAfter401 = attempt > 0;
                co_return response;
            }
            network.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        }
        // Called once per send(), not again for the resend. It runs after the token is in hand but
        // before transfer() waits for the network.
        if (attempt == 0 && request.beforeSend)
            request.beforeSend();
        // Each round gets its own deadline, counted from after the token was read. Waiting for the
        // network and transferring share it: 10 s spent offline leave 10 s less for the transfer.
        const qint64 deadlineMs = m_clock->monotonicMs() + resourceTimeoutMs;
        QCoro::Task<ApiResponse> transferring =
            transfer(network, request.verb, request.body, request.requestTimeoutMs, deadlineMs, request.cancel);
        ApiResponse response = co_await transferring;
        response.refreshedAfter401 = attempt > 0;
        if (isGone(self) || attempt > 0 || !request.refreshOn401 || response.status != 401)
            co_return response;

        // One refresh, then one resend with the new token.
        response.refreshedAfter401 = true;
        if (!m_tokens) {
            // The 401 answer keeps its status and body; authError is added to it.
            response.authError = AuthError::notAuthenticated();
            co_return response;
        }
        std::optional<AuthError> refreshError;
        try {
            QCoro::Task<QString> refreshing = m_tokens->refreshAndGetToken(u"reactive_401"_s);
            // The returned token is dropped on purpose, since the next round reads it through
            // bearerToken().
            co_await refreshing;
        } catch (const AuthError &error) {
            // Only noted here, so that the check for a destroyed session comes first whether the
            // refresh succeeded or failed.
            refreshError = error;
        }
        if (isGone(self))
            co_return response;
        if (refreshError) {
            response.authError = refreshError;
            co_return response;
        }
        // A cancel that came during the refresh ends the request before another token is read.
        if (request.cancel.isCancelled()) {
            ApiResponse cancelled = failure(TransportError::Cancelled);
            cancelled.refreshedAfter401 = true;
            co_return cancelled;
        }
    }
}

QCoro::Task<ApiResponse> ApiSession::transfer(QNetworkRequest request, QByteArray verb, QByteArray body,
                                              int requestTimeoutMs, qint64 deadlineMs, CancelToken cancel)
{
    QPointer<ApiSession> self(this);

    if (cancel.isCancelled() || m_ending)
        co_return failure(TransportError::Cancelled);
    if (!request.url().isValid() || request.url().scheme().isEmpty())
        co_return failure(TransportError::BadURL);
    // A loopback host is reached without a default route: holding it until "the network" returns would stop a
    // development set-up on a machine without one.
    if (!isLoopback(request.url())) {
        const bool online = co_await waitForConnectivity(deadlineMs);
        // Asked before the result is looked at, because false also stands for the session's end
        // and would otherwise be reported as a timeout.
        if (isGone(self))
            co_return failure(TransportError::Cancelled);
        if (!online)
            co_return failure(TransportError::TimedOut);
        if (cancel.isCancelled())
            co_return failure(TransportError::Cancelled);
    }

    // The session keeps no cache; this only makes sure no cache set on the manager later is consulted.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Every request may carry a secret (bearer, refresh token, code, verifier): a redirect is the answer, never
    // followed, so nothing travels to an address the caller did not name.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt applies this to periods without any bytes moving. A slow but steady transfer is limited
    // by the deadline timer below instead.
    request.setTransferTimeout(requestTimeoutMs);

    QNetworkReply *reply = nullptr;
    // The comparison is exact, so a lower-case verb goes out as a custom request. So does a DELETE
    // with a body, since deleteResource() takes none; a body given with GET is not sent.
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

    // abort() looks the same on the reply whoever calls it, so these flags record whether the
    // deadline or the caller was the cause.
    auto deadlinePassed = std::make_shared<bool>(false);
    auto cancelled = std::make_shared<bool>(false);
    const Clock::TimerId timer =
        m_clock->schedule(std::max<qint64>(0, deadlineMs - m_clock->monotonicMs()), reply, [reply, deadlinePassed] {
            *deadlinePassed = true;
            reply->abort();
        });
    // The cancel callback may outlive the reply; the guard turns null once the reply is deleted.
    const QPointer<QNetworkReply> guard(reply);
    const CancelToken::Registration registration = cancel.onCancel([guard, cancelled] {
        *cancelled = true;
        if (guard && guard->isRunning())
            guard->abort();
    });
    // The reply's end (true) or the session's (false), whichever comes first. The reply's end resumes this in a
    // later turn of the event loop, never inside the reply's signal; should the session end meanwhile, its end comes
    // first.
    const std::shared_ptr<OneShot<bool>> finished = newWait();
    connect(
        reply, &QNetworkReply::finished, this, [finished] { finished->resolve(true); }, Qt::QueuedConnection);
    bool answered = true;
    // A reply that has already finished will not emit finished() again, so awaiting it could hang.
    // Such a reply is read straight away.
    if (reply->isRunning())
        answered = co_await *finished;
    // Both are withdrawn before the outcome is read, so neither can act on a reply that is done.
    cancel.removeCallback(registration);
    m_clock->cancel(timer);
    if (!answered) {
        // The session is ending, so the reply is stopped and its content is not read.
        reply->abort();
        reply->deleteLater();
        co_return failure(TransportError::Cancelled);
    }

    ApiResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The flags are tested before the status, because an aborted reply can already have one. If
    // 200 arrives and the deadline passes halfway through the body, the result is TimedOut, not a
    // 200 with a truncated body.
    if (*cancelled) {
        response = failure(TransportError::Cancelled);
    } else if (!*deadlinePassed && status.isValid() && status.toInt() > 0) {
        // Qt also reports HTTP statuses >= 400 as reply errors; they are answers here.
        response.status = status.toInt();
        response.body = reply->readAll();
        response.headers = reply->rawHeaderPairs();
    } else {
        // The reply's own error is translated only when the deadline does not explain the end.
        response = failure(*deadlinePassed ? TransportError::TimedOut : TransportError::codeFor(reply->error()));
    }
    reply->deleteLater();
    co_return response;
}
