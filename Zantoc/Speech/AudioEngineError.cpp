/*
 * Each factory fixes the kind, status and English text of one failure and returns it by value
 * through the private constructor.
 */
#include "Speech/AudioEngineError.h"

using namespace Qt::StringLiterals;

// m_utf8 is built from m_message because message has already been moved from, so m_message must
// stay declared before it.
AudioEngineError::AudioEngineError(Kind kind, qint32 status, QString message)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

AudioEngineError AudioEngineError::auhalSetupFailed(qint32 status)
{
    return {Kind::auhalSetupFailed, status, u"Audio hardware setup failed (error %1)"_s.arg(status)};
}

AudioEngineError AudioEngineError::notAuthorized()
{
    return {Kind::notAuthorized, 0, u"Microphone access not authorized"_s};
}

AudioEngineError AudioEngineError::converterCreationFailed()
{
    return {Kind::converterCreationFailed, 0, u"Failed to create audio format converter"_s};
}

AudioEngineError AudioEngineError::engineStartFailed(const QString &underlyingDescription)
{
    return {Kind::engineStartFailed, 0, u"Audio engine failed to start: "_s + underlyingDescription};
}
