#pragma once

#include "Platform/ColorSchemeSource.h"

/** @brief The desktop's appearance preferences as a test sets them; each set() reports a change. */
class FakeColorSchemeSource : public ColorSchemeSource
{
public:
    [[nodiscard]] std::optional<Scheme> colorScheme() const override { return scheme; }
    [[nodiscard]] bool reducedMotion() const override { return reduced; }
    void set(std::optional<Scheme> value)
    {
        scheme = value;
        Q_EMIT changed();
    }
    void setReducedMotion(bool value)
    {
        reduced = value;
        Q_EMIT changed();
    }

    std::optional<Scheme> scheme;
    bool reduced = false;
};
