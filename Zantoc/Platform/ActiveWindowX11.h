#pragma once

#include "Platform/IActiveWindowSource.h"

#include <atomic>

struct _XDisplay;

/**
 * @brief The frontmost window from _NET_ACTIVE_WINDOW while a live EWMH window manager runs, else from the input
 * focus; its WM_CLASS, title and process.
 */
class ActiveWindowX11 : public IActiveWindowSource
{
public:
    ActiveWindowX11();
    ~ActiveWindowX11() override;

    [[nodiscard]] std::optional<ActiveWindowInfo> activeWindow() override;

private:
    [[nodiscard]] unsigned long windowProperty(unsigned long window, unsigned long property) const;
    [[nodiscard]] bool windowManagerAlive() const;
    [[nodiscard]] unsigned long focusedClient() const;

    bool ensureDisplay();

    _XDisplay *m_display = nullptr;
    std::atomic_bool m_dead = false;
};
