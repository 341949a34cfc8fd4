#pragma once

#include "Platform/IAccessibilityPermissionProbe.h"

#include <QMutex>

/**
 * @brief Trusted = the X display ($DISPLAY) answers and offers XInput 2 (keyboard watch) and XTest (key injection).
 * Any thread: the permission check runs off the main thread while the paste asks on it.
 */
class AccessibilityPermissionProbeX11 : public IAccessibilityPermissionProbe
{
public:
    [[nodiscard]] bool isTrusted() override;
    [[nodiscard]] QString unavailableReason() const override;

private:
    mutable QMutex m_mutex;
    QString m_reason;
};
