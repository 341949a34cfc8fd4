/*
 * Gathers the facts about the display into a Session and judges them separately. apply() hands the
 * result of currentSession() to useSoftware(), which reads neither the environment nor the server,
 * so its answer depends on the given Session alone.
 */
#include "Shell/RendererChoice.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace RendererChoice {

bool useSoftware(const Session &session)
{
    if (session.userChoseRenderer)
        return false;
    // Only X11 is looked at; another platform (Wayland, offscreen) keeps Qt's own choice.
    if (!session.platform.isEmpty() && !session.platform.startsWith(u"xcb"_s))
        return false;
    // Without the list (no server answered) nothing is known about its rendering.
    if (session.extensions.isEmpty())
        return false;
    for (const QString &direct : {u"DRI3"_s, u"DRI2"_s, u"NV-GLX"_s}) {
        if (session.extensions.contains(direct))
            return false;
    }
    return true;
}

Session currentSession()
{
    Session session;
    session.platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A variable that is set but empty counts as not chosen.
    session.userChoseRenderer =
        !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    // useSoftware() returns false on this flag before it looks at the extensions, so connecting to
    // the server would gain nothing.
    if (session.userChoseRenderer)
        return session;
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return session;
    Display *display = XOpenDisplay(name.constData());
    if (!display)
        return session;
    int count = 0;
    if (char **names = XListExtensions(display, &count)) {
        for (int i = 0; i < count; ++i)
            session.extensions << QString::fromLatin1(names[i]);
        // Xlib allocated the list, so Xlib must free it; the session already holds its own copies
        // of the names.
        XFreeExtensionList(names);
    }
    XCloseDisplay(display);
    return session;
}

bool apply()
{
    if (!useSoftware(currentSession()))
        return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

} // namespace RendererChoice
