/*
 * Reduces a socket failure to one integer code, from which the domain, the description and what()
 * all follow. fromSocketError() picks the code for a Qt socket error, and the constructor stores
 * the matching text. That mapping never yields Cancelled, so this code has to be passed to the
 * constructor directly.
 */
#include "ASRTransportError.h"

using namespace Qt::StringLiterals;

ASRTransportError::ASRTransportError(int code)
    : m_code(code)
{
    // description() switches on m_code, which the initializer list has set by now.
    m_what = description().toUtf8();
}

ASRTransportError ASRTransportError::fromSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ASRTransportError(CannotConnectToHost);
    case QAbstractSocket::RemoteHostClosedError: return ASRTransportError(NetworkConnectionLost);
    case QAbstractSocket::HostNotFoundError: return ASRTransportError(CannotFindHost);
    case QAbstractSocket::SocketTimeoutError: return ASRTransportError(TimedOut);
    case QAbstractSocket::NetworkError: return ASRTransportError(NotConnectedToInternet);
    // Related errors share one code: the three TLS errors here become -1200, and the six proxy
    // errors below become 310.
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return ASRTransportError(SecureConnectionFailed);
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError: return ASRTransportError(ProxyConnectionFailed);
    default: return ASRTransportError(Unknown);
    }
}

QString ASRTransportError::domain() const
{
    // 310 is the one code outside the URL-loading group, so it gets a domain of its own.
    return m_code == ProxyConnectionFailed ? u"ZantocNetworkError"_s : u"ZantocURLError"_s;
}

QString ASRTransportError::description() const
{
    switch (m_code) {
    case Cancelled: return u"cancelled"_s;
    case TimedOut: return u"The request timed out."_s;
    case CannotFindHost: return u"A server with the specified hostname could not be found."_s;
    case CannotConnectToHost: return u"Could not connect to the server."_s;
    case NetworkConnectionLost: return u"The network connection was lost."_s;
    case NotConnectedToInternet: return u"The Internet connection appears to be offline."_s;
    case SecureConnectionFailed: return u"An SSL error has occurred and a secure connection to the server cannot be made."_s;
    case ProxyConnectionFailed: return u"The proxy connection failed."_s;
    // Also serves Unknown and any unlisted number given to the public constructor, so the text is
    // never empty.
    default: return u"An unknown error occurred."_s;
    }
}
