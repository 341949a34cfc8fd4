/*
 * Maps Qt's reply and socket errors to one set of integer codes, and those codes to fixed texts
 * and an error domain. A caught Qt error passes through the matching codeFor() into the
 * constructor, which builds the text at once. The code alone decides the text, the domain and
 * equality, so a new code needs an entry in describe() or it reads as unknown.
 */
#include "Account/TransportError.h"

using namespace Qt::StringLiterals;

TransportError::TransportError(int code)
    : m_code(code)
    , m_what(describe(code).toUtf8())
{
}

// Proxy errors of a reply are folded into the general codes: a proxy that refuses gives -1004
// here, while the socket overload gives 310 for the same event.
int TransportError::codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::ProxyTimeoutError:
        return TimedOut;
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedURL;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return CannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return NetworkConnectionLost;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return HTTPTooManyRedirects;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return NotConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return SecureConnectionFailed;
    // Errors without a case of their own, a proxy's demand for authentication among them, end as
    // -1.
    default:
        return Unknown;
    }
}

// Here a proxy time-out is a proxy failure (310), not a time-out (-1001) as it is for a reply. The
// result also selects the domain, since domain() treats 310 apart from the other codes.
int TransportError::codeFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return CannotConnectToHost;
    case QAbstractSocket::RemoteHostClosedError:
        return NetworkConnectionLost;
    case QAbstractSocket::HostNotFoundError:
        return CannotFindHost;
    case QAbstractSocket::SocketTimeoutError:
        return TimedOut;
    case QAbstractSocket::NetworkError:
        return NotConnectedToInternet;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SecureConnectionFailed;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return ProxyConnectionFailed;
    default:
        return Unknown;
    }
}

// Also covers codes that neither codeFor() returns, such as Cancelled and BadURL; those reach the
// class only through the constructor.
QString TransportError::describe(int code)
{
    switch (code) {
    case Cancelled:
        return u"cancelled"_s;
    case BadURL:
        return u"Bad URL."_s;
    case TimedOut:
        return u"The request timed out."_s;
    case UnsupportedURL:
        return u"unsupported URL"_s;
    case CannotFindHost:
        return u"A server with the specified hostname could not be found."_s;
    case CannotConnectToHost:
        return u"Could not connect to the server."_s;
    case NetworkConnectionLost:
        return u"The network connection was lost."_s;
    case HTTPTooManyRedirects:
        return u"too many HTTP redirects"_s;
    case NotConnectedToInternet:
        return u"The Internet connection appears to be offline."_s;
    case BadServerResponse:
        return u"bad server response"_s;
    case UserAuthenticationRequired:
        return u"User authentication is required."_s;
    case SecureConnectionFailed:
        return u"An SSL error has occurred and a secure connection to the server cannot be made."_s;
    case ProxyConnectionFailed:
        return u"The proxy connection failed."_s;
    default:
        return u"An unknown error occurred."_s;
    }
}

QString TransportError::domain() const
{
    return m_code == ProxyConnectionFailed ? u"ZantocNetworkError"_s : u"ZantocURLError"_s;
}
