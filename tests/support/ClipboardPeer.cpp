#include "ClipboardPeer.h"

#include <QDeadlineTimer>
#include <QMap>

#include <cstdio>
#include <cstring>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {

void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Atom atom(Display *display, const char *name)
{
    return XInternAtom(display, name, False);
}

// Waits up to timeoutMs for an X event; false when none came.
bool nextEvent(Display *display, XEvent *event, int timeoutMs)
{
    if (XPending(display) == 0) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
        if (XPending(display) == 0)
            return false;
    }
    XNextEvent(display, event);
    return true;
}

int watch(Display *display, Window window)
{
    const Atom clipboard = atom(display, "CLIPBOARD");
    const Atom utf8 = atom(display, "UTF8_STRING");
    const Atom property = atom(display, "_PEER_READ");
    Window lastOwner = XGetSelectionOwner(display, clipboard);
    report("ready");
    for (;;) {
        // Polling every 2 ms stands in for the owner-change notification a clipboard manager listens to.
        XEvent event;
        nextEvent(display, &event, 2);
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner == lastOwner)
            continue;
        lastOwner = owner;
        if (owner == None)
            continue;
        XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
        XFlush(display);
        QDeadlineTimer deadline(2000);
        while (!deadline.hasExpired()) {
            if (!nextEvent(display, &event, int(deadline.remainingTime())))
                break;
            if (event.type != SelectionNotify || event.xselection.requestor != window)
                continue;
            if (event.xselection.property == None)
                break;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data)
                    == Success
                && data) {
                report("read " + QByteArray(reinterpret_cast<const char *>(data), int(count)).toBase64());
                XFree(data);
            }
            break;
        }
    }
}

int own(Display *display, Window window, const QStringList &arguments)
{
    QMap<Atom, QByteArray> formats;
    QList<Atom> advertised;
    QList<Atom> silent;
    for (const QString &argument : arguments) {
        if (argument.startsWith(u"--silent="_s)) {
            const Atom a = atom(display, argument.mid(9).toLatin1().constData());
            silent.append(a);
            advertised.append(a);
        } else if (argument.startsWith(u"--format="_s)) {
            const QStringList parts = argument.mid(9).split(u':');
            const Atom a = atom(display, parts.value(0).toLatin1().constData());
            formats.insert(a, QByteArray::fromBase64(parts.value(1).toLatin1()));
            advertised.append(a);
        }
    }
    const Atom clipboard = atom(display, "CLIPBOARD");
    const Atom targets = atom(display, "TARGETS");
    const Atom timestamp = atom(display, "TIMESTAMP");
    for (const char *meta : {"MULTIPLE", "SAVE_TARGETS"})
        silent.append(atom(display, meta));
    advertised += {targets, timestamp, atom(display, "MULTIPLE"), atom(display, "SAVE_TARGETS")};

    // A real time stamp for the ownership, from a property change.
    XSelectInput(display, window, PropertyChangeMask);
    XChangeProperty(display, window, atom(display, "_PEER_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    Time owned = CurrentTime;
    while (owned == CurrentTime) {
        XNextEvent(display, &event);
        if (event.type == PropertyNotify)
            owned = event.xproperty.time;
    }
    XSetSelectionOwner(display, clipboard, window, owned);
    if (XGetSelectionOwner(display, clipboard) != window)
        return 1;
    report("ready");
    for (;;) {
        XNextEvent(display, &event);
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent &request = event.xselectionrequest;
        if (silent.contains(request.target))
            continue; // never answered
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property == None ? request.target : request.property;
        if (request.target == targets) {
            QList<long> list(advertised.cbegin(), advertised.cend());
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(list.constData()), int(list.size()));
        } else if (request.target == timestamp) {
            const long time = long(owned);
            XChangeProperty(display, request.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&time), 1);
        } else if (formats.contains(request.target)) {
            const QByteArray &data = formats[request.target];
            XChangeProperty(display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(display);
    }
}

} // namespace

bool ClipboardPeer::requested(int argc, char **argv)
{
    return argc > 1 && qstrcmp(argv[1], kArgument) == 0;
}

int ClipboardPeer::run(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    if (arguments.value(0) == u"watch")
        return watch(display, window);
    if (arguments.value(0) == u"own")
        return own(display, window, arguments.mid(1));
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

bool ClipboardPeer::startWatcher(int timeoutMs)
{
    return start({u"watch"_s}, timeoutMs);
}

bool ClipboardPeer::startOwner(const QList<QPair<QByteArray, QByteArray>> &formats, const QList<QByteArray> &silent,
                               int timeoutMs)
{
    QStringList arguments{u"own"_s};
    for (const auto &[name, data] : formats)
        arguments.append(u"--format="_s + QString::fromLatin1(name) + u':' + QString::fromLatin1(data.toBase64()));
    for (const QByteArray &name : silent)
        arguments.append(u"--silent="_s + QString::fromLatin1(name));
    return start(arguments, timeoutMs);
}

bool ClipboardPeer::start(const QStringList &arguments, int timeoutMs)
{
    return m_process.start(
        kArgument, arguments, QProcessEnvironment::systemEnvironment(), [this] { return m_ready; }, timeoutMs);
}

bool ClipboardPeer::waitForRead(const QByteArray &text, int timeoutMs)
{
    return m_process.waitFor([&] { return m_reads.contains(text); }, timeoutMs);
}

void ClipboardPeer::handleLine(const QByteArray &line)
{
    if (line == "ready")
        m_ready = true;
    else if (line.startsWith("read "))
        m_reads.append(QByteArray::fromBase64(line.mid(5)));
}

void ClipboardPeer::stop()
{
    m_process.stop();
    m_ready = false;
}
