#include "Platform/MicrophoneProbeAudio.h"

#include "Platform/IAudioDevices.h"

bool MicrophoneProbeAudio::microphoneAvailable()
{
    return !m_devices->sources().isEmpty();
}
