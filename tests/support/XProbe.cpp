/*
 * Answers each query with a call on the object's own X connection and copies the result into Qt or
 * plain values, freeing what Xlib allocated. Window properties and the active window go through
 * property(), which relies on atom(). Pointer actions are faked with XTest and then synced.
 * DISPLAY must name the wanted server before construction, and isOpen() must be true before any
 * other call.
 */
#include "XProbe.h"

#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

XProbe::XProbe()
    : m_display(XOpenDisplay(nullptr))
{
}

XProbe::~XProbe()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QList<unsigned long> XProbe::property(unsigned long window, const char *name, unsigned long type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QList<unsigned long> values;
    // Reads at most 64 items; a missing property, another type or a format other than 32 gives an
    // empty list.
    if (XGetWindowProperty(m_display, window, atom(name), 0, 64, False, type ? Atom(type) : AnyPropertyType, &actual,
                           &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        const auto *longs = reinterpret_cast<const unsigned long *>(data);
        // Xlib hands 32-bit items out as longs, sign-extended.
        for (unsigned long i = 0; i < count; ++i)
            values.append(longs[i] & 0xFFFFFFFFul);
    }
    if (data)
        XFree(data);
    return values;
}

unsigned long XProbe::atom(const char *name)
{
    // False creates the atom if no client has interned the name yet.
    return XInternAtom(m_display, name, False);
}

unsigned long XProbe::root()
{
    return DefaultRootWindow(m_display);
}

unsigned long XProbe::activeWindow()
{
    const auto value = property(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return value.isEmpty() ? 0 : value.first();
}

unsigned long XProbe::inputFocus()
{
    Window focus = 0;
    int revert = 0;
    // The result can also be None (0) or PointerRoot (1), which are not windows.
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

bool XProbe::windowManagerRunning()
{
    return property(root(), "_NET_SUPPORTING_WM_CHECK").size() == 1;
}

std::optional<bool> XProbe::acceptsInput(unsigned long window)
{
    XWMHints *hints = XGetWMHints(m_display, window);
    if (!hints)
        return std::nullopt;
    // Without the InputHint flag the input field carries no meaning, so the result is nullopt, as
    // for a window without hints.
    const std::optional<bool> input =
        (hints->flags & InputHint) ? std::optional<bool>(hints->input != 0) : std::nullopt;
    XFree(hints);
    return input;
}

void XProbe::click(QPoint at, unsigned int button)
{
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    // The server waits 20 ms before the release, so the press has a duration.
    XTestFakeButtonEvent(m_display, button, False, 20);
    XSync(m_display, False);
}

QPoint XProbe::centreOnScreen(unsigned long window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // For an 800x600 window whose origin is at root (100, 50), the point (400, 300) becomes (500,
    // 350).
    XTranslateCoordinates(m_display, window, root(), attributes.width / 2, attributes.height / 2, &x, &y, &child);
    return {x, y};
}

void XProbe::movePointer(QPoint to)
{
    XTestFakeMotionEvent(m_display, -1, to.x(), to.y(), CurrentTime);
    XSync(m_display, False);
}
