#pragma once

#include "Account/AuthError.h"
#include "Account/TransportError.h"
#include "Core/CancelToken.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class NetworkReachability;
template<typename T>
class OneShot;
class QNetworkAccessManager;
class TokenProvider;

/** @brief The outcome of one request: an HTTP answer (status > 0, any status) or a failure without one. */
struct ApiResponse {
    /** The HTTP status; 0 when no answer arrived (then urlErrorCode says why). */
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    /** For a failure without an answer: a TransportError code (-1001 time-out, -1009 offline, -999 cancelled...). */
    int urlErrorCode = 0;
    /** For a failure without an answer: TransportError's fixed text of the code (never the URL). */
    QString errorDescription;
    /**
     * What the sign-in manager said when no bearer token could be had (nothing was sent; urlErrorCode is then
     * -1013), or when the refresh after an HTTP 401 failed (the 401 is the answer).
     */
    std::optional<AuthError> authError;
    /** True when an HTTP 401 led to a refresh: the answer is the resend's, or the 401 when the refresh failed. */
    bool refreshedAfter401 = false;

    [[nodiscard]] bool isHttp() const { return status > 0; }
    [[nodiscard]] TransportError transportError() const { return TransportError(urlErrorCode); }
};

/**
 * @brief The one road to the API server and the identity service: sign-in's code exchange, refresh, profile,
 * sign-out, vocabulary, identities and post-processing all send through here.
 *
 * One QNetworkAccessManager on the main thread with these rules:
 * - request time-out 30 s by default (an idle time-out: no bytes moving), or the caller's own;
 * - resource time-out 60 s: the whole request, including the wait for connectivity, ends by then;
 * - waits for connectivity: while NetworkReachability says offline, a request is held until the network returns
 *   (or the resource time-out passes) instead of failing at once; a loopback host never waits (its path does not
 *   depend on a default route);
 * - redirects are never followed: every request may carry a bearer token, a refresh token, a code or a verifier,
 *   which must not travel to another address; a 3xx comes back as the answer;
 * - the bearer header comes from the token provider (the sign-in manager), either the stored token as it stands or
 *   a token kept valid; on request, an HTTP 401 leads to one refresh ("reactive_401") and one resend;
 * - the cache is never consulted.
 * HTTP error statuses are answers, not failures: a 404 comes back as status 404.
 * Once the session is ended (endRequests(), at the latest by its destructor), every request still waiting for the
 * network or for its answer ends with -999 there and then, and a request sent from then on ends so at once: a reply
 * destroyed with the manager never finishes, and nobody may be left waiting for it.
 */
class ApiSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultRequestTimeoutMs = 30000;
    static constexpr int resourceTimeoutMs = 60000;

    /** Where the bearer token of a request comes from. */
    enum class Bearer {
        None, ///< no Authorization header
        Stored, ///< the stored token as it stands, expired or not; none stored: nothing is sent
        Valid, ///< the token provider's validAccessToken(), which refreshes a token about to expire
    };

    struct Request {
        QNetworkRequest request;
        QByteArray verb = "GET";
        QByteArray body;
        Bearer bearer = Bearer::None;
        /** After an HTTP 401: one refresh ("reactive_401") and one resend with the new token. */
        bool refreshOn401 = false;
        /** The idle time-out of this request. */
        int requestTimeoutMs = defaultRequestTimeoutMs;
        /** Cancelling ends the request with -999 and sends nothing more. */
        CancelToken cancel;
        /** Runs once the bearer token is in hand, right before the first send (not when nothing is sent). */
        std::function<void()> beforeSend;
    };

    /** reachability may be null (then the network always counts as connected). */
    ApiSession(Clock *clock, NetworkReachability *reachability, QObject *parent = nullptr);
    ~ApiSession() override;

    static ApiSession *shared();
    static void install(ApiSession *session);

    /** The source of bearer tokens and of the refresh after a 401 (the sign-in manager registers itself). */
    void setTokenProvider(TokenProvider *tokens) { m_tokens = tokens; }
    [[nodiscard]] TokenProvider *tokenProvider() const { return m_tokens; }

    [[nodiscard]] QNetworkAccessManager *manager() const { return m_manager; }

    /**
     * Ends every request in flight with -999 (cancelled) now, and every request sent from now on at once. The app
     * calls it as it quits, before it takes apart the objects that wait for answers, so each sees its request end
     * while it still stands.
     */
    void endRequests();

    /** Sends one request and waits for its outcome; never throws. */
    QCoro::Task<ApiResponse> send(Request request);
    /** A request without a bearer token (verb "GET", "POST", "PUT", "DELETE", ...). */
    QCoro::Task<ApiResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body = {},
                                  int requestTimeoutMs = defaultRequestTimeoutMs);

    /** Whether url's host is "localhost" or a loopback address (such requests never wait for connectivity). */
    [[nodiscard]] static bool isLoopback(const QUrl &url);

private:
    static ApiResponse failure(int code);
    QCoro::Task<bool> waitForConnectivity(qint64 deadlineMs);
    QCoro::Task<std::optional<QString>> bearerToken(Bearer bearer, std::optional<AuthError> *error);
    QCoro::Task<ApiResponse> transfer(QNetworkRequest request, QByteArray verb, QByteArray body, int requestTimeoutMs,
                                      qint64 deadlineMs, CancelToken cancel);
    /** A wait of a request in flight, which endRequests() ends with false. */
    std::shared_ptr<OneShot<bool>> newWait();
    /** True once the session is ended, also while its destructor runs (a QPointer to it still holds it then). */
    [[nodiscard]] static bool isGone(const QPointer<ApiSession> &session) { return !session || session->m_ending; }

    Clock *m_clock;
    NetworkReachability *m_reachability;
    QNetworkAccessManager *m_manager;
    TokenProvider *m_tokens = nullptr;
    std::vector<std::weak_ptr<OneShot<bool>>> m_waits;
    bool m_ending = false;
};
