#include "Platform/ClipboardReaderX11.h"

#include "Platform/XcbWindow.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <map>

#include <poll.h>

namespace ClipboardReaderX11 {
namespace {

// Targets that describe the selection or ask the owner to act, and targets whose answer is an XID that means nothing
// once the owner is gone: none of them is clipboard data.
bool isSkipped(const QByteArray &name)
{
    static const QSet<QByteArray> names{"TARGETS", "MULTIPLE",  "TIMESTAMP",        "SAVE_TARGETS",    "DELETE",
                                        "INCR",    "PIXMAP",    "BITMAP",           "DRAWABLE",        "COLORMAP",
                                        "WINDOW",  "ATOM_PAIR", "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH"};
    return names.contains(name);
}

// The forms of plain text, best first; -1 for anything else.
int textRank(const QByteArray &name)
{
    static const QList<QByteArray> ranked{"UTF8_STRING",  "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT",
                                          "COMPOUND_TEXT"};
    const qsizetype rank = ranked.indexOf(name);
    if (rank >= 0)
        return int(rank);
    return name.startsWith("text/plain;") ? int(ranked.size()) : -1;
}

bool isPicture(const QByteArray &name)
{
    return name.startsWith("image/") || name == "application/x-qt-image";
}

bool isFileList(const QByteArray &name)
{
    return name == "text/uri-list" || name == "x-special/gnome-copied-files" || name == "application/x-kde4-urilist";
}

// The targets worth reading, in the order they are read: the text, one picture, file lists, the rest.
QList<xcb_atom_t> readingOrder(const QList<xcb_atom_t> &targets, const QHash<xcb_atom_t, QByteArray> &names)
{
    QList<xcb_atom_t> text, pictures, files, rest;
    for (xcb_atom_t target : targets) {
        const QByteArray name = names.value(target);
        if (name.isEmpty() || isSkipped(name))
            continue;
        if (textRank(name) >= 0)
            text.append(target);
        else if (isPicture(name))
            pictures.append(target);
        else if (isFileList(name))
            files.append(target);
        else
            rest.append(target);
    }
    std::stable_sort(text.begin(), text.end(),
                     [&](xcb_atom_t a, xcb_atom_t b) { return textRank(names[a]) < textRank(names[b]); });
    // The other pictures are conversions of the same one, and each could cost the owner another encoding.
    const auto png = std::find_if(pictures.cbegin(), pictures.cend(),
                                  [&](xcb_atom_t target) { return names[target] == "image/png"; });
    const QList<xcb_atom_t> picture = png != pictures.cend() ? QList{*png} : pictures.mid(0, 1);
    return text + picture + files + rest;
}

struct Transfer {
    enum State { Asked, InPieces, Done, Failed };
    State state = Asked;
    xcb_atom_t type = XCB_ATOM_NONE;
    int unitBits = 8;
    QByteArray data;

    [[nodiscard]] bool settled() const { return state == Done || state == Failed; }
};

// One read of the current owner: the transfers asked for, each delivered to the reader's window in a property named
// after its target, and the events that move them on.
class Reading
{
public:
    Reading(XcbWindow &x, int totalMs)
        : m_x(x)
        , m_end(totalMs)
        , m_clipboard(x.atom("CLIPBOARD"))
        , m_incr(x.atom("INCR"))
    {
    }

    /** False when nobody owns the clipboard. Watches the owner's window, so that its end ends the read. */
    bool findOwner()
    {
        m_owner = m_x.selectionOwner(m_clipboard);
        if (m_owner == XCB_WINDOW_NONE)
            return false;
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x.connection(), m_owner, XCB_CW_EVENT_MASK, &events);
        return true;
    }

    [[nodiscard]] bool over() const { return m_ownerGone || m_end.hasExpired(); }

    /**
     * Asks for a target and waits up to answerWaitMs for the answer; a transfer in pieces is then seen through. An
     * answer that comes later is still taken while the read goes on.
     */
    const Transfer &fetch(xcb_atom_t target, int answerWaitMs)
    {
        Transfer &transfer = m_transfers[target];
        xcb_convert_selection(m_x.connection(), m_x.window(), m_clipboard, target, target, XCB_CURRENT_TIME);
        xcb_flush(m_x.connection());
        waitUntil([&] { return transfer.state != Transfer::Asked; }, std::min(QDeadlineTimer(answerWaitMs), m_end));
        if (transfer.state == Transfer::InPieces)
            waitUntil([&] { return transfer.settled(); }, m_end);
        return transfer;
    }

    /** Waits for the answers still out, within the read's time. */
    void finish()
    {
        waitUntil(
            [&] {
                return std::all_of(m_transfers.cbegin(), m_transfers.cend(),
                                   [](const auto &entry) { return entry.second.settled(); });
            },
            m_end);
    }

    /** The transfer of a target that came in whole; nullptr for any other. */
    [[nodiscard]] const Transfer *done(xcb_atom_t target) const
    {
        const auto it = m_transfers.find(target);
        return it != m_transfers.end() && it->second.state == Transfer::Done ? &it->second : nullptr;
    }

private:
    void waitUntil(const std::function<bool()> &done, const QDeadlineTimer &until)
    {
        xcb_connection_t *connection = m_x.connection();
        for (;;) {
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)})
                handle(event.get());
            if (done() || m_ownerGone || until.hasExpired() || xcb_connection_has_error(connection))
                return;
            pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&fd, 1, int(std::max<qint64>(1, until.remainingTime())));
        }
    }

    void handle(const xcb_generic_event_t *event)
    {
        switch (xcbEventType(event)) {
        case XCB_SELECTION_NOTIFY: {
            const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
            Transfer *transfer = pending(notify->target, Transfer::Asked);
            if (!transfer || notify->requestor != m_x.window() || notify->selection != m_clipboard)
                return;
            // A refusal, or an answer put anywhere but where it was asked for.
            if (notify->property != notify->target)
                transfer->state = Transfer::Failed;
            else
                takeAnswer(notify->target, *transfer);
            return;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            Transfer *transfer = pending(change->atom, Transfer::InPieces);
            if (transfer && change->window == m_x.window() && change->state == XCB_PROPERTY_NEW_VALUE)
                takePiece(change->atom, *transfer);
            return;
        }
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window != m_owner)
                return;
            m_ownerGone = true;
            for (auto &[target, transfer] : m_transfers) {
                if (!transfer.settled())
                    transfer.state = Transfer::Failed;
            }
            return;
        default:
            return; // errors included: a request that failed leaves its transfer to the time limits
        }
    }

    Transfer *pending(xcb_atom_t target, Transfer::State state)
    {
        const auto it = m_transfers.find(target);
        return it != m_transfers.end() && it->second.state == state ? &it->second : nullptr;
    }

    // Reads and deletes the property; the deletion also asks an owner sending pieces for the next one.
    XcbReply<xcb_get_property_reply_t> takeProperty(xcb_atom_t property)
    {
        xcb_connection_t *connection = m_x.connection();
        return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 1, m_x.window(), property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr));
    }

    void takeAnswer(xcb_atom_t property, Transfer &transfer)
    {
        const XcbReply<xcb_get_property_reply_t> reply = takeProperty(property);
        if (!reply || reply->type == XCB_ATOM_NONE) {
            transfer.state = Transfer::Failed;
        } else if (reply->type == m_incr) {
            transfer.state = Transfer::InPieces;
        } else {
            transfer.type = reply->type;
            transfer.unitBits = reply->format;
            transfer.data = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                       xcb_get_property_value_length(reply.get()));
            transfer.state = Transfer::Done;
        }
    }

    void takePiece(xcb_atom_t property, Transfer &transfer)
    {
        const XcbReply<xcb_get_property_reply_t> reply = takeProperty(property);
        if (!reply || reply->type == XCB_ATOM_NONE)
            return;
        if (transfer.type == XCB_ATOM_NONE) {
            transfer.type = reply->type;
            transfer.unitBits = reply->format;
        }
        const int length = xcb_get_property_value_length(reply.get());
        if (length == 0)
            transfer.state = Transfer::Done; // the empty piece ends the transfer
        else
            transfer.data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    }

    XcbWindow &m_x;
    const QDeadlineTimer m_end;
    const xcb_atom_t m_clipboard;
    const xcb_atom_t m_incr;
    xcb_window_t m_owner = XCB_WINDOW_NONE;
    bool m_ownerGone = false;
    std::map<xcb_atom_t, Transfer> m_transfers;
};

// Owners list a few dozen targets. A longer list is cut, so that looking up the names stays within the read's time.
constexpr qsizetype kMaxTargets = 4096;

// The owner's targets, each once, in its order; nothing when it does not list them as atoms in time.
std::optional<QList<xcb_atom_t>> fetchTargets(XcbWindow &x, Reading &reading, int answerWaitMs)
{
    const xcb_atom_t targetsAtom = x.atom("TARGETS");
    const Transfer &transfer = reading.fetch(targetsAtom, answerWaitMs);
    if (transfer.state != Transfer::Done || transfer.unitBits != 32
        || (transfer.type != XCB_ATOM_ATOM && transfer.type != targetsAtom))
        return std::nullopt;
    QList<xcb_atom_t> targets;
    QSet<xcb_atom_t> seen;
    for (qsizetype i = 0; i + 4 <= transfer.data.size() && targets.size() < kMaxTargets; i += 4) {
        const xcb_atom_t atom = qFromUnaligned<xcb_atom_t>(transfer.data.constData() + i);
        if (atom != XCB_ATOM_NONE && !seen.contains(atom)) {
            seen.insert(atom);
            targets.append(atom);
        }
    }
    return targets;
}

} // namespace

ClipboardSnapshot read(Limits limits)
{
    XcbWindow x;
    if (!x.isOpen())
        return {};
    Reading reading(x, limits.totalMs);
    if (!reading.findOwner())
        return {};
    ClipboardSnapshot snapshot{.owned = true};
    const std::optional<QList<xcb_atom_t>> targets = fetchTargets(x, reading, limits.answerWaitMs);
    if (!targets)
        return snapshot;
    const QHash<xcb_atom_t, QByteArray> names = x.names(*targets);
    const QList<xcb_atom_t> order = readingOrder(*targets, names);
    for (xcb_atom_t target : order) {
        if (reading.over())
            break;
        reading.fetch(target, limits.answerWaitMs);
    }
    reading.finish();

    // What came in whole, in the owner's order.
    const QSet<xcb_atom_t> asked(order.cbegin(), order.cend());
    QList<xcb_atom_t> kept;
    QList<xcb_atom_t> types;
    for (xcb_atom_t target : *targets) {
        if (const Transfer *transfer = reading.done(target); transfer && asked.contains(target)) {
            kept.append(target);
            types.append(transfer->type);
        }
    }
    const QHash<xcb_atom_t, QByteArray> typeNames = x.names(types);
    for (xcb_atom_t target : kept) {
        const Transfer *transfer = reading.done(target);
        snapshot.formats.append(
            {names.value(target), typeNames.value(transfer->type), transfer->unitBits, transfer->data});
    }
    return snapshot;
}

std::optional<QByteArray> readText(int waitMs)
{
    XcbWindow x;
    if (!x.isOpen())
        return std::nullopt;
    Reading reading(x, waitMs);
    if (!reading.findOwner())
        return std::nullopt;
    const Transfer &transfer = reading.fetch(x.atom("UTF8_STRING"), waitMs);
    if (transfer.state != Transfer::Done)
        return std::nullopt;
    return transfer.data;
}

} // namespace ClipboardReaderX11
