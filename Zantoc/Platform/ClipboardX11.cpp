#include "Platform/ClipboardX11.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QSet>

#include <cstdlib>
#include <functional>
#include <memory>

#include <poll.h>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Targets that describe the selection or ask the owner to act, and targets whose answer is an XID that means nothing
// once the owner is gone: none of them is clipboard data.
const QSet<QByteArray> &skippedTargets()
{
    static const QSet<QByteArray> names{"TARGETS", "MULTIPLE",  "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                        "INCR",    "PIXMAP",    "BITMAP",    "DRAWABLE",     "COLORMAP",
                                        "WINDOW",  "ATOM_PAIR", "LENGTH"};
    return names;
}

// Text targets Qt offers itself for "text/plain"; the first one the owner has is read.
constexpr const char *kTextTargets[] = {"UTF8_STRING", "text/plain", "STRING", "TEXT", "COMPOUND_TEXT"};

xcb_atom_t intern(xcb_connection_t *connection, const char *name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

} // namespace

struct ClipboardX11::Reader {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = 0;
    uint32_t clientMask = 0;
    xcb_atom_t clipboard = 0;
    xcb_atom_t targets = 0;
    xcb_atom_t incr = 0;
    xcb_atom_t property = 0; // where owners put their answers to this reader
    xcb_atom_t clock = 0; // touched to learn the server time

    ~Reader()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    bool open()
    {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        const xcb_setup_t *setup = xcb_get_setup(connection);
        clientMask = setup->resource_id_mask;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
        window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        clipboard = intern(connection, "CLIPBOARD");
        targets = intern(connection, "TARGETS");
        incr = intern(connection, "INCR");
        property = intern(connection, "_ZANTOC_CLIPBOARD_COPY");
        clock = intern(connection, "_ZANTOC_SERVER_TIME");
        return clipboard && targets && incr && property && clock;
    }

    /** The next event that satisfies match, or nullptr once the deadline passes; other events are dropped. */
    XcbReply<xcb_generic_event_t> waitFor(const std::function<bool(const xcb_generic_event_t *)> &match,
                                          const QDeadlineTimer &deadline)
    {
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                XcbReply<xcb_generic_event_t> owned(event);
                if (match(event))
                    return owned;
            }
            if (xcb_connection_has_error(connection) || deadline.hasExpired())
                return nullptr;
            pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }

    void drainEvents()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            std::free(event);
    }

    /** Reads and deletes this reader's property; the type tells INCR apart. Format-8 data only. */
    std::optional<QByteArray> takeProperty(xcb_atom_t *type)
    {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr));
        if (!reply)
            return std::nullopt;
        *type = reply->type;
        if (reply->type == incr)
            return QByteArray();
        if (reply->format != 8)
            return std::nullopt;
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    /** Asks the owner to put this target in the reader's property; true once it did, before the deadline. */
    bool convert(xcb_atom_t target, const QDeadlineTimer &deadline)
    {
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const auto notify = waitFor(
            [&](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    return false;
                const auto *n = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
                return n->requestor == window && n->selection == clipboard && n->target == target;
            },
            deadline);
        return notify
            && reinterpret_cast<const xcb_selection_notify_event_t *>(notify.get())->property != XCB_ATOM_NONE;
    }

    /** One target of the current owner, or nothing when it refuses or does not answer before the deadline. */
    std::optional<QByteArray> fetch(xcb_atom_t target, const QDeadlineTimer &deadline)
    {
        if (!convert(target, deadline))
            return std::nullopt;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::optional<QByteArray> data = takeProperty(&type);
        if (!data || type != incr)
            return data;
        // Large data comes in pieces: each new value of the property is the next piece, an empty one ends it.
        QByteArray whole;
        for (;;) {
            const auto newValue = waitFor(
                [&](const xcb_generic_event_t *event) {
                    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                        return false;
                    const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                    return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
                },
                deadline);
            if (!newValue)
                return std::nullopt;
            const std::optional<QByteArray> piece = takeProperty(&type);
            if (!piece)
                return std::nullopt;
            if (piece->isEmpty())
                return whole;
            whole += *piece;
        }
    }

    std::optional<QList<xcb_atom_t>> fetchTargets(const QDeadlineTimer &deadline)
    {
        if (!convert(targets, deadline))
            return std::nullopt;
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_ATOM_ATOM, 0, 4096), nullptr));
        if (!reply || reply->format != 32)
            return std::nullopt;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        QList<xcb_atom_t> list;
        for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
            if (!list.contains(atoms[i]))
                list.append(atoms[i]);
        }
        return list;
    }

    QHash<xcb_atom_t, QByteArray> names(const QList<xcb_atom_t> &atoms)
    {
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (xcb_atom_t atom : atoms)
            cookies.append(xcb_get_atom_name(connection, atom));
        QHash<xcb_atom_t, QByteArray> result;
        for (qsizetype i = 0; i < atoms.size(); ++i) {
            XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookies.at(i), nullptr));
            if (reply)
                result.insert(
                    atoms.at(i),
                    QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
        }
        return result;
    }
};

ClipboardX11::ClipboardX11(QObject *parent)
    : IClipboardAccess(parent)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        return;
    auto reader = std::make_unique<Reader>();
    if (!reader->open())
        return;
    // Atoms are server-wide: the reader's are the ones Qt's own connection reports.
    m_clipboardAtom = reader->clipboard;
    m_targetsAtom = reader->targets;
    m_timestampAtom = intern(reader->connection, "TIMESTAMP");
    m_reader = std::move(reader);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ClipboardX11::~ClipboardX11()
{
    if (m_reader && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::unique_ptr<QMimeData> ClipboardX11::snapshot()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The app's own clipboard is answered by this very thread, so it is copied in process, not over X.
    if (m_reader && !clipboard->ownsClipboard())
        return snapshotOverX();
    const QMimeData *current = clipboard->mimeData(QClipboard::Clipboard);
    if (!current)
        return nullptr;
    auto copy = std::make_unique<QMimeData>();
    for (const QString &format : current->formats()) {
        if (skippedTargets().contains(format.toLatin1()))
            continue;
        const QByteArray data = current->data(format);
        if (!data.isEmpty())
            copy->setData(format, data);
    }
    if (copy->formats().isEmpty())
        return nullptr;
    return copy;
}

std::unique_ptr<QMimeData> ClipboardX11::snapshotOverX()
{
    Reader &reader = *m_reader;
    const QDeadlineTimer deadline(kSnapshotDeadlineMs);
    reader.drainEvents(); // late answers to an earlier snapshot must not pass for this one's
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        reader.connection, xcb_get_selection_owner(reader.connection, reader.clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return nullptr;
    const std::optional<QList<xcb_atom_t>> targets = reader.fetchTargets(deadline);
    if (!targets)
        return nullptr;
    const QHash<xcb_atom_t, QByteArray> names = reader.names(*targets);

    auto copy = std::make_unique<QMimeData>();
    // The text first: it matters most when the deadline cuts the copy short.
    bool haveText = false;
    for (const char *textTarget : kTextTargets) {
        const xcb_atom_t atom = names.key(textTarget, XCB_ATOM_NONE);
        if (atom == XCB_ATOM_NONE || haveText)
            continue;
        const std::optional<QByteArray> data = reader.fetch(atom, deadline);
        if (data && !data->isEmpty()) {
            // STRING is Latin-1; everything else read here is UTF-8 (or ASCII).
            copy->setData(u"text/plain"_s,
                          qstrcmp(textTarget, "STRING") == 0 ? QString::fromLatin1(*data).toUtf8() : *data);
            haveText = true;
        }
        if (deadline.hasExpired())
            break;
    }
    for (xcb_atom_t atom : *targets) {
        if (deadline.hasExpired())
            break;
        const QByteArray name = names.value(atom);
        if (name.isEmpty() || skippedTargets().contains(name))
            continue;
        if (std::any_of(std::begin(kTextTargets), std::end(kTextTargets),
                        [&](const char *text) { return name == text; }))
            continue;
        const std::optional<QByteArray> data = reader.fetch(atom, deadline);
        if (data && !data->isEmpty())
            copy->setData(QString::fromLatin1(name), *data);
    }
    if (copy->formats().isEmpty())
        return nullptr;
    return copy;
}

void ClipboardX11::setText(const QString &text)
{
    m_pasteArmed = false;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

quint32 ClipboardX11::serverTime()
{
    Reader &reader = *m_reader;
    // Touching a property of the reader's window makes the server report the time it did so.
    xcb_change_property(reader.connection, XCB_PROP_MODE_APPEND, reader.window, reader.clock, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(reader.connection);
    const auto event = reader.waitFor(
        [&](const xcb_generic_event_t *e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(e);
            return p->window == reader.window && p->atom == reader.clock;
        },
        QDeadlineTimer(1000));
    return event ? reinterpret_cast<const xcb_property_notify_event_t *>(event.get())->time : 0;
}

void ClipboardX11::pasteStarting()
{
    if (!m_reader)
        return;
    m_pasteTime = serverTime();
    m_targetClient = 0;
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_reader->connection, xcb_get_input_focus(m_reader->connection), nullptr));
    // 0 is None and 1 is PointerRoot: no window, so no client to recognise.
    if (focus && focus->focus > 1)
        m_targetClient = focus->focus & ~m_reader->clientMask;
    m_pasteArmed = m_pasteTime != 0 || m_targetClient != 0;
}

void ClipboardX11::restore(std::unique_ptr<QMimeData> data)
{
    m_pasteArmed = false;
    if (data)
        QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    else
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

bool ClipboardX11::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_pasteArmed || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    // A paste asks for the list of formats first; only the request for the data itself means the text is taken.
    if (request->selection != m_clipboardAtom || request->target == m_targetsAtom || request->target == m_timestampAtom)
        return false;
    // The paste target's own client, or a request made for an event at or after the paste keys. A clipboard
    // manager reads at once, stamped with the ownership change or with CurrentTime (0).
    const bool fromFocusedClient =
        m_targetClient != 0 && (request->requestor & ~m_reader->clientMask) == m_targetClient;
    const bool afterPaste =
        m_pasteTime != 0 && request->time != XCB_CURRENT_TIME && qint32(request->time - m_pasteTime) >= 0;
    if (fromFocusedClient || afterPaste)
        Q_EMIT dataFetched();
    return false;
}

std::unique_ptr<IClipboardAccess> makeClipboardAccess()
{
    return std::make_unique<ClipboardX11>();
}
