/*
 * Probes the session before the app relies on it, by briefly opening what it will need and closing
 * it again. A display failure yields one text, while sound and bus failures are gathered in a
 * list, so one does not hide the other.
 */
#include "Shell/LaunchChecks.h"

#include "Platform/PulseConnection.h"

#include <QDBusConnection>

#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace LaunchChecks {

QString displayProblem()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // An unset variable is checked like "xcb", and so is "xcb" with options after it; "offscreen"
    // returns here.
    if (!platform.isEmpty() && !platform.startsWith(u"xcb"_s))
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return u"Zantoc needs an X11 session: DISPLAY is not set. Start it from a desktop session."_s;
    Display *connection = XOpenDisplay(display.constData());
    if (!connection) {
        return u"Zantoc needs an X11 session: the display \""_s + QString::fromLocal8Bit(display)
            + u"\" named by DISPLAY cannot be opened."_s;
    }
    XCloseDisplay(connection);
    return {};
}

QStringList missingServices()
{
    QStringList lines;
    {
        PulseConnection pulse;
        // Declared after the connection, so the lock is released before the connection is
        // destroyed.
        PulseConnection::Locker lock(pulse);
        if (!pulse.context()) {
            lines << u"Zantoc: no PulseAudio or PipeWire sound server answers ("_s + pulse.lastError()
                    + u"); it starts without one, and dictation needs one."_s;
        }
    }
    // A name of its own keeps this probe apart from Qt's shared session bus connection. The
    // temporary connection object is gone before the name is disconnected.
    const QString name = u"zantoc-launch-check"_s;
    const bool bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name).isConnected();
    QDBusConnection::disconnectFromBus(name);
    if (!bus) {
        lines << u"Zantoc: no D-Bus session bus answers (DBUS_SESSION_BUS_ADDRESS); it starts without one, and "
                 "reading other applications' text and the wake-up sign-in check need one."_s;
    }
    return lines;
}

} // namespace LaunchChecks
