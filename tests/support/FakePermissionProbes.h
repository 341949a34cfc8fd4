#pragma once

#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IMicrophonePermissionProbe.h"

/** @brief Accessibility trust as the test sets it; counts the checks. */
class FakeAccessibilityPermissionProbe : public IAccessibilityPermissionProbe
{
public:
    [[nodiscard]] bool isTrusted() override
    {
        ++checks;
        return trusted;
    }
    [[nodiscard]] QString unavailableReason() const override
    {
        return trusted ? QString() : QStringLiteral("fake: no display");
    }
    bool trusted = true;
    int checks = 0;
};

/** @brief Microphone availability as the test sets it; counts the checks. */
class FakeMicrophonePermissionProbe : public IMicrophonePermissionProbe
{
public:
    [[nodiscard]] bool microphoneAvailable() override
    {
        ++checks;
        return available;
    }
    [[nodiscard]] QString unavailableReason() const override
    {
        return available ? QString() : QStringLiteral("fake: no sound server");
    }
    bool available = true;
    int checks = 0;
};
