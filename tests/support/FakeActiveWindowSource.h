#pragma once

#include "Platform/IActiveWindowSource.h"

/** @brief The frontmost window as the test sets it (nullopt: nothing is frontmost). */
class FakeActiveWindowSource : public IActiveWindowSource
{
public:
    [[nodiscard]] std::optional<ActiveWindowInfo> activeWindow() override
    {
        ++queries;
        return window;
    }
    std::optional<ActiveWindowInfo> window;
    int queries = 0;
};
