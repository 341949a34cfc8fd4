/*
 * Plays another X11 client at the clipboard and lets a test control it. The peer side, entered
 * through run(), is a watcher, owner, keeper or asker; it prints what happens as lines on stdout,
 * with payloads in base64. The test side starts that process, and handleLine() turns the lines
 * into the flags and lists that the waiting methods check. Server answers selection requests for
 * the roles that can own the clipboard, and their loops pass it the events they do not want
 * themselves. A peer is single-threaded, so a delay in one answer holds up everything else it
 * does.
 */
#include "ClipboardPeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QSet>

#include <functional>

#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {

using Fault = ClipboardPeer::Fault;

// Data of exactly 1 MiB still goes in one property; one byte more switches to the INCR protocol,
// which sends 256 KiB at a time.
constexpr qsizetype kIncrAboveBytes = 1024 * 1024;
constexpr qsizetype kPieceBytes = 256 * 1024;

// The flush matters because stdout to a pipe is buffered in blocks: without it the test would wait
// for a line that sits in this process.
void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// False creates an atom that does not exist yet, so private names such as _PEER_TIME work as well.
Atom atom(Display *display, const char *name)
{
    return XInternAtom(display, name, False);
}

// Waits up to timeoutMs for an X event; false when none came.
bool nextEvent(Display *display, XEvent *event, int timeoutMs)
{
    // Events may already sit in Xlib's own queue, where poll() on the socket would not see them.
    // XPending also sends off buffered requests before the wait.
    if (XPending(display) == 0) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
        // A readable socket need not hold a whole event; without this second look XNextEvent could
        // block beyond the timeout.
        if (XPending(display) == 0)
            return false;
    }
    XNextEvent(display, event);
    return true;
}

// A line from the test on stdin, without waiting; empty when none is there.
QByteArray pendingLine()
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0)
        return {};
    char buffer[256];
    // One read takes whatever has arrived, up to 256 bytes, so two commands sent together would
    // come out as one text. End of input and a read error give an empty result too.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)).trimmed() : QByteArray();
}

void setProperty(Display *display, Window window, Atom property, Atom type, int format, const QByteArray &bytes)
{
    // Only 32 is treated apart; any other format is sent as 8-bit data.
    if (format != 32) {
        XChangeProperty(display, window, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()));
        return;
    }
    // Xlib takes 32-bit units as longs.
    QList<long> units;
    for (qsizetype i = 0; i < bytes.size(); i += 4) {
        // Starting from zero pads a short last unit: 6 bytes become two units, the second with two
        // data bytes and two zero bytes. The count passed below is in units, not bytes.
        quint32 unit = 0;
        std::memcpy(&unit, bytes.constData() + i, size_t(std::min<qsizetype>(4, bytes.size() - i)));
        units.append(long(unit));
    }
    XChangeProperty(display, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(units.constData()), int(units.size()));
}

// Owns CLIPBOARD and answers it as scripted.
class Server
{
public:
    Server(Display *display, Window window)
        : m_display(display)
        , m_window(window)
        , m_clipboard(atom(display, "CLIPBOARD"))
        , m_targets(atom(display, "TARGETS"))
        , m_timestamp(atom(display, "TIMESTAMP"))
        , m_incr(atom(display, "INCR"))
    {
        // take() needs property events of this window for its time stamp, and takeProperty() needs
        // them to see the pieces of an INCR transfer.
        XSelectInput(display, window, PropertyChangeMask);
    }

    // The answers by target. What is offered is listed separately in advertised, so a target can
    // be offered and have no data.
    QMap<Atom, QByteArray> data;
    QList<Atom> advertised;
    // Requests for these are reported to the test but get no reply, which leaves the requestor to
    // its own timeout.
    QSet<Atom> silent;
    // Applies to targets with data; TARGETS and TIMESTAMP are answered without it.
    int answerDelayMs = 0;
    int pieceDelayMs = 0;
    Fault fault = Fault::NoFault;
    std::function<void(Atom target)> beforeAnswer; // runs before a data target is answered
    Atom lateTarget = None;
    int lateDelayMs = 0;
    // Delays every target except TARGETS and TIMESTAMP by lateDelayMs, whatever lateTarget is.
    bool everyFormLate = false;
    bool lost = false; // another client took the clipboard from this owner

    // Takes the clipboard with a real time stamp, from a property change.
    bool take()
    {
        // Appending nothing leaves the property's content as it is but still raises a
        // PropertyNotify, which carries the X server's time.
        XChangeProperty(m_display, m_window, atom(m_display, "_PEER_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        m_owned = CurrentTime;
        // Requests that come in before the time stamp are answered here; they would be lost if the
        // loop dropped other events.
        while (m_owned == CurrentTime) {
            XNextEvent(m_display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == m_window)
                m_owned = event.xproperty.time;
            else
                handle(event);
        }
        XSetSelectionOwner(m_display, m_clipboard, m_window, m_owned);
        // The X server ignores a claim older than the last change of owner and reports no error,
        // so success has to be read back.
        return XGetSelectionOwner(m_display, m_clipboard) == m_window;
    }

    /** Answers the late requests whose time has come. */
    void answerDue()
    {
        // The delay is the same for all entries and they are appended as they arrive, so the first
        // is due first and looking at it is enough.
        while (!m_late.isEmpty() && m_late.constFirst().first.hasExpired()) {
            const XSelectionRequestEvent request = m_late.takeFirst().second;
            // The requestor may have gone meanwhile: what it would have read then goes nowhere.
            XSync(m_display, False);
            const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
            answer(request, true);
            XSync(m_display, False);
            XSetErrorHandler(previous);
            report("late answered");
        }
    }

    void handle(const XEvent &event)
    {
        // Deleting a property is how a requestor says it has taken a piece and wants the next, so
        // that event drives INCR transfers.
        if (event.type == SelectionRequest)
            answer(event.xselectionrequest);
        else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
            sendNextPiece(event.xproperty);
        else if (event.type == SelectionClear && event.xselectionclear.window == m_window)
            lost = true;
    }

    /** Whether every request so far is answered, pieces and all. */
    [[nodiscard]] bool idle() const { return m_late.isEmpty() && m_outgoing.isEmpty(); }
    /** Whether the last of the late requests is due. */
    [[nodiscard]] bool lastLateDue() const { return !m_late.isEmpty() && m_late.constLast().first.hasExpired(); }

private:
    // One INCR transfer under way, recognised by requestor and property together. It has its own
    // copy of the data, so a later change of the server's data does not alter it, and offset
    // counts the bytes already sent.
    struct Outgoing {
        Window requestor;
        Atom property;
        Atom type;
        QByteArray data;
        qsizetype offset = 0;
    };

    // Answers one request: store the data in the requestor's property, then send SelectionNotify.
    // due marks a request from the late queue, which must not be queued again.
    void answer(const XSelectionRequestEvent &request, bool due = false)
    {
        // Reported before the silent and late checks, so the test learns of requests that get no
        // answer or a late one. A late request is reported twice, on arrival and when it is
        // answered.
        if (request.target != m_targets && request.target != m_timestamp) {
            char *name = XGetAtomName(m_display, request.target);
            report("requested " + QByteArray(name ? name : "").toBase64());
            if (name)
                XFree(name);
        }
        if (silent.contains(request.target))
            return; // never answered
        const bool late = request.target == lateTarget
            || (everyFormLate && request.target != m_targets && request.target != m_timestamp);
        // The whole event is kept, since the later answer needs its requestor, property and time.
        if (!due && late && lateDelayMs > 0) {
            m_late.append({QDeadlineTimer(lateDelayMs), request});
            return;
        }
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Older clients may name no property; by convention the target's name then serves as the
        // property.
        reply.property = request.property == None ? request.target : request.property;
        if (request.target == m_targets) {
            // This fault sends the target names as lines of text with type STRING, where a
            // requestor expects a list of atoms.
            if (fault == Fault::TargetsAsText) {
                QByteArray names;
                for (Atom a : advertised)
                    names += QByteArray(XGetAtomName(m_display, a)) + '\n';
                setProperty(m_display, request.requestor, reply.property, XA_STRING, 8, names);
            } else {
                // Xlib reads 32-bit items as longs, so the atoms are copied to longs whatever the
                // size of that type.
                QList<long> list(advertised.cbegin(), advertised.cend());
                XChangeProperty(m_display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(list.constData()), int(list.size()));
            }
        } else if (request.target == m_timestamp) {
            // The time obtained in take(), not the time of this request.
            const long time = long(m_owned);
            XChangeProperty(m_display, request.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&time), 1);
        } else if (data.contains(request.target)) {
            if (answerDelayMs > 0)
                ::usleep(useconds_t(answerDelayMs) * 1000);
            // Runs after the delay and before anything is stored, so a change of owner made here
            // is in place before the requestor hears of its answer.
            if (beforeAnswer)
                beforeAnswer(request.target);
            // Both the data and the reply move to a property the requestor did not name.
            if (fault == Fault::OtherProperty)
                reply.property = atom(m_display, "_PEER_ELSEWHERE");
            const QByteArray &bytes = data[request.target];
            // Two faults force INCR for small data too, as they concern the transfer in pieces.
            if (bytes.size() > kIncrAboveBytes || fault == Fault::DiesInIncr || endless(request.target)) {
                // Selected before the INCR property is set; otherwise the requestor could delete
                // it before this client listens, and the first piece would never be sent.
                XSelectInput(m_display, request.requestor, PropertyChangeMask);
                // An INCR property holds the size of the data to come, not data.
                const long size = long(bytes.size());
                XChangeProperty(m_display, request.requestor, reply.property, m_incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(&size), 1);
                m_outgoing.append({request.requestor, reply.property, request.target, bytes});
            } else if (fault == Fault::ThirtyTwoBitUnits) {
                setProperty(m_display, request.requestor, reply.property, XA_INTEGER, 32, bytes);
            } else {
                setProperty(m_display, request.requestor, reply.property, request.target, 8, bytes);
            }
        } else {
            // A reply without a property is the protocol's refusal, used for targets that have no
            // data.
            reply.property = None;
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // the notice arrives.
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(m_display);
    }

    [[nodiscard]] bool endless(Atom target) const
    {
        // UTF8_STRING is exempt, so plain text can still be read while the other forms do not end.
        return (fault == Fault::EndlessIncr || fault == Fault::EndlessIncrTwice)
            && target != atom(m_display, "UTF8_STRING");
    }

    // Sends one piece for each deletion of a property that belongs to a transfer; deletions of
    // other properties match nothing and are ignored.
    void sendNextPiece(const XPropertyEvent &deleted)
    {
        for (qsizetype i = 0; i < m_outgoing.size(); ++i) {
            Outgoing &out = m_outgoing[i];
            if (out.requestor != deleted.window || out.property != deleted.atom)
                continue;
            if (endless(out.type)) {
                // The same bytes again, as long as the requestor takes them.
                for (int i = fault == Fault::EndlessIncrTwice ? 2 : 1; i > 0; --i)
                    setProperty(m_display, out.requestor, out.property, out.type, 8, out.data);
                XFlush(m_display);
                return;
            }
            if (pieceDelayMs > 0)
                ::usleep(useconds_t(pieceDelayMs) * 1000);
            // Past the end mid() gives nothing, and that empty property is INCR's end mark. 1.5
            // MiB makes six full pieces, then the empty one, after which the transfer is removed.
            const QByteArray piece = out.data.mid(out.offset, kPieceBytes);
            out.offset += piece.size();
            setProperty(m_display, out.requestor, out.property, out.type, 8, piece);
            XFlush(m_display);
            // The first piece has been flushed, so the requestor gets it and then loses the owner
            // in mid-transfer.
            if (fault == Fault::DiesInIncr)
                ::_exit(0);
            if (piece.isEmpty())
                m_outgoing.removeAt(i);
            return;
        }
    }

    Display *m_display;
    Window m_window;
    Atom m_clipboard;
    Atom m_targets;
    Atom m_timestamp;
    Atom m_incr;
    Time m_owned = CurrentTime;
    QList<Outgoing> m_outgoing;
    QList<QPair<QDeadlineTimer, XSelectionRequestEvent>> m_late; // in the order they fall due
};

// Reads the clipboard as UTF-8 text, waiting up to two seconds. No value means no answer, a
// refusal or a failed read; empty text is a value of its own.
std::optional<QByteArray> readText(Display *display, Window window, Server &server)
{
    const Atom property = atom(display, "_PEER_READ");
    XConvertSelection(display, atom(display, "CLIPBOARD"), atom(display, "UTF8_STRING"), property, window, CurrentTime);
    XFlush(display);
    QDeadlineTimer deadline(2000);
    XEvent event;
    while (!deadline.hasExpired()) {
        if (!nextEvent(display, &event, int(deadline.remainingTime())))
            break;
        if (event.type != SelectionNotify || event.xselection.requestor != window) {
            // Events for the server may come between question and answer, such as requests for a
            // clipboard this peer still owns.
            server.handle(event);
            continue;
        }
        if (event.xselection.property == None)
            break;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::optional<QByteArray> text;
        // The length counts 32-bit units, so 1 << 20 allows 4 MiB. True deletes the property once
        // it has been read whole.
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data)
                == Success
            && data)
            text = QByteArray(reinterpret_cast<const char *>(data), int(count));
        if (data)
            XFree(data);
        return text;
    }
    return std::nullopt;
}

// Waits for the next event that satisfies awaited; the others go to the server.
bool waitForEvent(Display *display, Server &server, XEvent *event, const std::function<bool(const XEvent &)> &awaited)
{
    QDeadlineTimer deadline(5000);
    // After the five seconds each poll lasts 1 ms, so the wait ends at the first gap in the
    // events.
    while (nextEvent(display, event, int(std::max<qint64>(1, deadline.remainingTime())))) {
        if (awaited(*event))
            return true;
        server.handle(*event);
    }
    return false;
}

// Takes a property of the window, also one that comes in pieces (INCR).
QByteArray takeProperty(Display *display, Window window, Server &server, Atom property)
{
    // Reads and deletes the property. In an INCR transfer the deletion is also the signal for the
    // next piece, so each call asks for more.
    auto take = [&](Atom *type) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QByteArray bytes;
        if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, type, &format, &count,
                               &after, &data)
                == Success
            && data)
            bytes = QByteArray(reinterpret_cast<const char *>(data),
                               int(count * (format == 32 ? sizeof(long) : format / 8)));
        if (data)
            XFree(data);
        return bytes;
    };
    Atom type = None;
    QByteArray bytes = take(&type);
    if (type != atom(display, "INCR"))
        return bytes;
    // What came first is the announced size, not content.
    bytes.clear();
    for (;;) {
        XEvent event;
        // The peer's own deletion raises a PropertyNotify for the same property, hence the check
        // for a new value. If none comes in time, the bytes received so far are returned.
        if (!waitForEvent(display, server, &event, [&](const XEvent &e) {
                return e.type == PropertyNotify && e.xproperty.atom == property
                    && e.xproperty.state == PropertyNewValue;
            }))
            return bytes;
        const QByteArray piece = take(&type);
        if (piece.isEmpty())
            return bytes;
        bytes += piece;
    }
}

// A clipboard manager that keeps the clipboard of an owner going away: asked with SAVE_TARGETS, it reads every format
// at once with MULTIPLE, answers, and then owns the clipboard with what it read.
int keep(Display *display, Window window)
{
    const Atom clipboard = atom(display, "CLIPBOARD");
    const Atom manager = atom(display, "CLIPBOARD_MANAGER");
    const Atom saveTargets = atom(display, "SAVE_TARGETS");
    const Atom multiple = atom(display, "MULTIPLE");
    const Atom targetsAtom = atom(display, "TARGETS");
    const Atom list = atom(display, "_PEER_LIST");
    Server server(display, window);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    if (XGetSelectionOwner(display, manager) != window)
        return 1;
    report("ready");
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Everything but a request to save goes to the server, so after a takeover this same loop
        // also answers for the clipboard.
        if (event.type != SelectionRequest || event.xselectionrequest.selection != manager
            || event.xselectionrequest.target != saveTargets) {
            server.handle(event);
            continue;
        }
        const XSelectionRequestEvent request = event.xselectionrequest;
        // Asks the clipboard owner for one target and waits for its notice. TARGETS and MULTIPLE
        // use the same property; takeProperty() deletes it in between.
        auto convert = [&](Atom target) {
            XConvertSelection(display, clipboard, target, list, window, CurrentTime);
            XFlush(display);
            return waitForEvent(
                       display, server, &event,
                       [&](const XEvent &e) { return e.type == SelectionNotify && e.xselection.requestor == window; })
                && event.xselection.property != None;
        };
        QMap<Atom, QByteArray> kept;
        if (convert(targetsAtom)) {
            const QByteArray targets = takeProperty(display, window, server, list);
            QList<long> pairs;
            for (qsizetype i = 0; i + qsizetype(sizeof(long)) <= targets.size(); i += sizeof(long)) {
                const Atom target = Atom(*reinterpret_cast<const long *>(targets.constData() + i));
                // These three describe the exchange and hold no content, so they are not worth
                // keeping.
                if (target != targetsAtom && target != multiple && target != atom(display, "TIMESTAMP"))
                    pairs += {long(target), long(target)};
            }
            XChangeProperty(display, window, list, atom(display, "ATOM_PAIR"), 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(pairs.constData()), int(pairs.size()));
            if (convert(multiple)) {
                const QByteArray answered = takeProperty(display, window, server, list);
                for (qsizetype i = 0; i + 2 * qsizetype(sizeof(long)) <= answered.size(); i += 2 * sizeof(long)) {
                    const auto *pair = reinterpret_cast<const long *>(answered.constData() + i);
                    // The owner sets the property half of a pair to None when it could not convert
                    // that target. The others are read one by one, also in pieces.
                    if (pair[1] != None)
                        kept.insert(Atom(pair[0]), takeProperty(display, window, server, Atom(pair[1])));
                }
            }
        }
        // The owner going away waits for this answer, so it is sent even when nothing was kept,
        // and before the takeover. take() flushes it when it waits for its time stamp.
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = manager;
        reply.target = saveTargets;
        reply.property = request.property;
        reply.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        // Replaces the previous content as a whole, so formats of an earlier owner do not linger.
        server.data = kept;
        server.advertised = {targetsAtom};
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            server.advertised.append(it.key());
        // A takeover that fails prints nothing, and the test's wait then runs into its timeout.
        if (server.take())
            report("kept " + QByteArray::number(kept.size()));
    }
}

// Asks every new owner of the clipboard for a target at once, and reads nothing.
int ask(Display *display, Window window, const QByteArray &target)
{
    const Atom clipboard = atom(display, "CLIPBOARD");
    // The owner at the start does not count as new; only a change after "ready" leads to a
    // question.
    Window lastOwner = XGetSelectionOwner(display, clipboard);
    report("ready");
    for (;;) {
        XEvent event;
        // Serves as a pause of at most 2 ms and discards what arrives, including the answers to
        // earlier questions.
        nextEvent(display, &event, 2);
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner == lastOwner)
            continue;
        lastOwner = owner;
        if (owner == None)
            continue;
        XConvertSelection(display, clipboard, atom(display, target.constData()), atom(display, "_PEER_ASKED"), window,
                          CurrentTime);
        // Makes sure the X server has processed the request before the test is told of it.
        XSync(display, False);
        report("asked");
    }
}

// Reads the text of every new owner it sees and reports it, as a clipboard manager would. With
// takeOver it then claims the clipboard and offers the same text itself.
int watch(Display *display, Window window, bool takeOver)
{
    const Atom clipboard = atom(display, "CLIPBOARD");
    Server server(display, window);
    Window lastOwner = XGetSelectionOwner(display, clipboard);
    report("ready");
    for (;;) {
        // Polling every 2 ms stands in for the owner-change notification a clipboard manager listens to.
        XEvent event;
        if (nextEvent(display, &event, 2))
            server.handle(event);
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner == lastOwner)
            continue;
        // Noted before the read, so an owner whose text could not be read is not asked again.
        lastOwner = owner;
        // The peer's own window is skipped, or it would read back what it offers itself.
        if (owner == None || owner == window)
            continue;
        const std::optional<QByteArray> text = readText(display, window, server);
        if (!text)
            continue;
        report("read " + text->toBase64());
        if (takeOver) {
            const Atom utf8 = atom(display, "UTF8_STRING");
            server.data = {{utf8, *text}};
            // TARGETS and TIMESTAMP need no entry in data, as the server answers them by itself.
            server.advertised = {atom(display, "TARGETS"), atom(display, "TIMESTAMP"), utf8};
            if (server.take())
                lastOwner = window;
        }
    }
}

// Builds the scripted owner from the arguments of startOwner(), then serves requests until its end
// condition is met or the process is stopped. A format file that cannot be read or a failed
// takeover ends it with 1.
int own(Display *display, Window window, const QStringList &arguments)
{
    Server server(display, window);
    bool onRequest = false;
    bool endsWhenDone = false;
    QByteArray copy;
    for (const QString &argument : arguments) {
        // Everything after the first "=", so a value may contain that character itself.
        const QString value = argument.section(u'=', 1);
        if (argument.startsWith(u"--silent="_s)) {
            const Atom a = atom(display, value.toLatin1().constData());
            server.silent.insert(a);
            // A silent format is offered all the same: the requestor sees it in the list, asks and
            // gets no reply.
            server.advertised.append(a);
        } else if (argument.startsWith(u"--format="_s)) {
            // NAME:PATH, the name possibly holding colons itself
            const qsizetype split = value.lastIndexOf(u':');
            QFile file(value.mid(split + 1));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            const Atom a = atom(display, value.left(split).toLatin1().constData());
            server.data.insert(a, file.readAll());
            server.advertised.append(a);
        } else if (argument.startsWith(u"--delay="_s)) {
            server.answerDelayMs = value.toInt();
        } else if (argument.startsWith(u"--piece-delay="_s)) {
            server.pieceDelayMs = value.toInt();
        } else if (argument.startsWith(u"--fillers="_s)) {
            const int count = value.toInt();
            QList<QByteArray> names;
            QList<char *> pointers;
            for (int i = 0; i < count; ++i)
                names.append("x-filler-" + QByteArray::number(i));
            // The pointers are taken in a second pass, when names no longer grows.
            for (QByteArray &name : names)
                pointers.append(name.data());
            QList<Atom> atoms(count);
            // One call for all the names saves a round trip to the X server for each, which counts
            // with many fillers.
            XInternAtoms(display, pointers.data(), count, False, atoms.data());
            // The fillers go ahead of the formats in the list and are silent, so a requestor that
            // asks for everything in order meets them first.
            server.advertised = atoms + server.advertised;
            server.silent.unite(QSet<Atom>(atoms.cbegin(), atoms.cend()));
        } else if (argument.startsWith(u"--fault="_s)) {
            server.fault = Fault(value.toInt());
        } else if (argument == u"--on-request"_s) {
            onRequest = true;
        } else if (argument.startsWith(u"--every-form-late="_s)) {
            server.everyFormLate = true;
            server.lateDelayMs = value.toInt();
        } else if (argument == u"--ends-when-done"_s) {
            endsWhenDone = true;
        } else if (argument.startsWith(u"--late="_s)) {
            // TARGET:DELAY
            server.lateTarget = atom(display, value.section(u':', 0, -2).toLatin1().constData());
            server.lateDelayMs = value.section(u':', -1).toInt();
        } else if (argument.startsWith(u"--copies-when-asked="_s)) {
            copy = QByteArray::fromBase64(value.toLatin1());
        }
    }
    // The user's copy at the moment the first text request comes: another window takes the clipboard, and only then
    // is the request answered.
    const Window copyWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Server copied(display, copyWindow);
    if (!copy.isEmpty()) {
        const Atom utf8 = atom(display, "UTF8_STRING");
        copied.data = {{utf8, copy}};
        copied.advertised = {atom(display, "TARGETS"), atom(display, "TIMESTAMP"), utf8};
        server.beforeAnswer = [&, utf8](Atom target) {
            if (target != utf8 || copy.isEmpty())
                return;
            // Cleared before the takeover, so the copy happens for the first text request only.
            copy.clear();
            if (copied.take())
                report("copied");
        };
    }
    // Offered like the other targets but left without a reply.
    for (const char *meta : {"MULTIPLE", "SAVE_TARGETS"})
        server.silent.insert(atom(display, meta));
    server.advertised += {atom(display, "TARGETS"), atom(display, "TIMESTAMP"), atom(display, "MULTIPLE"),
                          atom(display, "SAVE_TARGETS")};

    // An owner that waits for its cue reports "ready" without owning the clipboard; "owned"
    // follows the command.
    if (!onRequest && !server.take())
        return 1;
    report("ready");
    for (;;) {
        XEvent event;
        // The 5 ms limit keeps late answers and commands on stdin moving when no events come.
        if (nextEvent(display, &event, 5)) {
            // Both windows share one connection, so a request goes to the server whose window it
            // names as owner.
            if (event.type == SelectionRequest && event.xselectionrequest.owner == copyWindow)
                copied.handle(event);
            else
                server.handle(event);
        }
        // Its last answers and its end reach the requestor together: the server is held from the answers to the end
        // (unless an answer goes in pieces, which the requestor must be able to take).
        const bool holdServer = endsWhenDone && server.lost && server.lastLateDue();
        if (holdServer)
            XGrabServer(display);
        server.answerDue();
        // It ends once another client has the clipboard, nothing is queued or being sent, and no
        // event is left to read. The end of the connection also releases the grab.
        if (endsWhenDone && server.lost && server.idle() && XPending(display) == 0)
            return 0;
        // If it does not end here the grab must go, and be flushed, or all other clients would
        // stay blocked.
        if (holdServer) {
            XUngrabServer(display);
            XFlush(display);
        }
        if (onRequest && pendingLine() == "take") {
            if (!server.take())
                return 1;
            report("owned");
        }
    }
}

} // namespace

// For main() to ask before anything else: a process started with kArgument is to call run() in
// place of the tests.
bool ClipboardPeer::requested(int argc, char **argv)
{
    return argc > 1 && qstrcmp(argv[1], kArgument) == 0;
}

int ClipboardPeer::run(int argc, char **argv)
{
    QStringList arguments;
    // Skips the program name and kArgument; the role comes next.
    for (int i = 2; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    // Never mapped, so nothing shows on the screen; the window exists to own selections and hold
    // properties.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    if (arguments.value(0) == u"watch")
        return watch(display, window, arguments.contains(u"--take-over"_s));
    if (arguments.value(0) == u"own")
        return own(display, window, arguments.mid(1));
    if (arguments.value(0) == u"keep")
        return keep(display, window);
    if (arguments.value(0) == u"ask")
        return ask(display, window, arguments.value(1).toLatin1());
    // An unknown role gives 2, failures to start give 1.
    return 2;
}

ClipboardPeer::ClipboardPeer()
    : m_process([this](const QByteArray &line) { handleLine(line); })
{
}

ClipboardPeer::~ClipboardPeer()
{
    stop();
}

bool ClipboardPeer::startWatcher(bool takeOver, int timeoutMs)
{
    QStringList arguments{u"watch"_s};
    if (takeOver)
        arguments.append(u"--take-over"_s);
    return start(arguments, timeoutMs);
}

bool ClipboardPeer::startAsker(const QByteArray &target, int timeoutMs)
{
    return start({u"ask"_s, QString::fromLatin1(target)}, timeoutMs);
}

// Counts all questions since the last stop(), so a second wait needs the higher total, not 1
// again.
bool ClipboardPeer::waitForAsked(int count, int timeoutMs)
{
    return m_process.waitFor([&] { return m_asked >= count; }, timeoutMs);
}

// The contents travel in files, since a program argument cannot hold zero bytes. The files are
// read before the peer says "ready", which start() waits for.
bool ClipboardPeer::startOwner(const QList<QPair<QByteArray, QByteArray>> &formats, const OwnerScript &script,
                               int timeoutMs)
{
    QStringList arguments{u"own"_s};
    for (const auto &[name, data] : formats) {
        // The list grows by one argument for each format, so its size gives distinct file names:
        // 1, 2, 3.
        const QString path = m_files.filePath(QString::number(arguments.size()));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
        arguments.append(u"--format="_s + QString::fromLatin1(name) + u':' + path);
    }
    for (const QByteArray &name : script.silent)
        arguments.append(u"--silent="_s + QString::fromLatin1(name));
    arguments.append(u"--delay="_s + QString::number(script.answerDelayMs));
    arguments.append(u"--piece-delay="_s + QString::number(script.pieceDelayMs));
    arguments.append(u"--fillers="_s + QString::number(script.fillers));
    arguments.append(u"--fault="_s + QString::number(int(script.fault)));
    if (script.onRequest)
        arguments.append(u"--on-request"_s);
    // Base64 lets any bytes pass as an argument.
    if (!script.copiesWhenAsked.isEmpty())
        arguments.append(u"--copies-when-asked="_s + QString::fromLatin1(script.copiesWhenAsked.toBase64()));
    if (!script.lateTarget.isEmpty())
        arguments.append(u"--late="_s + QString::fromLatin1(script.lateTarget) + u':'
                         + QString::number(script.lateDelayMs));
    if (script.everyFormLate)
        arguments.append(u"--every-form-late="_s + QString::number(script.lateDelayMs));
    if (script.endsWhenDone)
        arguments.append(u"--ends-when-done"_s);
    return start(arguments, timeoutMs);
}

bool ClipboardPeer::startKeeper(int timeoutMs)
{
    return start({u"keep"_s}, timeoutMs);
}

bool ClipboardPeer::waitForLateAnswer(int timeoutMs)
{
    return m_process.waitFor([&] { return m_lateAnswered; }, timeoutMs);
}

bool ClipboardPeer::waitForKept(int timeoutMs)
{
    // -1 means no report yet, so a keeper that took the clipboard with zero formats also counts.
    return m_process.waitFor([&] { return m_kept >= 0; }, timeoutMs);
}

// For an owner started with onRequest, as the other roles do not read stdin. If the takeover
// fails, no "owned" comes and this returns false.
bool ClipboardPeer::takeClipboard(int timeoutMs)
{
    m_process.send("take\n");
    return m_process.waitFor([&] { return m_owns; }, timeoutMs);
}

// Returns once the peer has printed "ready". stop() is what clears m_ready, so it belongs between
// two starts; otherwise the old flag would count for the new peer.
bool ClipboardPeer::start(const QStringList &arguments, int timeoutMs)
{
    return m_process.start(
        kArgument, arguments, QProcessEnvironment::systemEnvironment(), [this] { return m_ready; }, timeoutMs);
}

// Looks through all requests since the last stop(), so one made before this call counts too.
// TARGETS and TIMESTAMP are not reported and cannot be waited for.
bool ClipboardPeer::waitForRequested(const QByteArray &target, int timeoutMs)
{
    return m_process.waitFor([&] { return m_requested.contains(target); }, timeoutMs);
}

bool ClipboardPeer::waitForRead(const QByteArray &text, int timeoutMs)
{
    return m_process.waitFor([&] { return m_reads.contains(text); }, timeoutMs);
}

// The offsets are the lengths of the prefixes: "read YWJj" gives abc from position 5, and
// "requested " has ten characters. Unknown lines are ignored.
void ClipboardPeer::handleLine(const QByteArray &line)
{
    if (line == "ready")
        m_ready = true;
    else if (line == "owned")
        m_owns = true;
    else if (line == "asked")
        ++m_asked;
    else if (line == "late answered")
        m_lateAnswered = true;
    else if (line.startsWith("kept "))
        m_kept = line.mid(5).toInt();
    else if (line.startsWith("read "))
        m_reads.append(QByteArray::fromBase64(line.mid(5)));
    else if (line.startsWith("requested "))
        m_requested.append(QByteArray::fromBase64(line.mid(10)));
}

void ClipboardPeer::stop()
{
    // The process ends first, so that none of its lines sets a flag again after the reset.
    m_process.stop();
    m_ready = false;
    m_owns = false;
    m_kept = -1;
    m_asked = 0;
    m_requested.clear();
    m_lateAnswered = false;
}
