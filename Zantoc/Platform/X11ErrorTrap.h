#pragma once

#include <atomic>

struct _XDisplay;

/**
 * @brief Catches X protocol errors on one display for the lifetime of the object instead of letting Xlib's default
 * handler end the process (a window can vanish between two requests).
 */
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap(_XDisplay *display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap &) = delete;
    X11ErrorTrap &operator=(const X11ErrorTrap &) = delete;

    /** Waits for the server to process every request so far and tells whether any of them failed. */
    [[nodiscard]] bool failed();

    /**
     * Makes the loss of this display's connection set *dead instead of ending the process, which is what Xlib does
     * by default when the X server goes away. *dead must outlive the display.
     */
    static void markDeadOnConnectionLoss(_XDisplay *display, std::atomic_bool *dead);

private:
    _XDisplay *m_display;
    _XDisplay *m_outerTrapped = nullptr;
    bool m_outerFailed = false;
};
