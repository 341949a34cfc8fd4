#include "Platform/ClipboardOwnerX11.h"

#include <cstring>

namespace {
// 32-bit units as a property holds them.
QByteArray unitBytes(const QList<uint32_t> &units)
{
    return QByteArray(reinterpret_cast<const char *>(units.constData()), units.size() * 4);
}
} // namespace

ClipboardOwnerX11::ClipboardOwnerX11(QObject *parent)
    : QObject(parent)
{
    if (!m_x.isOpen())
        return;
    const QList<xcb_atom_t> atoms =
        m_x.atoms({"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "_ZANTOC_SERVER_TIME", "CLIPBOARD_MANAGER",
                   "SAVE_TARGETS", "_ZANTOC_STOP"});
    m_clipboard = atoms.at(0);
    m_targets = atoms.at(1);
    m_timestamp = atoms.at(2);
    m_multiple = atoms.at(3);
    m_incr = atoms.at(4);
    m_clock = atoms.at(5);
    m_manager = atoms.at(6);
    m_saveTargets = atoms.at(7);
    m_stop = atoms.at(8);
    m_thread = std::thread([this] { serve(); });
}

ClipboardOwnerX11::~ClipboardOwnerX11()
{
    if (!m_thread.joinable())
        return;
    handOver();
    // The serving thread waits for events: this one tells it to end.
    xcb_client_message_event_t stop{};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = m_x.window();
    stop.type = m_stop;
    xcb_send_event(m_x.connection(), 0, m_x.window(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&stop));
    xcb_flush(m_x.connection());
    m_thread.join();
}

bool ClipboardOwnerX11::own(const QList<ClipboardFormat> &formats, quint32 time)
{
    if (time == 0)
        time = serverTime();
    if (time == 0 || takenSince(time))
        return false;
    QList<QByteArray> names;
    for (const ClipboardFormat &format : formats)
        names += {format.target, format.type};
    const QList<xcb_atom_t> atoms = m_x.atoms(names);
    {
        const std::lock_guard lock(m_mutex);
        m_served.clear();
        for (qsizetype i = 0; i < formats.size(); ++i)
            m_served.append({atoms.at(2 * i), atoms.at(2 * i + 1), formats.at(i)});
        m_ownedSince = time;
    }
    xcb_set_selection_owner(m_x.connection(), m_x.window(), m_clipboard, time);
    if (selectionOwner() == m_x.window())
        return true;
    const std::lock_guard lock(m_mutex);
    m_served.clear();
    return false;
}

bool ClipboardOwnerX11::release(quint32 time)
{
    // A time stamp, not CurrentTime: the server ignores a change stamped before the last one.
    if (time == 0)
        time = serverTime();
    if (time != 0 && takenSince(time))
        return false;
    xcb_set_selection_owner(m_x.connection(), XCB_WINDOW_NONE, m_clipboard, time ? time : XCB_CURRENT_TIME);
    // A round trip: once this returns, every other client sees the clipboard without an owner.
    const xcb_window_t owner = selectionOwner();
    if (owner != m_x.window()) {
        const std::lock_guard lock(m_mutex);
        m_served.clear();
    }
    return owner == XCB_WINDOW_NONE;
}

bool ClipboardOwnerX11::takenSince(quint32 time)
{
    // The server would ignore the change; it must not change what this owner serves either.
    const std::lock_guard lock(m_mutex);
    return !m_served.isEmpty() && qint32(time - m_ownedSince) < 0;
}

quint32 ClipboardOwnerX11::ownedSince() const
{
    const std::lock_guard lock(m_mutex);
    return m_ownedSince;
}

QList<ClipboardFormat> ClipboardOwnerX11::content() const
{
    const std::lock_guard lock(m_mutex);
    QList<ClipboardFormat> formats;
    for (const Served &served : m_served)
        formats.append(served.format);
    return formats;
}

quint32 ClipboardOwnerX11::serverTime()
{
    if (const quint32 now = currentServerTime())
        return now;
    // Stamped with a time already past, an ownership change still gives way to every copy made after that time;
    // a time taken later would not.
    const std::lock_guard lock(m_mutex);
    return m_clockTime;
}

quint32 ClipboardOwnerX11::currentServerTime()
{
    std::unique_lock lock(m_mutex);
    const quint64 ticks = m_clockTicks;
    lock.unlock();
    // Touching a property of the window makes the server report the time it did so.
    xcb_change_property(m_x.connection(), XCB_PROP_MODE_APPEND, m_x.window(), m_clock, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(m_x.connection());
    lock.lock();
    const bool arrived = m_changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_clockTicks != ticks; });
    return arrived ? m_clockTime : 0;
}

void ClipboardOwnerX11::handOver()
{
    if (content().isEmpty() || selectionOwner() != m_x.window() || m_x.selectionOwner(m_manager) == XCB_WINDOW_NONE)
        return;
    // The conventions of clipboard managers: SAVE_TARGETS asks the manager to copy the clipboard now (it asks this
    // owner for the data meanwhile) and answers once it has.
    const quint32 time = serverTime();
    std::unique_lock lock(m_mutex);
    m_handedOver = false;
    lock.unlock();
    xcb_convert_selection(m_x.connection(), m_x.window(), m_manager, m_saveTargets, m_saveTargets,
                          time ? time : XCB_CURRENT_TIME);
    xcb_flush(m_x.connection());
    lock.lock();
    m_changed.wait_for(lock, std::chrono::milliseconds(kHandOverMs), [&] { return m_handedOver; });
}

void ClipboardOwnerX11::serve()
{
    // xcb_wait_for_event also wakes for events that another thread's wait for a reply has read.
    while (XcbReply<xcb_generic_event_t> event{xcb_wait_for_event(m_x.connection())}) {
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
        if (xcbEventType(event.get()) == XCB_CLIENT_MESSAGE && message->type == m_stop)
            return;
        handle(event.get());
    }
}

void ClipboardOwnerX11::handle(const xcb_generic_event_t *event)
{
    switch (xcbEventType(event)) {
    case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<const xcb_selection_request_event_t *>(event));
        return;
    case XCB_SELECTION_CLEAR: {
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        const std::lock_guard lock(m_mutex);
        // Stamped before the current ownership: the end of an earlier one.
        if (clear->selection == m_clipboard && qint32(clear->time - m_ownedSince) >= 0)
            m_served.clear();
        return;
    }
    case XCB_SELECTION_NOTIFY:
        if (reinterpret_cast<const xcb_selection_notify_event_t *>(event)->selection == m_manager) {
            const std::lock_guard lock(m_mutex);
            m_handedOver = true;
            m_changed.notify_all();
        }
        return;
    case XCB_PROPERTY_NOTIFY: {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (change->window == m_x.window() && change->atom == m_clock) {
            const std::lock_guard lock(m_mutex);
            m_clockTime = change->time;
            ++m_clockTicks;
            m_changed.notify_all();
        } else if (change->state == XCB_PROPERTY_DELETE) {
            sendNextPiece(change->window, change->atom);
        }
        return;
    }
    default:
        return; // errors included: a requestor that is gone fails the property change it was sent
    }
}

void ClipboardOwnerX11::answer(const xcb_selection_request_event_t &request)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // Clients older than the conventions ask without a property: the target's name stands in for it.
    notify.property = request.property != XCB_ATOM_NONE ? request.property : request.target;

    QList<Served> served;
    {
        const std::lock_guard lock(m_mutex);
        served = m_served;
    }

    bool answered = false;
    if (request.selection == m_clipboard && !served.isEmpty()) {
        answered = request.target == m_multiple ? convertEach(served, request.requestor, notify.property)
                                                : convert(served, request.requestor, request.target, notify.property);
    }
    if (!answered)
        notify.property = XCB_ATOM_NONE;
    xcb_send_event(m_x.connection(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&notify));
    xcb_flush(m_x.connection());
    if (answered && request.target != m_targets && request.target != m_timestamp)
        Q_EMIT dataRequested(request.requestor, request.time);
}

bool ClipboardOwnerX11::convert(const QList<Served> &served, xcb_window_t requestor, xcb_atom_t target,
                                xcb_atom_t property)
{
    // A transfer into this property that the requestor left unfinished: it has moved on, and the pieces of that
    // transfer must not land in the answer it asks for now.
    m_outgoing.remove_if([&](const Outgoing &out) { return out.requestor == requestor && out.property == property; });
    if (target == m_targets) {
        QList<uint32_t> targets{m_targets, m_timestamp, m_multiple};
        for (const Served &s : served)
            targets.append(s.target);
        setProperty(requestor, property, XCB_ATOM_ATOM, 32, unitBytes(targets));
        return true;
    }
    if (target == m_timestamp) {
        const std::lock_guard lock(m_mutex);
        setProperty(requestor, property, XCB_ATOM_INTEGER, 32, unitBytes({m_ownedSince}));
        return true;
    }
    const auto it = std::find_if(served.cbegin(), served.cend(), [&](const Served &s) { return s.target == target; });
    if (it == served.cend())
        return false;
    const ClipboardFormat &format = it->format;
    if (format.data.size() <= pieceBytes()) {
        setProperty(requestor, property, it->type, format.unitBits, format.data);
        return true;
    }
    // In pieces: the requestor deletes the property each time it has taken a piece.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_x.connection(), requestor, XCB_CW_EVENT_MASK, &events);
    setProperty(requestor, property, m_incr, 32, unitBytes({uint32_t(format.data.size())}));
    m_outgoing.remove_if([](const Outgoing &out) { return out.stalled.hasExpired(); });
    m_outgoing.push_back({requestor, property, it->type, format.unitBits, format.data});
    return true;
}

bool ClipboardOwnerX11::convertEach(const QList<Served> &served, xcb_window_t requestor, xcb_atom_t property)
{
    // MULTIPLE: the property lists (target, property) pairs; a pair that cannot be served gets None as property.
    xcb_connection_t *connection = m_x.connection();
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
        nullptr));
    if (!reply || reply->format != 32)
        return false;
    QList<uint32_t> pairs(xcb_get_property_value_length(reply.get()) / 4);
    std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), size_t(pairs.size()) * 4);
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs.at(i) == m_multiple || !convert(served, requestor, pairs.at(i), pairs.at(i + 1)))
            pairs[i + 1] = XCB_ATOM_NONE;
    }
    setProperty(requestor, property, reply->type, 32, unitBytes(pairs));
    return true;
}

void ClipboardOwnerX11::sendNextPiece(xcb_window_t requestor, xcb_atom_t property)
{
    const auto out = std::find_if(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing &o) {
        return o.requestor == requestor && o.property == property;
    });
    if (out == m_outgoing.end())
        return;
    // The empty piece after the last one ends the transfer.
    const QByteArray piece = out->data.mid(out->sent, pieceBytes());
    setProperty(requestor, property, out->type, out->unitBits, piece);
    xcb_flush(m_x.connection());
    out->sent += piece.size();
    out->stalled = QDeadlineTimer(kStalledTransferMs);
    if (piece.isEmpty())
        m_outgoing.erase(out);
}

qsizetype ClipboardOwnerX11::pieceBytes() const
{
    // Whole units of any size, and no more than one request can carry.
    return std::min(kPieceBytes, m_x.maxRequestBytes()) & ~qsizetype(3);
}

void ClipboardOwnerX11::setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, int unitBits,
                                    const QByteArray &data)
{
    const int unitBytes = std::max(1, unitBits / 8);
    xcb_change_property(m_x.connection(), XCB_PROP_MODE_REPLACE, window, property, type, uint8_t(unitBytes * 8),
                        uint32_t(data.size() / unitBytes), data.constData());
}
