#pragma once

#include "Platform/IMicrophoneProbe.h"

/** @brief A microphone that is there or not, as the test says. */
class FakeMicrophoneProbe : public IMicrophoneProbe
{
public:
    bool available = true;
    int calls = 0;

    [[nodiscard]] bool microphoneAvailable() override
    {
        ++calls;
        return available;
    }
};
