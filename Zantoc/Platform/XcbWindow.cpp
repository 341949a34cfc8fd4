/*
 * Opens an X connection of its own with a one-pixel window that is never mapped here, and wraps
 * the round trips for atoms, selection owner and input focus. If connecting fails, the constructor
 * returns before it sets the window. The queries block for their replies; a failed one gives the
 * none value or, in names(), no entry.
 */
#include "Platform/XcbWindow.h"

XcbWindow::XcbWindow()
{
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // The bits in which one client's resource ids differ; the remaining bits tell clients apart.
    m_clientIdMask = setup->resource_id_mask;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An input-only window must have depth 0, which XCB_COPY_FROM_PARENT is, and border width 0.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_flush(m_connection);
    m_window = window;
}

XcbWindow::~XcbWindow()
{
    // Also ends the window and every selection it owns.
    xcb_disconnect(m_connection);
}

// A maximum of 65535 units, for example, leaves 65535 * 4 - 24 = 262116 bytes for data.
qsizetype XcbWindow::maxRequestBytes() const
{
    // In units of 4 bytes; a property change spends 24 bytes on its own fields.
    return qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 24;
}

xcb_atom_t XcbWindow::atom(const QByteArray &name)
{
    return atoms({name}).constFirst();
}

QList<xcb_atom_t> XcbWindow::atoms(const QList<QByteArray> &names)
{
    // All requests go out before the first reply is awaited, so ten names cost about one round
    // trip instead of ten.
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const QByteArray &name : names)
        cookies.append(xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()));
    QList<xcb_atom_t> result;
    for (const xcb_intern_atom_cookie_t &cookie : cookies) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        // A failure still appends an entry, which keeps result and names aligned by index and
        // gives atom() its first element.
        result.append(reply ? reply->atom : XCB_ATOM_NONE);
    }
    return result;
}

QHash<xcb_atom_t, QByteArray> XcbWindow::names(const QList<xcb_atom_t> &atoms)
{
    QList<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t atom : atoms)
        cookies.append(xcb_get_atom_name(m_connection, atom));
    QHash<xcb_atom_t, QByteArray> result;
    for (qsizetype i = 0; i < atoms.size(); ++i) {
        XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_connection, cookies.at(i), nullptr));
        // An atom the server does not know gets an error instead of a reply and is left out of the
        // hash.
        if (reply)
            result.insert(atoms.at(i),
                          QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
    }
    return result;
}

xcb_window_t XcbWindow::selectionOwner(xcb_atom_t selection)
{
    XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    return reply ? reply->owner : XCB_WINDOW_NONE;
}

xcb_window_t XcbWindow::inputFocus()
{
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    // 0 is None and 1 is PointerRoot: no window.
    return reply && reply->focus > 1 ? reply->focus : XCB_WINDOW_NONE;
}
