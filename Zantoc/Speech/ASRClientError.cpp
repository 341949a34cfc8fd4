/*
 * Builds the error's English text from its kind once, at construction, so that what() can return a
 * pointer into bytes the exception itself owns.
 */
#include "ASRClientError.h"

using namespace Qt::StringLiterals;

ASRClientError::ASRClientError(Kind kind, const QString &serverMessage)
    : m_kind(kind)
    , m_serverMessage(kind == Kind::ServerError ? serverMessage : QString())
{
    // message() reads m_kind and m_serverMessage, so both must already be set.
    m_what = message().toUtf8();
}

QString ASRClientError::message() const
{
    switch (m_kind) {
    case Kind::ServerError:
        return u"ASR server error: "_s + m_serverMessage;
    case Kind::ConnectionFailed:
        return u"ASR connection failed"_s;
    case Kind::Timeout:
        return u"ASR result timeout"_s;
    }
    return {};
}
