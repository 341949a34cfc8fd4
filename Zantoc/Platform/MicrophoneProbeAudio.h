#pragma once

#include "Platform/IMicrophonePermissionProbe.h"

#include <QMutex>
#include <QString>

class IAudioDevices;

/**
 * @brief Microphone access on Linux: the sound server answers and lists at least one input source that is not the
 * monitor of an output. There is no per-app grant to ask for, so this is all "allowed" can mean.
 */
class MicrophoneProbeAudio : public IMicrophonePermissionProbe
{
public:
    /** The devices must outlive the probe. */
    explicit MicrophoneProbeAudio(IAudioDevices *devices)
        : m_devices(devices)
    {
    }

    [[nodiscard]] bool microphoneAvailable() override;
    [[nodiscard]] QString unavailableReason() const override;

private:
    IAudioDevices *m_devices;
    mutable QMutex m_mutex; // the permission check runs off the main thread
    QString m_reason;
};
