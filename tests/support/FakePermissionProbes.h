#pragma once

#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IMicrophonePermissionProbe.h"

#include <QSemaphore>

#include <atomic>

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
    std::atomic_int checks = 0;
};

/**
 * @brief Microphone availability as the test sets it; counts the checks. With `block` set, each check first waits
 * for one release of that semaphore, as a probe of a sound server that does not answer would.
 */
class FakeMicrophonePermissionProbe : public IMicrophonePermissionProbe
{
public:
    [[nodiscard]] bool microphoneAvailable() override
    {
        if (block)
            block->acquire();
        ++checks;
        return available;
    }
    [[nodiscard]] QString unavailableReason() const override
    {
        return available ? QString() : QStringLiteral("fake: no sound server");
    }
    bool available = true;
    std::atomic_int checks = 0;
    QSemaphore *block = nullptr;
};
