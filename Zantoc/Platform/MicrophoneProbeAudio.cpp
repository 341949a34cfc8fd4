#include "Platform/MicrophoneProbeAudio.h"

#include "Platform/IAudioDevices.h"

using namespace Qt::StringLiterals;

bool MicrophoneProbeAudio::microphoneAvailable()
{
    if (!m_devices->sources().isEmpty()) {
        QMutexLocker locker(&m_mutex);
        m_reason.clear();
        return true;
    }
    QString reason = m_devices->unavailableReason();
    // The source may have gone between the two questions; the answer is still "no microphone".
    if (reason.isEmpty())
        reason = u"The sound server offers no input source."_s;
    QMutexLocker locker(&m_mutex);
    m_reason = reason;
    return false;
}

QString MicrophoneProbeAudio::unavailableReason() const
{
    QMutexLocker locker(&m_mutex);
    return m_reason;
}
