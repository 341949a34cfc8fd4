#pragma once

/**
 * @brief Whether dictation can record: the sound server is reachable and offers at least one input source.
 *
 * This is what "microphone access" means on Linux. The call blocks briefly; it may be polled every second.
 */
class IMicrophoneProbe
{
public:
    virtual ~IMicrophoneProbe() = default;
    [[nodiscard]] virtual bool microphoneAvailable() = 0;
};
