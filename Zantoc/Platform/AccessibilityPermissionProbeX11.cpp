#include "Platform/AccessibilityPermissionProbeX11.h"

#include "Platform/X11ExtensionLock.h"

#include <QMutexLocker>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

QString AccessibilityPermissionProbeX11::unavailableReason() const
{
    QMutexLocker locker(&m_mutex);
    return m_reason;
}

bool AccessibilityPermissionProbeX11::isTrusted()
{
    // A fresh connection per check: the answer must follow a display that came or went since the last poll.
    std::unique_lock extensions(X11ExtensionLock::mutex());
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        QMutexLocker locker(&m_mutex);
        m_reason =
            u"No X11 display is reachable. Zantoc needs an X11 session (or XWayland with QT_QPA_PLATFORM=xcb)."_s;
        return false;
    }
    QString reason;
    int opcode = 0, event = 0, error = 0;
    bool trusted = true;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        trusted = false;
    } else {
        int major = 2, minor = 0;
        trusted = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    if (!trusted) {
        reason = u"The X server does not offer the XInput 2 extension needed to watch the shortcut keys."_s;
    } else {
        int major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
            trusted = false;
            reason = u"The X server does not offer the XTest extension needed to paste into other applications."_s;
        }
    }
    XCloseDisplay(display);
    extensions.unlock();
    QMutexLocker locker(&m_mutex);
    m_reason = reason;
    return trusted;
}

std::unique_ptr<IAccessibilityPermissionProbe> makeAccessibilityPermissionProbe()
{
    return std::make_unique<AccessibilityPermissionProbeX11>();
}
