/*
 * Turns Qt network error codes into fixed English sentences and supplies two more for requests
 * that fail before anything is sent. No state is kept, and the text depends on the error code
 * alone.
 */
#include "Stores/NetworkErrorText.h"

using namespace Qt::StringLiterals;

namespace NetworkErrorText {

QString describe(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return u"Could not connect to the server."_s;
    case QNetworkReply::HostNotFoundError:
        return u"A server with the specified hostname could not be found."_s;
    case QNetworkReply::TimeoutError:
    // Qt reports a request ended by abort() with this code, so it reads as a timeout.
    case QNetworkReply::OperationCanceledError:
        return u"The request timed out."_s;
    case QNetworkReply::RemoteHostClosedError:
        return u"The network connection was lost."_s;
    case QNetworkReply::SslHandshakeFailedError:
        return u"An SSL error has occurred and a secure connection to the server cannot be made."_s;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return u"The Internet connection appears to be offline."_s;
    default:
        // The number keeps unlisted errors distinguishable: ContentNotFoundError gives "code 203".
        return u"A network error occurred (code %1)."_s.arg(int(error));
    }
}

QString userAuthenticationRequired()
{
    return u"User authentication is required."_s;
}

QString badUrl()
{
    return u"Bad URL."_s;
}

}
