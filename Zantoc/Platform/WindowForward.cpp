/*
 * Shows and raises a window through Qt, then has the X11 window manager activate it where that is
 * possible. Without an X11 connection, an answer about the window, or a window manager that lists
 * _NET_ACTIVE_WINDOW as supported, it falls back to requestActivate(). Otherwise up to two
 * messages go to the root window, the desktop move ahead of the activation. The atom and property
 * helpers each wait for a server round trip.
 */
#include "Platform/WindowForward.h"

#include "Platform/XcbReply.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The 0 makes the server create an atom it does not know yet, so XCB_ATOM_NONE means the
    // request failed, not that the name is unused.
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

/** The items of a 32-bit property (empty when it is missing). */
std::vector<uint32_t> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr));
    // A missing property still gets a reply, with format 0, so this test catches it along with
    // 8-bit and 16-bit data.
    if (!reply || reply->format != 32)
        return {};
    const auto *items = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 items. The 1024 in the request counts 4-byte units,
    // so at most 1024 items are read.
    return std::vector<uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

/** A message to the window manager about window, as EWMH has clients send them: to the root window. */
void sendToWindowManager(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                         std::array<uint32_t, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kSourceUser = 2; // EWMH source indication: a direct user action

}

void bringWindowForward(QWindow *window)
{
    if (!window)
        return;
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();

    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        window->requestActivate();
        return;
    }
    const auto xid = xcb_window_t(window->winId());
    // The reply names the root of the screen the window is on, which need not be the default
    // screen.
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xid), nullptr));
    if (!tree) {
        window->requestActivate();
        return;
    }
    const xcb_window_t root = tree->root;
    const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    const std::vector<uint32_t> supported =
        property(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    if (activeWindow == XCB_ATOM_NONE
        || std::find(supported.cbegin(), supported.cend(), activeWindow) == supported.cend()) {
        window->requestActivate(); // no window manager to ask: Qt sets the input focus itself
        return;
    }

    // A window left on another desktop comes to the one the user is on (rather than the user being taken there).
    const xcb_atom_t wmDesktop = atom(connection, "_NET_WM_DESKTOP");
    const std::vector<uint32_t> current =
        property(connection, root, atom(connection, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    const std::vector<uint32_t> desktop = property(connection, xid, wmDesktop, XCB_ATOM_CARDINAL);
    // A window on desktop 2 while the user is on 0 is sent {0, kSourceUser, 0, 0, 0}. If either
    // property is missing, or the window shows on all desktops, it stays where it is.
    if (!current.empty() && !desktop.empty() && desktop.front() != kAllDesktops && desktop.front() != current.front())
        sendToWindowManager(connection, root, xid, wmDesktop, {current.front(), kSourceUser, 0, 0, 0});

    // Sent after the move, so the window manager gets the requests in that order.
    sendToWindowManager(connection, root, xid, activeWindow, {kSourceUser, XCB_CURRENT_TIME, 0, 0, 0});
    // xcb only queues requests; without this the messages could wait in its buffer.
    xcb_flush(connection);
}
