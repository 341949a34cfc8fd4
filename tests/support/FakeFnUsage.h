#pragma once

#include "Platform/IFnUsage.h"

#include <QList>

/** @brief Records the Fn usage values written; reading and writing can each be made unavailable. */
class FakeFnUsage : public IFnUsage
{
public:
    bool readable = true;
    bool writable = true;
    int value = 1;
    QList<int> writes;

    std::optional<int> currentType() override { return readable ? std::optional<int>(value) : std::nullopt; }
    [[nodiscard]] bool canWrite() const override { return writable; }
    void write(int type) override
    {
        writes.append(type);
        value = type;
    }
};
