#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

#include <QCoroTask>

class Clock;
class NetworkReachability;
class QNetworkAccessManager;

/** @brief The outcome of one request: an HTTP answer (status > 0, any status) or a transport failure. */
struct ApiResponse {
    /** The HTTP status; 0 when no answer arrived (then urlErrorCode says why). */
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    /** For a transport failure: the URL-loading error code (-1001 time-out, -1009 offline, ...), see ApiSession. */
    int urlErrorCode = 0;
    /** For a transport failure: a fixed description of the code (never the URL, which can hold credentials). */
    QString errorDescription;

    [[nodiscard]] bool isHttp() const { return status > 0; }
};

/**
 * @brief The one HTTP session of sign-in, token refresh, profile, vocabulary, identities and post-processing.
 *
 * One QNetworkAccessManager on the main thread with these rules:
 * - request time-out 30 s by default (an idle time-out: no bytes moving), or the caller's own;
 * - resource time-out 60 s: the whole request, including the wait for connectivity, ends by then;
 * - waits for connectivity: while NetworkReachability says offline, a request is held until the network returns
 *   (or the resource time-out passes) instead of failing at once;
 * - the cache is never consulted.
 * HTTP error statuses are answers, not failures: a 404 comes back as status 404.
 */
class ApiSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultRequestTimeoutMs = 30000;
    static constexpr int resourceTimeoutMs = 60000;

    /** reachability may be null (then the network always counts as connected). */
    ApiSession(Clock *clock, NetworkReachability *reachability, QObject *parent = nullptr);
    ~ApiSession() override;

    static ApiSession *shared();
    static void install(ApiSession *session);

    [[nodiscard]] QNetworkAccessManager *manager() const { return m_manager; }

    /**
     * Sends one request (verb "GET", "POST", "PUT", "DELETE", ...) and waits for its outcome; never throws.
     * requestTimeoutMs is the idle time-out of this request.
     */
    QCoro::Task<ApiResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body = {},
                                  int requestTimeoutMs = defaultRequestTimeoutMs);

    /**
     * The URL-loading error code for a reply that ended without an HTTP status:
     *
     * | QNetworkReply error                                         | code  |
     * |-------------------------------------------------------------|-------|
     * | TimeoutError, OperationCanceledError (only time-outs cancel) | -1001 |
     * | ProtocolUnknownError                                        | -1002 |
     * | HostNotFoundError, ProxyNotFoundError                       | -1003 |
     * | ConnectionRefusedError, ProxyConnectionRefusedError         | -1004 |
     * | RemoteHostClosedError, ProxyConnectionClosedError           | -1005 |
     * | TooManyRedirectsError, InsecureRedirectError                | -1007 |
     * | TemporaryNetworkFailureError, NetworkSessionFailedError     | -1009 |
     * | SslHandshakeFailedError                                     | -1200 |
     * | anything else                                               | -1    |
     */
    [[nodiscard]] static int urlErrorCode(QNetworkReply::NetworkError error);
    /** A fixed English description of a code of the table above. */
    [[nodiscard]] static QString urlErrorDescription(int code);

private:
    static ApiResponse transportFailure(int code);
    QCoro::Task<bool> waitForConnectivity(qint64 deadlineMs);

    Clock *m_clock;
    NetworkReachability *m_reachability;
    QNetworkAccessManager *m_manager;
};
