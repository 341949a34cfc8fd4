#pragma once

#include "Platform/XcbReply.h"

#include <QByteArray>
#include <QHash>
#include <QList>

/**
 * @brief A connection of its own to the X server with one input-only window on it, which receives its property
 * changes: where selection transfers are delivered (as requestor) or served from (as owner). Closed with the object.
 */
class XcbWindow
{
public:
    XcbWindow();
    ~XcbWindow();
    XcbWindow(const XcbWindow &) = delete;
    XcbWindow &operator=(const XcbWindow &) = delete;

    /** False when there is no X server to talk to; nothing else may be used then. */
    [[nodiscard]] bool isOpen() const { return m_window != 0; }
    [[nodiscard]] xcb_connection_t *connection() const { return m_connection; }
    [[nodiscard]] xcb_window_t window() const { return m_window; }
    /** The bits of a window id that the client creating it chose; the others tell the client. */
    [[nodiscard]] uint32_t clientIdMask() const { return m_clientIdMask; }
    /** The most bytes one property change can carry. */
    [[nodiscard]] qsizetype maxRequestBytes() const;

    xcb_atom_t atom(const QByteArray &name);
    /** Many atoms at once, in one round trip. */
    QList<xcb_atom_t> atoms(const QList<QByteArray> &names);
    /** The names of atoms, in one round trip; atoms that do not exist are left out. */
    QHash<xcb_atom_t, QByteArray> names(const QList<xcb_atom_t> &atoms);
    xcb_window_t selectionOwner(xcb_atom_t selection);
    /** The window with the input focus; XCB_WINDOW_NONE when no window has it. */
    xcb_window_t inputFocus();

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    uint32_t m_clientIdMask = 0;
};
