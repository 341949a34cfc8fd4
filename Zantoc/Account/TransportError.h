#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <exception>

/**
 * @brief A request or socket that ended without an answer: refused, lost, timed out, cancelled.
 *
 * The code follows the URL-loading error codes the diagnostics and the proxy-suspect rule are written for (-1001
 * timed out, -1004 cannot connect, -1009 offline, -999 cancelled, ...); this class holds the one table from Qt's
 * errors to those codes and from codes to their fixed English texts. A text never holds the URL or the socket
 * address (Qt's own error strings do, credentials included, so they are never shown or logged).
 */
class TransportError : public std::exception
{
public:
    static constexpr int Cancelled = -999;
    static constexpr int Unknown = -1;
    static constexpr int BadURL = -1000;
    static constexpr int TimedOut = -1001;
    static constexpr int UnsupportedURL = -1002;
    static constexpr int CannotFindHost = -1003;
    static constexpr int CannotConnectToHost = -1004;
    static constexpr int NetworkConnectionLost = -1005;
    static constexpr int HTTPTooManyRedirects = -1007;
    static constexpr int NotConnectedToInternet = -1009;
    static constexpr int BadServerResponse = -1011;
    static constexpr int UserAuthenticationRequired = -1013;
    static constexpr int SecureConnectionFailed = -1200;
    static constexpr int ProxyConnectionFailed = 310;

    explicit TransportError(int code = Unknown);

    /**
     * The code of a reply that ended without an HTTP status:
     *
     * | QNetworkReply error                                           | code  |
     * |---------------------------------------------------------------|-------|
     * | TimeoutError, OperationCanceledError, ProxyTimeoutError       | -1001 |
     * | ProtocolUnknownError                                          | -1002 |
     * | HostNotFoundError, ProxyNotFoundError                         | -1003 |
     * | ConnectionRefusedError, ProxyConnectionRefusedError           | -1004 |
     * | RemoteHostClosedError, ProxyConnectionClosedError             | -1005 |
     * | TooManyRedirectsError, InsecureRedirectError                  | -1007 |
     * | TemporaryNetworkFailureError, NetworkSessionFailedError       | -1009 |
     * | SslHandshakeFailedError                                       | -1200 |
     * | anything else                                                 | -1    |
     *
     * OperationCanceledError counts as a time-out: only time-outs abort a request; a caller's own cancellation is
     * told apart by the caller.
     */
    [[nodiscard]] static int codeFor(QNetworkReply::NetworkError error);
    /** The table for a socket (the speech connection), where every proxy failure is 310. */
    [[nodiscard]] static int codeFor(QAbstractSocket::SocketError error);
    /** The fixed English text of a code. */
    [[nodiscard]] static QString describe(int code);

    [[nodiscard]] static TransportError fromNetworkError(QNetworkReply::NetworkError error)
    {
        return TransportError(codeFor(error));
    }
    [[nodiscard]] static TransportError fromSocketError(QAbstractSocket::SocketError error)
    {
        return TransportError(codeFor(error));
    }

    [[nodiscard]] int code() const { return m_code; }
    /** "ZantocNetworkError" for the proxy failure, "ZantocURLError" for every other code. */
    [[nodiscard]] QString domain() const;
    [[nodiscard]] QString description() const { return describe(m_code); }
    /** The failure's message as callers show it (the description). */
    [[nodiscard]] QString message() const { return description(); }
    [[nodiscard]] bool isCancelled() const { return m_code == Cancelled; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const TransportError &a, const TransportError &b) { return a.m_code == b.m_code; }

private:
    int m_code;
    QByteArray m_what;
};
