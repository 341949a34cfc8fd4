#pragma once

#include "Platform/IMicrophoneProbe.h"

class IAudioDevices;

/** @brief The microphone counts as available while the device list names at least one input source. */
class MicrophoneProbeAudio : public IMicrophoneProbe
{
public:
    /** The devices must outlive the probe. */
    explicit MicrophoneProbeAudio(IAudioDevices *devices)
        : m_devices(devices)
    {
    }

    [[nodiscard]] bool microphoneAvailable() override;

private:
    IAudioDevices *m_devices;
};
