/*
 * Settles the text once, at construction: a cancellation outranks the error code's description,
 * and m_what copies the finished m_message.
 */
#include "Speech/HttpTransportError.h"

#include "Stores/NetworkErrorText.h"

using namespace Qt::StringLiterals;

HttpTransportError::HttpTransportError(QNetworkReply::NetworkError code, bool cancelled)
    : m_code(code)
    , m_cancelled(cancelled)
    , m_message(cancelled ? u"The request was cancelled."_s : NetworkErrorText::describe(code))
    , m_what(m_message.toStdString())
{
}
