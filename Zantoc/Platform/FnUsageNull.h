#pragma once

#include "Platform/IFnUsage.h"

/** @brief Linux has no system Fn action: reads and writes are unavailable. */
class FnUsageNull : public IFnUsage
{
public:
    std::optional<int> currentType() override { return std::nullopt; }
    [[nodiscard]] bool canWrite() const override { return false; }
    void write(int) override { }
};
