#pragma once

#include <QList>
#include <QPoint>

#include <optional>

struct _XDisplay;

/**
 * @brief Reads X properties and the focus through a connection of its own, as another client would, and moves or
 * clicks the pointer through XTest. Windows and atoms are X ids.
 */
class XProbe
{
public:
    XProbe();
    ~XProbe();
    XProbe(const XProbe &) = delete;
    XProbe &operator=(const XProbe &) = delete;

    [[nodiscard]] bool isOpen() const { return m_display; }
    /** A 32-bit property's items (any type unless one is given). */
    QList<unsigned long> property(unsigned long window, const char *name, unsigned long type = 0);
    unsigned long atom(const char *name);
    unsigned long root();
    /** The window manager's _NET_ACTIVE_WINDOW, or 0. */
    unsigned long activeWindow();
    /** The window holding the X input focus. */
    unsigned long inputFocus();
    bool windowManagerRunning();
    /** The WM_HINTS input field, when the window sets one. */
    std::optional<bool> acceptsInput(unsigned long window);
    /** Presses and releases a pointer button (1 left, 2 middle, 3 right) at a root point. */
    void click(QPoint at, unsigned int button = 1);
    /** The window's centre in root coordinates, wherever the window manager put it. */
    QPoint centreOnScreen(unsigned long window);
    void movePointer(QPoint to);

private:
    _XDisplay *m_display;
};
