#pragma once

#include "Platform/IClipboardAccess.h"
#include "Platform/XcbWindow.h"

#include <QDeadlineTimer>
#include <QObject>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

/**
 * @brief The app's own owner of the CLIPBOARD selection, which serves formats exactly as given: it answers TARGETS,
 * TIMESTAMP, MULTIPLE and each format's target with its type, unit size and bytes, and sends data larger than one
 * piece (kPieceBytes, or less when the server takes less in one request) in pieces (INCR).
 *
 * It has a connection of its own, served by a thread of its own: the app's GUI thread may itself read the clipboard
 * synchronously (Qt does, for a text field's paste), and must get an answer meanwhile. It takes the clipboard with a
 * fresh server time stamp each time. Ownership ends when another client takes the clipboard, and with the object; a
 * clipboard manager that keeps the clipboards of owners going away (CLIPBOARD_MANAGER) is first given up to
 * kHandOverMs to copy it. The same connection answers the app's questions about the X server: who owns the clipboard,
 * which window has the focus, and what time it is.
 *
 * The public functions are for one thread (the GUI thread); dataRequested() is emitted on the serving thread.
 */
class ClipboardOwnerX11 : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kPieceBytes = 256 * 1024;
    /** An INCR transfer whose requestor takes no piece for this long is dropped. */
    static constexpr int kStalledTransferMs = 10000;
    /** How long the end waits for a clipboard manager that copies the clipboard it served. */
    static constexpr int kHandOverMs = 3000;

    explicit ClipboardOwnerX11(QObject *parent = nullptr);
    ~ClipboardOwnerX11() override;

    /** False without an X server; nothing else may be used then. */
    [[nodiscard]] bool isOpen() const { return m_x.isOpen(); }
    [[nodiscard]] XcbWindow &x() { return m_x; }

    /**
     * Takes the clipboard and serves formats on it; false when the server did not make this owner. The time stamp
     * (server time; 0: now) says when the change was decided: a client that took the clipboard after it, this owner
     * included, keeps it.
     */
    bool own(const QList<ClipboardFormat> &formats, quint32 time = 0);
    /** Leaves the clipboard without an owner, unless someone took it after the time stamp (0: now). */
    bool release(quint32 time = 0);
    /** What this owner serves while the clipboard is its own. */
    [[nodiscard]] QList<ClipboardFormat> content() const;
    /** The time stamp of this owner's latest ownership; it tells one ownership from the next. */
    [[nodiscard]] quint32 ownedSince() const;

    [[nodiscard]] xcb_window_t selectionOwner() { return m_x.selectionOwner(m_clipboard); }
    /**
     * The server's time now, learnt from a change to this owner's window; when it does not come within 1 s, the
     * latest time learnt before (0 when none was).
     */
    [[nodiscard]] quint32 serverTime();
    /** The server's time now; 0 when it does not come within 1 s. */
    [[nodiscard]] quint32 currentServerTime();

Q_SIGNALS:
    /** Another client asked for data (not for the list of targets or the time stamp) while this owner serves. */
    void dataRequested(quint32 requestor, quint32 time);

private:
    struct Served {
        xcb_atom_t target;
        xcb_atom_t type;
        ClipboardFormat format;
    };
    struct Outgoing {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        int unitBits;
        QByteArray data; // a transfer goes on after the clipboard changed hands
        qsizetype sent = 0;
        QDeadlineTimer stalled{kStalledTransferMs};
    };

    /** Whether this owner took the clipboard after the time stamp. */
    bool takenSince(quint32 time);
    void handOver();
    void serve();
    void handle(const xcb_generic_event_t *event);
    void answer(const xcb_selection_request_event_t &request);
    /** Puts one target into the requestor's property; false when it is not served. */
    bool convert(const QList<Served> &served, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    bool convertEach(const QList<Served> &served, xcb_window_t requestor, xcb_atom_t property);
    void sendNextPiece(xcb_window_t requestor, xcb_atom_t property);
    [[nodiscard]] qsizetype pieceBytes() const;
    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, int unitBits, const QByteArray &data);

    XcbWindow m_x;
    xcb_atom_t m_clipboard = 0;
    xcb_atom_t m_targets = 0;
    xcb_atom_t m_timestamp = 0;
    xcb_atom_t m_multiple = 0;
    xcb_atom_t m_incr = 0;
    xcb_atom_t m_clock = 0;
    xcb_atom_t m_manager = 0;
    xcb_atom_t m_saveTargets = 0;
    xcb_atom_t m_stop = 0;

    // Shared with the serving thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<Served> m_served; // empty while the clipboard is not this owner's
    quint32 m_ownedSince = 0;
    quint32 m_clockTime = 0; // the time of the latest change to the clock property
    quint64 m_clockTicks = 0; // how many such changes the serving thread saw
    bool m_handedOver = false;

    // The serving thread's own.
    std::list<Outgoing> m_outgoing;
    std::thread m_thread;
};
