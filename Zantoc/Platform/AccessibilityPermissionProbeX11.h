#pragma once

#include "Platform/IAccessibilityPermissionProbe.h"

/** @brief Trusted = the X display ($DISPLAY) answers and offers XInput 2 (keyboard watch) and XTest (key injection). */
class AccessibilityPermissionProbeX11 : public IAccessibilityPermissionProbe
{
public:
    [[nodiscard]] bool isTrusted() override;
    [[nodiscard]] QString unavailableReason() const override { return m_reason; }

private:
    QString m_reason;
};
