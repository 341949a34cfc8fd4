#pragma once

#include "Platform/IMicrophonePermissionProbe.h"

/**
 * @brief Microphone access on Linux: the PulseAudio-compatible sound server answers within a short time and lists at
 * least one input source that is not the monitor of an output.
 */
class MicrophonePermissionProbePulse : public IMicrophonePermissionProbe
{
public:
    static constexpr int kTimeoutMs = 1000;

    [[nodiscard]] bool microphoneAvailable() override;
    [[nodiscard]] QString unavailableReason() const override { return m_reason; }

private:
    QString m_reason;
};
