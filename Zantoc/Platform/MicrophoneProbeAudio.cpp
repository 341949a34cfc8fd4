#include "Platform/MicrophoneProbeAudio.h"

#include "Platform/IAudioDevices.h"

using namespace Qt::StringLiterals;

bool MicrophoneProbeAudio::microphoneAvailable()
{
    if (!m_devices->sources().isEmpty()) {
        m_reason.clear();
        return true;
    }
    m_reason = m_devices->unavailableReason();
    // The source may have gone between the two questions; the answer is still "no microphone".
    if (m_reason.isEmpty())
        m_reason = u"The sound server offers no input source."_s;
    return false;
}
