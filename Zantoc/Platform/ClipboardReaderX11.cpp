#include "Platform/ClipboardReaderX11.h"

#include "Platform/XcbWindow.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xfixes.h>

namespace {

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// The types image writers make of the one picture a toolkit holds, beside the registered ones and the raster
// conversions above, each one more encoding of it:
// - Qt offers "image/" and the name of every format its image writers know (QImageWriter::supportedImageFormats()).
//   The image formats plugins of Qt 6.4 (Debian's qt6-image-formats-plugins) add icns, tif, tiff, wbmp and webp to
//   Qt's own; the extra plugins of KDE desktops also write tga. Under their MIME names these are image/x-icns,
//   image/vnd.wap.wbmp and image/x-tga.
// - GTK 3 offers every MIME name of each gdk-pixbuf format that can be saved (png, jpeg, tiff, bmp, ico, and webp
//   with its loader); the ico saver is listed under application/ico and text/ico as well as its image/ names.
bool isWriterConversion(const QByteArray &name)
{
    static const QSet<QByteArray> names{"image/icns",  "image/x-icns",       "image/tif",
                                        "image/wbmp",  "image/vnd.wap.wbmp", "image/tga",
                                        "image/x-tga", "application/ico",    "text/ico"};
    return names.contains(name.toLower());
}

// Whether a type has the name Qt gives what one of its image writers makes: "image/" and the writer's format name in
// lower case, letters and digits only (bmp, jpeg, tif, webp, tga, and with KDE's plugins dds, eps, exr, pcx, qoi, sgi,
// rgb, j2k, ...). A Qt program holding a picture offers application/x-qt-image and its own formats, then such a type
// for every writer it has, each encoded on request: beside that mark, a type of this form is taken for one of them,
// whatever writers the program has. Qt has no gif writer: a gif there is the program's own, possibly animated. Names
// with more in them (svg+xml, vnd.*, x-*) are never a writer's.
bool isQtWriterName(const QByteArray &name)
{
    if (!name.startsWith("image/") || name == "image/gif")
        return false;
    const QByteArray format = name.mid(6);
    return !format.isEmpty() && std::all_of(format.cbegin(), format.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool isPicture(const QByteArray &name)
{
    return name.startsWith("image/") || name == "application/x-qt-image" || isWriterConversion(name);
}

// The raster forms toolkits make on request of the one picture they hold: each costs the owner another encoding and
// holds nothing the others do not. Vector and original formats (svg, gif, a program's own type) are not among them.
bool isRasterConversion(const QByteArray &name)
{
    static const QSet<QByteArray> names{"image/png",
                                        "image/bmp",
                                        "image/x-bmp",
                                        "image/x-ms-bmp",
                                        "image/x-win-bitmap",
                                        "image/jpeg",
                                        "image/jpg",
                                        "image/pjpeg",
                                        "image/tiff",
                                        "image/x-tiff",
                                        "image/ico",
                                        "image/x-ico",
                                        "image/icon",
                                        "image/x-icon",
                                        "image/vnd.microsoft.icon",
                                        "image/cur",
                                        "image/x-cur",
                                        "image/x-win-cursor",
                                        "image/pbm",
                                        "image/pgm",
                                        "image/ppm",
                                        "image/x-portable-bitmap",
                                        "image/x-portable-graymap",
                                        "image/x-portable-pixmap",
                                        "image/x-portable-anymap",
                                        "image/xbm",
                                        "image/x-xbm",
                                        "image/x-xbitmap",
                                        "image/xpm",
                                        "image/x-xpm",
                                        "image/x-xpixmap",
                                        "application/x-qt-image"};
    return names.contains(name.toLower());
}

// The other registered raster types, which a toolkit with more image plugins also makes of the one picture it holds
// (webp, avif, jxl, heif, ...), each one more encoding while the user speaks. Not among them: gif (an original, often
// animated), animations and sequences (apng, heic-sequence, ...), and the vector types (svg+xml, cgm, emf, wmf,
// naplps). The x-, vnd. and programs' own types are not registered: beside the image writers' own (above) they stay
// originals.
bool isRegisteredRaster(const QByteArray &name)
{
    static const QSet<QByteArray> subtypes{
        "aces", "avci", "avif", "bmp",   "dicom-rle", "dpx",  "fits", "g3fax", "heic",       "heif",
        "hej2k", "hsj2", "ief",  "j2c",   "jls",       "jp2",  "jpeg", "jph",   "jphc",       "jpm",
        "jpx",  "jxl",  "jxr",  "jxra",  "jxrs",      "jxs",  "jxsc", "jxsi",  "jxss",       "ktx",
        "ktx2", "png",  "t38",  "tiff",  "tiff-fx",   "webp", "pwg-raster"};
    const QByteArray lower = name.toLower();
    return lower.startsWith("image/") && subtypes.contains(lower.mid(6));
}

bool isFileList(const QByteArray &name)
{
    return name == "text/uri-list" || name == "x-special/gnome-copied-files" || name == "application/x-kde4-urilist";
}

// The targets worth reading, in the order they are asked for: the text, the pictures, file lists, the rest.
QList<xcb_atom_t> readingOrder(const QList<xcb_atom_t> &targets, const QHash<xcb_atom_t, QByteArray> &names)
{
    QList<xcb_atom_t> text, rasters, pictures, files, rest;
    const bool pngOffered = std::any_of(targets.cbegin(), targets.cend(),
                                        [&](xcb_atom_t target) { return names.value(target).toLower() == "image/png"; });
    const bool qtPicture = std::any_of(targets.cbegin(), targets.cend(), [&](xcb_atom_t target) {
        return names.value(target) == "application/x-qt-image";
    });
    for (xcb_atom_t target : targets) {
        const QByteArray name = names.value(target);
        if (name.isEmpty() || isSkipped(name))
            continue;
        if (textRank(name) >= 0)
            text.append(target);
        else if (isPicture(name))
            (isRasterConversion(name)
                     || (pngOffered
                         && (isRegisteredRaster(name) || isWriterConversion(name)
                             || (qtPicture && isQtWriterName(name))))
                 ? rasters
                 : pictures)
                .append(target);
        else if (isFileList(name))
            files.append(target);
        else
            rest.append(target);
    }
    std::stable_sort(text.begin(), text.end(),
                     [&](xcb_atom_t a, xcb_atom_t b) { return textRank(names[a]) < textRank(names[b]); });
    const auto png = std::find_if(rasters.cbegin(), rasters.cend(),
                                  [&](xcb_atom_t target) { return names[target].toLower() == "image/png"; });
    const QList<xcb_atom_t> raster = png != rasters.cend() ? QList{*png} : rasters.mid(0, 1);
    return text + raster + pictures + files + rest;
}

// Owners list a few dozen targets. A longer list is cut, so that looking up the names stays quick.
constexpr qsizetype kMaxTargets = 4096;

// How long another client that took the clipboard after take() is given to answer with its text: a clipboard manager
// busy with the new clipboard (running its actions on it) answers late.
constexpr int kOwnerQuestionMs = 3000;

struct Transfer {
    enum State { Asked, InPieces, Done, Failed };
    State state = Asked;
    xcb_atom_t type = XCB_ATOM_NONE;
    int unitBits = 8;
    QByteArray data;
    qint64 askedAt = 0;
    qint64 activeAt = 0; // when it was asked for, or its latest piece came

    [[nodiscard]] bool settled() const { return state == Done || state == Failed; }
};

// One copy of the current owner's clipboard: the transfers asked for, each delivered to the reader's window in a
// property named after its target, and the events that move them on.
class Reading
{
public:
    Reading(XcbWindow &x, const ClipboardReaderX11::Limits &limits)
        : m_x(x)
        , m_limits(limits)
        , m_clipboard(x.atom("CLIPBOARD"))
        , m_incr(x.atom("INCR"))
        , m_targets(x.atom("TARGETS"))
    {
    }

    /**
     * Finds the owner and watches it from then on: a change of owner, a new copy by the same owner, or the owner's
     * window ending. False when nobody owns the clipboard.
     */
    bool watchOwner()
    {
        xcb_connection_t *connection = m_x.connection();
        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            XcbReply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
            if (version) {
                m_xfixesEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
                xcb_xfixes_select_selection_input(connection, m_x.window(), m_clipboard,
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                      | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                      | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            }
        }
        // Changes the server made before it answered this request are the owner's past, not a change since.
        const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, m_clipboard);
        m_watchFrom = uint16_t(cookie.sequence);
        XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, nullptr));
        m_owner = reply ? reply->owner : XCB_WINDOW_NONE;
        if (m_owner == XCB_WINDOW_NONE)
            return false;
        // Also without XFixes, the end of the owner's window ends the copy.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, m_owner, XCB_CW_EVENT_MASK, &events);
        return true;
    }

    [[nodiscard]] bool ownerChanged() const { return m_ownerChanged; }
    /** After take(): the owner's window went. What it answered in whole stays; nothing more can come. */
    [[nodiscard]] bool ownerEnded() const { return m_ownerEnded; }

    /**
     * Without XFixes nothing reports a new owner: asks the server who owns the clipboard now, and counts another
     * window as a change. A copy the same owner made anew goes unnoticed this way.
     */
    void compareOwner()
    {
        if (m_xfixesEvent != 0 || m_ownerChanged || m_owner == XCB_WINDOW_NONE)
            return;
        xcb_connection_t *connection = m_x.connection();
        XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_clipboard), nullptr));
        if (reply && reply->owner != m_owner && !isAppsOwnership(reply->owner))
            otherOwner();
    }

    /**
     * After take(), when another client took the clipboard: asks whoever owns it now for its text, and ends the copy
     * when that is not the app's paste. The app's own window, an empty clipboard and an owner that does not answer in
     * time end nothing: what the clipboard holds when the rest comes decides.
     */
    void askNewOwner()
    {
        if (!m_askOwner)
            return;
        m_askOwner = false;
        const QDeadlineTimer deadline(kOwnerQuestionMs);
        xcb_connection_t *connection = m_x.connection();
        for (;;) {
            XcbReply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_clipboard), nullptr));
            if (!owner || owner->owner == XCB_WINDOW_NONE || isAppsOwnership(owner->owner))
                return;
            const ClipboardReaderX11::TextAnswer answer =
                ClipboardReaderX11::readText(int(std::max<qint64>(1, deadline.remainingTime())));
            // Taken again during the question: the new owner is asked, while there is time.
            if (answer.ownerChanged && !deadline.hasExpired())
                continue;
            if (!m_limits.holdsPaste(answer))
                m_ownerChanged = true;
            return;
        }
    }

    /** Once the formats still coming are read on after take(), the app takes the clipboard for the paste. */
    [[nodiscard]] bool isAppsOwnership(xcb_window_t owner) const
    {
        return m_late && m_limits.appWindow != 0 && owner == m_limits.appWindow;
    }

    void ask(xcb_atom_t target)
    {
        Transfer &transfer = m_transfers[target];
        const qint64 now = nowMs();
        transfer = Transfer{.askedAt = now, .activeAt = now};
        xcb_convert_selection(m_x.connection(), m_x.window(), m_clipboard, target, target, XCB_CURRENT_TIME);
    }

    void askForTargets()
    {
        ask(m_targets);
        xcb_flush(m_x.connection());
    }

    /** Once the owner has listed its targets, asks for every one worth keeping, all at once. */
    void askForListedTargets()
    {
        if (m_listed)
            return;
        const auto it = m_transfers.find(m_targets);
        if (it == m_transfers.end() || !it->second.settled())
            return;
        m_listed = true;
        const Transfer &transfer = it->second;
        if (transfer.state != Transfer::Done || transfer.unitBits != 32
            || (transfer.type != XCB_ATOM_ATOM && transfer.type != m_targets))
            return; // nothing can be read from this owner
        QSet<xcb_atom_t> seen;
        for (qsizetype i = 0; i + 4 <= transfer.data.size() && m_listedTargets.size() < kMaxTargets; i += 4) {
            const xcb_atom_t atom = qFromUnaligned<xcb_atom_t>(transfer.data.constData() + i);
            if (atom != XCB_ATOM_NONE && !seen.contains(atom)) {
                seen.insert(atom);
                m_listedTargets.append(atom);
            }
        }
        m_names = m_x.names(m_listedTargets);
        m_asked = readingOrder(m_listedTargets, m_names);
        for (xcb_atom_t target : std::as_const(m_asked))
            ask(target);
        xcb_flush(m_x.connection());
    }

    /**
     * Whether a transfer is still worth waiting for: asked less than askedWaitMs ago, or asked or sent a piece less
     * than silentMs ago.
     */
    [[nodiscard]] bool waiting(qint64 now) const
    {
        return std::any_of(m_transfers.cbegin(), m_transfers.cend(),
                           [&](const auto &entry) { return !entry.second.settled() && givenUpAt(entry.second) > now; });
    }

    /** How long until the next transfer still waited for is given up; -1 when none is. */
    [[nodiscard]] int untilGivenUp(qint64 now) const
    {
        qint64 soonest = -1;
        for (const auto &[target, transfer] : m_transfers) {
            const qint64 left = givenUpAt(transfer) - now;
            if (!transfer.settled() && left > 0 && (soonest < 0 || left < soonest))
                soonest = left;
        }
        return int(soonest);
    }

    void handle(const xcb_generic_event_t *event)
    {
        const uint8_t type = xcbEventType(event);
        if (m_xfixesEvent != 0 && type == m_xfixesEvent) {
            const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
            if (notify->selection == m_clipboard && int16_t(uint16_t(notify->sequence - m_watchFrom)) >= 0
                && !isAppsOwnership(notify->owner))
                otherOwner();
            return;
        }
        switch (type) {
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
            // Before take() its clipboard ended with it. After take() the clipboard is the paste's, and what the
            // owner answered before it went (an owner may end once it has lost the clipboard) is the user's copy.
            if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == m_owner) {
                if (m_late)
                    m_ownerEnded = true;
                else
                    m_ownerChanged = true;
            }
            return;
        default:
            return; // errors included: a request that failed leaves its transfer to the time limits
        }
    }

    /** What came in whole, in the owner's order. */
    ClipboardSnapshot snapshot()
    {
        ClipboardSnapshot snapshot{.owned = true};
        const QSet<xcb_atom_t> asked(m_asked.cbegin(), m_asked.cend());
        QList<xcb_atom_t> kept;
        QList<xcb_atom_t> types;
        for (xcb_atom_t target : std::as_const(m_listedTargets)) {
            const auto it = m_transfers.find(target);
            if (asked.contains(target) && it != m_transfers.end() && it->second.state == Transfer::Done) {
                kept.append(target);
                types.append(it->second.type);
            }
        }
        const QHash<xcb_atom_t, QByteArray> typeNames = m_x.names(types);
        for (xcb_atom_t target : std::as_const(kept)) {
            const Transfer &transfer = m_transfers[target];
            snapshot.formats.append(
                {m_names.value(target), typeNames.value(transfer.type), transfer.unitBits, transfer.data});
        }
        return snapshot;
    }

    /** Whether a format asked for from the listed targets has neither come in whole nor failed yet. */
    [[nodiscard]] bool stillComing() const
    {
        return std::any_of(m_asked.cbegin(), m_asked.cend(), [&](xcb_atom_t target) { return !settled(target); });
    }

    /** From now on every request is waited for until lateWaitMs after it was asked, however silent its owner. */
    void readOnLate() { m_late = true; }

    /** The transfer of a target that came in whole; nullptr for any other. */
    [[nodiscard]] const Transfer *done(xcb_atom_t target) const
    {
        const auto it = m_transfers.find(target);
        return it != m_transfers.end() && it->second.state == Transfer::Done ? &it->second : nullptr;
    }

    /** Whether a target asked for has come in whole or failed. */
    [[nodiscard]] bool settled(xcb_atom_t target) const
    {
        const auto it = m_transfers.find(target);
        return it != m_transfers.end() && it->second.settled();
    }

private:
    // Another client took the clipboard. After take() it may hold the app's paste (a clipboard manager that took it
    // over): it is asked, unless nothing can judge its answer.
    void otherOwner()
    {
        if (m_late && m_limits.holdsPaste)
            m_askOwner = true;
        else
            m_ownerChanged = true;
    }

    [[nodiscard]] qint64 givenUpAt(const Transfer &transfer) const
    {
        if (m_late)
            return transfer.askedAt + m_limits.lateWaitMs;
        return std::max(transfer.askedAt + m_limits.askedWaitMs, transfer.activeAt + m_limits.silentMs);
    }

    Transfer *pending(xcb_atom_t target, Transfer::State state)
    {
        const auto it = m_transfers.find(target);
        return it != m_transfers.end() && it->second.state == state ? &it->second : nullptr;
    }

    // The bytes one more property may bring: the list of targets is cut, anything else counts against the cap.
    [[nodiscard]] qint64 room(xcb_atom_t property, const Transfer &transfer) const
    {
        if (property == m_targets)
            return std::max<qint64>(0, kMaxTargets * 4 - transfer.data.size());
        return std::max<qint64>(0, m_limits.byteCap - m_bytes);
    }

    // Reads the property and deletes it, which also asks an owner sending pieces for the next one. A property larger
    // than maxBytes is read only that far and stays.
    XcbReply<xcb_get_property_reply_t> takeProperty(xcb_atom_t property, qint64 maxBytes)
    {
        xcb_connection_t *connection = m_x.connection();
        return XcbReply<xcb_get_property_reply_t>(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 1, m_x.window(), property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                    uint32_t(maxBytes / 4 + 1)),
                                   nullptr));
    }

    // Takes what one property holds into the transfer; false when it would pass the cap.
    bool append(xcb_atom_t property, const xcb_get_property_reply_t &reply, Transfer &transfer, qint64 maxBytes)
    {
        const int length = xcb_get_property_value_length(&reply);
        if (property != m_targets && (reply.bytes_after > 0 || length > maxBytes)) {
            m_bytes -= transfer.data.size();
            transfer.data = QByteArray();
            transfer.state = Transfer::Failed;
            return false;
        }
        const qsizetype take = std::min<qsizetype>(length, maxBytes);
        transfer.data.append(static_cast<const char *>(xcb_get_property_value(&reply)), take);
        if (property != m_targets)
            m_bytes += take;
        return true;
    }

    void takeAnswer(xcb_atom_t property, Transfer &transfer)
    {
        const qint64 maxBytes = room(property, transfer);
        const XcbReply<xcb_get_property_reply_t> reply = takeProperty(property, maxBytes);
        if (!reply || reply->type == XCB_ATOM_NONE) {
            transfer.state = Transfer::Failed;
            return;
        }
        if (reply->type == m_incr) {
            // Its value is the size the owner expects to send (at least).
            const bool fits = xcb_get_property_value_length(reply.get()) < 4 || property == m_targets
                || qFromUnaligned<quint32>(xcb_get_property_value(reply.get())) <= quint64(maxBytes);
            transfer.state = fits ? Transfer::InPieces : Transfer::Failed;
            transfer.activeAt = nowMs();
            return;
        }
        transfer.type = reply->type;
        transfer.unitBits = reply->format;
        if (append(property, *reply, transfer, maxBytes))
            transfer.state = Transfer::Done;
        if (reply->bytes_after > 0)
            xcb_delete_property(m_x.connection(), m_x.window(), property); // left by a read that stopped short
    }

    void takePiece(xcb_atom_t property, Transfer &transfer)
    {
        const qint64 maxBytes = room(property, transfer);
        const XcbReply<xcb_get_property_reply_t> reply = takeProperty(property, maxBytes);
        if (!reply || reply->type == XCB_ATOM_NONE)
            return;
        transfer.activeAt = nowMs();
        if (transfer.type == XCB_ATOM_NONE) {
            transfer.type = reply->type;
            transfer.unitBits = reply->format;
        }
        if (xcb_get_property_value_length(reply.get()) == 0) {
            transfer.state = Transfer::Done; // the empty piece ends the transfer
            return;
        }
        // A piece too many is left where it is: without its deletion the owner sends nothing more.
        if (!append(property, *reply, transfer, maxBytes))
            return;
        if (property == m_targets && (reply->bytes_after > 0 || transfer.data.size() >= kMaxTargets * 4))
            transfer.state = Transfer::Done; // the list is long enough already
    }

    XcbWindow &m_x;
    const ClipboardReaderX11::Limits m_limits;
    const xcb_atom_t m_clipboard;
    const xcb_atom_t m_incr;
    const xcb_atom_t m_targets;
    uint8_t m_xfixesEvent = 0;
    uint16_t m_watchFrom = 0;
    xcb_window_t m_owner = XCB_WINDOW_NONE;
    bool m_ownerChanged = false;
    bool m_ownerEnded = false;
    bool m_askOwner = false; // another client took the clipboard after take(), and is to be asked for its text
    bool m_listed = false;
    bool m_late = false;
    QList<xcb_atom_t> m_listedTargets; // in the owner's order
    QHash<xcb_atom_t, QByteArray> m_names;
    QList<xcb_atom_t> m_asked;
    std::map<xcb_atom_t, Transfer> m_transfers;
    qint64 m_bytes = 0;
};

} // namespace

ClipboardReaderX11::ClipboardReaderX11(Limits limits)
    : m_limits(limits)
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd >= 0) {
        try {
            m_thread = std::thread([this] { run(); });
            return;
        } catch (const std::system_error &) {
            // The system has no thread to spare.
        }
    }
    publish(unreadable());
}

ClipboardReaderX11::~ClipboardReaderX11()
{
    if (m_thread.joinable()) {
        stop();
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

ClipboardReaderX11::Result ClipboardReaderX11::take(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_mutex);
    m_deadline = deadline;
    lock.unlock();
    wake();
    lock.lock();
    m_changed.wait(lock, [&] { return m_done; });
    return std::move(m_result);
}

ClipboardReaderX11::Result ClipboardReaderX11::takeRest()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_restDone; });
    return std::move(m_rest);
}

void ClipboardReaderX11::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wake();
}

void ClipboardReaderX11::wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void ClipboardReaderX11::run()
{
    // Connected here, not on the thread that starts the copy (the dictation's start). A server that refuses another
    // client may well have an owner for the clipboard.
    XcbWindow x;
    if (!x.isOpen()) {
        publish(unreadable());
        return;
    }
    xcb_connection_t *connection = x.connection();
    Reading reading(x, m_limits);
    // Without an owner there is nothing to copy, but a copy made from now on still counts as a change.
    const bool owned = reading.watchOwner();
    if (owned)
        reading.askForTargets();
    bool stopped = false;
    bool compared = false;
    bool late = false; // take() has returned what came so far; the formats still coming are read on
    for (;;) {
        std::optional<QDeadlineTimer> deadline;
        {
            const std::lock_guard lock(m_mutex);
            stopped = m_stop;
            deadline = m_deadline;
        }
        if (stopped)
            break;
        // At the paste: a copy made while the user spoke is not the clipboard that was read.
        if (deadline && !compared) {
            compared = true;
            reading.compareOwner();
        }
        // One event at a time, with the limits checked between any two.
        bool expired = false;
        while (!reading.ownerChanged() && !expired) {
            const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)};
            if (!event)
                break;
            reading.handle(event.get());
            expired = !late && deadline && deadline->hasExpired();
        }
        reading.askNewOwner();
        if (reading.ownerChanged() || xcb_connection_has_error(connection))
            break;
        reading.askForListedTargets();
        const qint64 now = nowMs();
        if (!late && deadline && (expired || deadline->hasExpired() || !reading.waiting(now))) {
            // The caller waits no longer; formats the owner is still preparing are read on, for takeRest().
            if (m_limits.lateWaitMs <= 0 || !reading.stillComing())
                break;
            reading.compareOwner();
            if (reading.ownerChanged())
                break;
            publish({.snapshot = reading.snapshot(), .stillComing = true});
            late = true;
            reading.readOnLate();
        }
        if (late && (!reading.waiting(now) || reading.ownerEnded()))
            break;
        // In the background the copy waits for late answers and for a change of owner until take().
        int timeout = -1;
        if (late) {
            timeout = std::max(1, reading.untilGivenUp(now));
        } else if (deadline) {
            const int givenUp = reading.untilGivenUp(now);
            timeout = int(std::max<qint64>(1, deadline->remainingTime()));
            if (givenUp >= 0)
                timeout = std::min(timeout, std::max(1, givenUp));
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &wakes, sizeof wakes);
    }

    if (owned && !stopped && !xcb_connection_has_error(connection)) {
        reading.compareOwner();
        reading.askNewOwner();
    }
    Result result{.ownerChanged = reading.ownerChanged()};
    if (owned && !stopped && !result.ownerChanged) {
        if (xcb_connection_has_error(connection))
            result.snapshot.owned = true;
        else
            result.snapshot = reading.snapshot();
    }
    publish(std::move(result));
}

ClipboardReaderX11::Result ClipboardReaderX11::unreadable()
{
    return {.snapshot = {.owned = true}};
}

void ClipboardReaderX11::publish(Result result)
{
    const std::lock_guard lock(m_mutex);
    // After what came by take()'s end, the whole copy.
    if (m_done) {
        m_rest = std::move(result);
        m_restDone = true;
    } else {
        m_result = std::move(result);
        m_done = true;
    }
    m_changed.notify_all();
}

namespace {

// Text in the encoding a type or target name stands for; nothing for a name without a known encoding, and for bytes
// that are not valid in it.
std::optional<QString> decodeText(const QByteArray &name, const QByteArray &data)
{
    const QByteArray lower = name.toLower();
    QByteArray charset;
    if (name == "UTF8_STRING" || lower == "text/plain")
        charset = "UTF-8";
    else if (lower.startsWith("text/plain;charset="))
        charset = lower.mid(19);
    else if (name == "STRING")
        return QString::fromLatin1(data);
    else if (name == "COMPOUND_TEXT" && !data.contains('\x1b'))
        return QString::fromLatin1(data); // without escape sequences compound text is Latin-1
    if (charset.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The text forms a list of targets holds, best first.
QList<xcb_atom_t> textForms(XcbWindow &x, const QByteArray &list)
{
    QList<xcb_atom_t> atoms;
    for (qsizetype i = 0; i + 4 <= list.size() && atoms.size() < kMaxTargets; i += 4)
        atoms.append(qFromUnaligned<xcb_atom_t>(list.constData() + i));
    const QHash<xcb_atom_t, QByteArray> names = x.names(atoms);
    QList<xcb_atom_t> forms;
    for (xcb_atom_t atom : std::as_const(atoms)) {
        if (textRank(names.value(atom)) >= 0 && !forms.contains(atom))
            forms.append(atom);
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [&](xcb_atom_t a, xcb_atom_t b) { return textRank(names[a]) < textRank(names[b]); });
    return forms;
}

} // namespace

ClipboardReaderX11::TextAnswer ClipboardReaderX11::readText(int waitMs)
{
    XcbWindow x;
    if (!x.isOpen())
        return {};
    // Nothing is given up before the time is over.
    Reading reading(x, Limits{.silentMs = waitMs});
    if (!reading.watchOwner())
        return {.kind = TextAnswer::NoOwner};
    xcb_connection_t *connection = x.connection();
    const xcb_atom_t targets = x.atom("TARGETS");
    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    // The list and the usual form together: most owners answer the text before the list is needed.
    reading.ask(targets);
    reading.ask(utf8);
    xcb_flush(connection);
    QSet<xcb_atom_t> asked{targets, utf8};
    QList<xcb_atom_t> forms{utf8}; // the forms to try, best first: until the list comes, UTF8_STRING
    bool listed = false;
    TextAnswer answer;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)})
            reading.handle(event.get());
        answer.ownerChanged = reading.ownerChanged();
        if (!listed && reading.settled(targets)) {
            listed = true;
            const Transfer *list = reading.done(targets);
            if (list && list->unitBits == 32 && (list->type == XCB_ATOM_ATOM || list->type == targets))
                forms = textForms(x, list->data);
        }
        // The best form that answered decides, once every better one has failed. A form not asked yet is asked now.
        bool waiting = false;
        for (xcb_atom_t form : std::as_const(forms)) {
            if (const Transfer *transfer = reading.done(form)) {
                const QHash<xcb_atom_t, QByteArray> names = x.names({form, transfer->type});
                std::optional<QString> text;
                if (transfer->unitBits == 8) {
                    text = decodeText(names.value(transfer->type), transfer->data);
                    if (!text)
                        text = decodeText(names.value(form), transfer->data);
                }
                if (text) {
                    answer.kind = TextAnswer::Text;
                    answer.text = *text;
                    answer.form = names.value(form);
                    return answer;
                }
                continue; // in an encoding that is not known: the next form may tell
            }
            if (reading.settled(form))
                continue;
            if (!asked.contains(form)) {
                asked.insert(form);
                reading.ask(form);
                xcb_flush(connection);
            }
            waiting = true;
            break;
        }
        // Every text form listed failed, or none is listed: what the owner holds is not a text.
        if (!waiting && listed) {
            answer.kind = TextAnswer::NoText;
            return answer;
        }
        if (deadline.hasExpired() || xcb_connection_has_error(connection))
            return answer;
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
}
