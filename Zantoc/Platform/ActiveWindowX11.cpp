/*
 * Finds the window in front by querying the X server, then gathers its class, title and owning
 * process. activeWindow() drives the rest: it makes sure of a display connection, picks the window
 * from a root window property or by climbing from the input focus, and reads the details one
 * request at a time. Windows can vanish between two requests, so the queries run under an
 * X11ErrorTrap and a result is given only when nothing failed. The connection in m_display is kept
 * between calls until m_dead reports its loss.
 */
#include "Platform/ActiveWindowX11.h"

#include "Platform/X11ErrorTrap.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace {
Atom atom(Display *display, const char *name)
{
    return XInternAtom(display, name, False);
}

QByteArray readProperty(Display *display, Window window, Atom property, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // 64 KiB of 32-bit units is more than any title or class sensibly holds.
    if (XGetWindowProperty(display, window, property, 0, 16384, False, type, &actualType, &format, &count, &after,
                           &data)
            != Success
        || !data)
        return {};
    // Stays null on a type mismatch, whereas a property that is present but empty gives an empty,
    // non-null array; activeWindow() relies on that difference when it chooses the title.
    QByteArray bytes;
    if (actualType == type || type == AnyPropertyType) {
        // Xlib hands over format 32 items as longs, so on 64-bit Linux one window id takes 8 bytes
        // here, not 4; items of formats 8 and 16 take 1 and 2.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        bytes = QByteArray(reinterpret_cast<const char *>(data), int(count) * unit);
    }
    XFree(data);
    return bytes;
}

QString processName(qint64 pid)
{
    const QString proc = u"/proc/"_s + QString::number(pid);
    const QString exe = QFileInfo(proc + u"/exe"_s).symLinkTarget();
    // The exe link of another user's process is usually unreadable. The comm file can still be
    // read then, but the kernel cuts that name to 15 characters, so it comes second.
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    QFile comm(proc + u"/comm"_s);
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.readAll()).trimmed();
    return {};
}
}

ActiveWindowX11::ActiveWindowX11() = default;

ActiveWindowX11::~ActiveWindowX11()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool ActiveWindowX11::ensureDisplay()
{
    if (m_display && !m_dead)
        return true;
    if (m_display)
        XCloseDisplay(m_display);
    // Cleared before the new connection is registered, so a loss reported from then on is not
    // overwritten.
    m_dead = false;
    m_display = XOpenDisplay(nullptr);
    // When the server goes away the next query reconnects.
    if (m_display)
        X11ErrorTrap::markDeadOnConnectionLoss(m_display, &m_dead);
    return m_display != nullptr;
}

unsigned long ActiveWindowX11::windowProperty(unsigned long window, unsigned long property) const
{
    const QByteArray bytes = readProperty(m_display, window, property, XA_WINDOW);
    // A missing or differently typed property gives too few bytes, and 0 then stands for no
    // window.
    if (bytes.size() < int(sizeof(long)))
        return 0;
    return *reinterpret_cast<const unsigned long *>(bytes.constData());
}

bool ActiveWindowX11::windowManagerAlive() const
{
    // A window manager that died leaves both properties on the root window, pointing at destroyed windows: only a
    // check window that names itself proves a live one.
    const Atom check = atom(m_display, "_NET_SUPPORTING_WM_CHECK");
    const Window checkWindow = windowProperty(DefaultRootWindow(m_display), check);
    if (!checkWindow)
        return false;
    // The check window may already be destroyed; asking it for its property then raises an X
    // error, which the trap turns into a plain false.
    X11ErrorTrap trap(m_display);
    const Window self = windowProperty(checkWindow, check);
    return !trap.failed() && self == checkWindow;
}

unsigned long ActiveWindowX11::focusedClient() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return 0;
    // The focus may sit on a child of the client's top-level window; climb to the first window with a WM_CLASS.
    const Window root = DefaultRootWindow(m_display);
    for (Window window = focus; window && window != root;) {
        XClassHint hint{};
        if (XGetClassHint(m_display, window, &hint)) {
            XFree(hint.res_name);
            XFree(hint.res_class);
            return window;
        }
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, window, &rootReturn, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        window = parent;
    }
    return 0;
}

std::optional<ActiveWindowInfo> ActiveWindowX11::activeWindow()
{
    if (!ensureDisplay())
        return std::nullopt;
    X11ErrorTrap trap(m_display);
    Window window = 0;
    if (windowManagerAlive())
        window = windowProperty(DefaultRootWindow(m_display), atom(m_display, "_NET_ACTIVE_WINDOW"));
    else
        window = focusedClient();
    if (!window || trap.failed())
        return std::nullopt;

    ActiveWindowInfo info;
    info.windowId = window;
    XClassHint hint{};
    if (XGetClassHint(m_display, window, &hint)) {
        info.wmClass = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    const QByteArray netName =
        readProperty(m_display, window, atom(m_display, "_NET_WM_NAME"), atom(m_display, "UTF8_STRING"));
    if (!netName.isNull()) {
        info.title = QString::fromUtf8(netName);
    } else {
        XTextProperty text{};
        if (XGetWMName(m_display, window, &text) && text.value) {
            char **list = nullptr;
            int count = 0;
            // A positive result counts characters that could not be converted and still comes with
            // a usable list; only negative ones are errors.
            if (Xutf8TextPropertyToTextList(m_display, &text, &list, &count) >= Success && list && count > 0)
                info.title = QString::fromUtf8(list[0]);
            if (list)
                XFreeStringList(list);
            XFree(text.value);
        }
    }
    const QByteArray pid = readProperty(m_display, window, atom(m_display, "_NET_WM_PID"), XA_CARDINAL);
    // The pid means something here only when the client runs on this machine.
    const QByteArray machine = readProperty(m_display, window, XA_WM_CLIENT_MACHINE, XA_STRING);
    // A client that names no machine is taken as local; one that names a different machine leaves
    // pid and processName unset.
    if (pid.size() >= int(sizeof(long))
        && (machine.isEmpty() || QString::fromLatin1(machine) == QHostInfo::localHostName())) {
        info.pid = qint64(*reinterpret_cast<const unsigned long *>(pid.constData()));
        info.processName = processName(info.pid);
    }
    if (trap.failed() || m_dead)
        return std::nullopt;
    return info;
}

std::unique_ptr<IActiveWindowSource> makeActiveWindowSource()
{
    return std::make_unique<ActiveWindowX11>();
}
