#pragma once

#include <QString>

#include <memory>

/**
 * @brief Whether the app may watch the keyboard and send keys: on X11 a reachable display with XInput2 and XTest.
 */
class IAccessibilityPermissionProbe
{
public:
    virtual ~IAccessibilityPermissionProbe() = default;

    [[nodiscard]] virtual bool isTrusted() = 0;
    /** Why isTrusted() is false, for the user (empty while trusted). */
    [[nodiscard]] virtual QString unavailableReason() const = 0;
};

/** Whether the X server lets the app read and send keys. */
std::unique_ptr<IAccessibilityPermissionProbe> makeAccessibilityPermissionProbe();
