#pragma once

#include <QString>

/** @brief Whether recording is possible: the sound server answers and offers at least one input source. */
class IMicrophonePermissionProbe
{
public:
    virtual ~IMicrophonePermissionProbe() = default;

    [[nodiscard]] virtual bool microphoneAvailable() = 0;
    /** Why microphoneAvailable() is false, for the user (empty while available). */
    [[nodiscard]] virtual QString unavailableReason() const = 0;
};
