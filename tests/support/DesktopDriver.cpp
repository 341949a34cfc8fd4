/*
 * Works on another process from two sides: it reads that process's accessibility objects through
 * blocking D-Bus calls, and sends pointer, key and close events over an X connection. A tree query
 * starts from a process id, which is matched to a bus name; the objects below that name are then
 * listed and read into Node values, whose service and path are the address for later action and
 * text calls. The accessibility bus connection is opened on first use and shared through m_bus,
 * which the low-level readers dereference unchecked, so connectAccessibility must have succeeded
 * before them. A Node is a snapshot, so a click goes where the object was when it was read.
 */
#include "DesktopDriver.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QUuid>

#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace {
const QString kAccessible = u"org.a11y.atspi.Accessible"_s;
const QString kAction = u"org.a11y.atspi.Action"_s;
const QString kComponent = u"org.a11y.atspi.Component"_s;
const QString kText = u"org.a11y.atspi.Text"_s;
const QString kRegistry = u"org.a11y.atspi.Registry"_s;
const QString kRootPath = u"/org/a11y/atspi/accessible/root"_s;
// The limit holds for one call, not for a whole walk: reading one object takes up to five calls,
// and listing its children one more.
constexpr int kCallMs = 3000;
// The app answers an action once it has run it: a press that opens a page builds the page first, which takes a
// while under the sanitizers on a loaded machine.
constexpr int kActionMs = 30000;
constexpr int kStateChecked = 4; // AT-SPI's state numbers of "checked", "selected" and "showing"
constexpr int kStateSelected = 23;
constexpr int kStateShowing = 25;

// An object reference as it travels on the bus, a struct of bus name and object path with the
// signature (so).
struct SpiObject {
    QString service;
    QDBusObjectPath path;
};

// The fields are taken in wire order, so this order must stay the same as in the writing operator.
const QDBusArgument &operator>>(const QDBusArgument &argument, SpiObject &object)
{
    argument.beginStructure();
    argument >> object.service >> object.path;
    argument.endStructure();
    return argument;
}

// Replies are only read here, but qDBusRegisterMetaType needs both directions to compile.
QDBusArgument &operator<<(QDBusArgument &argument, const SpiObject &object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}
} // namespace

// This stands outside the unnamed namespace because the macro specialises a Qt template, which has
// to happen at global scope.
Q_DECLARE_METATYPE(SpiObject)

DesktopDriver::DesktopDriver(bool openDisplay)
    : m_display(openDisplay ? XOpenDisplay(nullptr) : nullptr)
    , m_connectionName(u"desktop-driver-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Both the single struct and its list are made known to QtDBus; repeating the registration for
    // a further driver does no harm.
    qDBusRegisterMetaType<SpiObject>();
    qDBusRegisterMetaType<QList<SpiObject>>();
    // Windows come and go while they are looked at; a request about one that just went is not fatal here.
    if (m_display)
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
}

DesktopDriver::~DesktopDriver()
{
    // Qt keeps the connection under its name, and m_bus is only a handle to it, so dropping the
    // handle alone would leave the connection open.
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_display)
        XCloseDisplay(m_display);
}

// True means that the launcher accepted the setting, not that an application has published its
// tree yet.
bool DesktopDriver::enableAccessibility(int timeoutMs)
{
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    // Properties.Set expects its third argument as a D-Bus variant, hence the QDBusVariant around
    // the plain bool.
    set.setArguments({u"org.a11y.Status"_s, u"IsEnabled"_s, QVariant::fromValue(QDBusVariant(true))});
    return QDBusConnection::sessionBus().call(set, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

// Cheap to repeat: a live connection is kept, a dead one is replaced, and the bus address is asked
// for again because a restarted bus may have another one.
bool DesktopDriver::connectAccessibility()
{
    if (m_bus && m_bus->isConnected())
        return true;
    if (m_bus) {
        // The name has to be freed first, since connectToBus returns the existing connection for a
        // name that is already in use, and here that is the dead one.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_bus.reset();
    }
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s),
        QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), m_connectionName);
    if (!bus.isConnected())
        return false;
    // Stored only once it is connected, so a value in m_bus means that the connection worked at
    // least once.
    m_bus = bus;
    return true;
}

// A failed call and an object without children both give an empty list, so a walk treats an object
// that has just vanished as a leaf. Needs m_bus to be set.
QList<std::pair<QString, QString>> DesktopDriver::children(const QString &service, const QString &path)
{
    QList<std::pair<QString, QString>> result;
    const QDBusMessage reply = m_bus->call(QDBusMessage::createMethodCall(service, path, kAccessible, u"GetChildren"_s),
                                           QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    // The shape is checked before extraction because the streaming operator reads blindly and only
    // fits an array of (so) structs.
    if (argument.currentSignature() != u"a(so)"_s)
        return result;
    QList<SpiObject> objects;
    argument >> objects;
    for (const SpiObject &object : objects) {
        // AT-SPI uses a special null path for "no object"; such an entry can't be queried and is
        // left out.
        if (!object.service.isEmpty() && object.path.path() != u"/org/a11y/atspi/null"_s)
            result.append({object.service, object.path.path()});
    }
    return result;
}

// The children of the registry's root are the running applications. For each one the bus daemon is
// asked which process owns the name, and the first match is returned.
std::optional<QString> DesktopDriver::applicationService(qint64 pid)
{
    if (!connectAccessibility())
        return std::nullopt;
    for (const auto &[service, path] : children(kRegistry, kRootPath)) {
        QDBusMessage request =
            QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                           u"org.freedesktop.DBus"_s, u"GetConnectionUnixProcessID"_s);
        request.setArguments({service});
        const QDBusMessage reply = m_bus->call(request, QDBus::Block, kCallMs);
        // The daemon reports an unsigned 32-bit id, widened here for the comparison. An
        // application that quits during the loop gives an error reply and is passed over.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && qint64(reply.arguments().constFirst().toUInt()) == pid)
            return service;
    }
    return std::nullopt;
}

// The name doubles as the test of existence: without an answer to it there is no Node. Whatever
// else can't be read keeps its empty or false default.
std::optional<DesktopDriver::Node> DesktopDriver::read(const QString &service, const QString &path,
                                                       const QString &window)
{
    // The values are matched to Node's fields by position, so the order of the fields in the
    // struct matters here. An empty window argument marks a top-level object, which then records
    // its own path as its window.
    Node node{service, path, {}, {}, {}, false, false, false, {}, window.isEmpty() ? path : window};
    const auto property = [&](const QString &name) -> std::optional<QString> {
        QDBusMessage request =
            QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        request.setArguments({kAccessible, name});
        const QDBusMessage reply = m_bus->call(request, QDBus::Block, kCallMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        // Properties.Get wraps the value in a variant, which has to be opened before the text can
        // be taken.
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    };
    const auto name = property(u"Name"_s);
    if (!name)
        return std::nullopt;
    node.name = *name;
    node.description = property(u"Description"_s).value_or(QString());
    const QDBusMessage role = m_bus->call(QDBusMessage::createMethodCall(service, path, kAccessible, u"GetRoleName"_s),
                                          QDBus::Block, kCallMs);
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        node.role = role.arguments().constFirst().toString();
    const QDBusMessage state =
        m_bus->call(QDBusMessage::createMethodCall(service, path, kAccessible, u"GetState"_s), QDBus::Block, kCallMs);
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        // The states arrive as a bit set in 32-bit words. The three numbers used are all below 32,
        // so the first word is enough: "showing", number 25, is the mask 0x02000000.
        QList<uint> words;
        state.arguments().constFirst().value<QDBusArgument>() >> words;
        node.showing = !words.isEmpty() && (words.constFirst() & (1u << kStateShowing));
        node.checked = !words.isEmpty() && (words.constFirst() & (1u << kStateChecked));
        node.selected = !words.isEmpty() && (words.constFirst() & (1u << kStateSelected));
    }
    QDBusMessage extentsRequest = QDBusMessage::createMethodCall(service, path, kComponent, u"GetExtents"_s);
    extentsRequest.setArguments({uint(0)}); // screen coordinates
    const QDBusMessage extents = m_bus->call(extentsRequest, QDBus::Block, kCallMs);
    // An object without the component interface answers with an error and keeps a null rectangle,
    // which waitFor later passes over.
    if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
        const auto argument = extents.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        node.extents = QRect(x, y, width, height);
    }
    return node;
}

// Walks the tree with an explicit stack instead of recursion. An object that isn't showing is
// dropped together with everything below it, and limit counts the objects accepted, not those
// visited.
QList<DesktopDriver::Node> DesktopDriver::showingNodes(qint64 pid, int limit)
{
    QList<Node> result;
    const auto service = applicationService(pid);
    if (!service)
        return result;
    // The application object itself has no "showing" state; its windows and their contents do.
    struct Pending {
        QString service;
        QString path;
        QString window;
    };
    QList<Pending> stack;
    const auto windows = children(*service, kRootPath);
    // Pushed back to front because the stack is emptied from its end: windows A and B go in as B,
    // A, so A and its whole content come out before B.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        stack.append({it->first, it->second, {}});
    while (!stack.isEmpty() && result.size() < limit) {
        const Pending next = stack.takeLast();
        const auto node = read(next.service, next.path, next.window);
        if (!node || !node->showing)
            continue;
        result.append(*node);
        const auto kids = children(next.service, next.path);
        // The children are reversed for the same reason, and they inherit the window path, so a
        // deep object still names its top-level window.
        for (auto it = kids.crbegin(); it != kids.crend(); ++it)
            stack.append({it->first, it->second, node->window});
    }
    return result;
}

// Walks the whole tree again on each round. The time is checked only after a round, so there is at
// least one look even with a timeout of 0, and a slow walk can run past the timeout.
std::optional<DesktopDriver::Node> DesktopDriver::waitFor(qint64 pid, const QString &name, const QString &role,
                                                          int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        for (const Node &node : showingNodes(pid)) {
            // An object without an area is not accepted yet, as it may not be laid out and its
            // centre would be no place to click.
            if (node.name == name && (role.isEmpty() || node.role == role) && !node.extents.isEmpty())
                return node;
        }
        // The wait runs this process's event loop, so a test that looks at its own windows lets
        // them go on working between rounds.
        QTest::qWait(150);
    } while (elapsed.elapsed() < timeoutMs);
    return std::nullopt;
}

// An application that can't be found has no nodes, so a process that has quit also counts as gone.
bool DesktopDriver::waitUntilGone(qint64 pid, const QString &name, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        const QList<Node> nodes = showingNodes(pid);
        if (std::none_of(nodes.cbegin(), nodes.cend(), [&](const Node &node) { return node.name == name; }))
            return true;
        QTest::qWait(150);
    } while (elapsed.elapsed() < timeoutMs);
    return false;
}

QStringList DesktopDriver::windowNames(qint64 pid)
{
    QStringList names;
    const auto service = applicationService(pid);
    if (!service)
        return names;
    // Only the direct children of the application's root are read, without descending into them; a
    // showing window without a title adds an empty name.
    for (const auto &[objectService, path] : children(*service, kRootPath)) {
        if (const auto node = read(objectService, path, {}); node && node->showing)
            names << node->name;
    }
    return names;
}

// The order of the result matters: a name's position is the index by which doAction calls it. An
// empty list stands for no actions as well as for a failed call.
QStringList DesktopDriver::actions(const Node &node)
{
    QStringList names;
    if (!connectAccessibility())
        return names;
    const QDBusMessage reply = m_bus->call(
        QDBusMessage::createMethodCall(node.service, node.path, kAction, u"GetActions"_s), QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return names;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentSignature() != u"a(sss)"_s)
        return names;
    // Each entry is a struct of three strings with no registered type of its own, so the array is
    // unpacked by hand. All three must be read to reach the next entry, though only the name is
    // kept.
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keys;
        argument.beginStructure();
        argument >> name >> description >> keys;
        argument.endStructure();
        names << name;
    }
    argument.endArray();
    return names;
}

bool DesktopDriver::doAction(const Node &node, const QString &action)
{
    // The name is looked up right before the call, so the index fits the current list: with
    // "Press" and "SetFocus", asking for "SetFocus" sends 1. A failed lookup gives -1 and ends
    // here, so past this point m_bus is set.
    const qsizetype index = actions(node).indexOf(action);
    if (index < 0)
        return false;
    QDBusMessage request = QDBusMessage::createMethodCall(node.service, node.path, kAction, u"DoAction"_s);
    request.setArguments({int(index)});
    const QDBusMessage reply = m_bus->call(request, QDBus::Block, kActionMs);
    // False also covers a timeout, after which the application may still be carrying out the
    // action.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toBool();
}

std::optional<QString> DesktopDriver::text(const Node &node)
{
    if (!connectAccessibility())
        return std::nullopt;
    QDBusMessage request = QDBusMessage::createMethodCall(node.service, node.path, kText, u"GetText"_s);
    // An end offset of -1 means up to the end of the text. An empty entry therefore gives an empty
    // string, while nullopt is kept for a failed call.
    request.setArguments({0, -1});
    const QDBusMessage reply = m_bus->call(request, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().toString();
}

bool DesktopDriver::click(const Node &node)
{
    return click(node.extents.center());
}

bool DesktopDriver::click(QPoint at)
{
    if (!m_display)
        return false;
    // The -1 selects the screen the pointer is on, and the position counts from the root window's
    // corner. The last argument of the XTest calls is a delay in milliseconds, so CurrentTime,
    // being 0, means at once.
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    // Without this the motion could stay in Xlib's buffer during the wait and reach the server
    // together with the press.
    XSync(m_display, False);
    QTest::qWait(60); // the application sees the pointer enter before the press, as with a real mouse
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    // The server holds the release back for 30 ms, so the button is down for a moment.
    XTestFakeButtonEvent(m_display, 1, False, 30);
    XSync(m_display, False);
    return true;
}

bool DesktopDriver::wheel(QPoint at, bool down)
{
    if (!m_display)
        return false;
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    // X has no wheel event in the core protocol: a step up is a click of button 4, a step down one
    // of button 5.
    const unsigned int button = down ? 5 : 4;
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
    return true;
}

bool DesktopDriver::key(unsigned long keysym, bool down)
{
    if (!m_display)
        return false;
    // A keycode names a physical key, not a symbol, so a symbol on the shifted level needs Shift
    // from the caller. The code is 0 when the current layout has no such key.
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    XSync(m_display, False);
    return true;
}

bool DesktopDriver::press(unsigned long keysym)
{
    return key(keysym, true);
}

bool DesktopDriver::release(unsigned long keysym)
{
    return key(keysym, false);
}

bool DesktopDriver::tap(unsigned long keysym, const QList<unsigned long> &modifiers)
{
    bool ok = true;
    // The call stands before "&& ok" so that an earlier failure doesn't skip it. Keys are released
    // even after a failed press, since a modifier left down would affect everything typed
    // afterwards.
    for (unsigned long modifier : modifiers)
        ok = press(modifier) && ok;
    ok = press(keysym) && ok;
    QTest::qWait(40);
    ok = release(keysym) && ok;
    // Released in reverse, as fingers would: Control, Shift, T ends with T, Shift, Control.
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        ok = release(*it) && ok;
    return ok;
}

// Stops at the first character without a key, when the characters before it have already been
// typed.
bool DesktopDriver::type(const QString &text)
{
    for (const QChar c : text) {
        const bool upper = c.isUpper();
        // Keysyms are looked up by name. Letters and digits are their own names, but the space is
        // called "space" and is handled apart. Capitals become the small letter with Shift, so
        // "aB" taps a, then Shift and b.
        const unsigned long keysym =
            c == u' ' ? XK_space : XStringToKeysym(QString(c.toLower()).toLatin1().constData());
        if (keysym == NoSymbol || !tap(keysym, upper ? QList<unsigned long>{XK_Shift_L} : QList<unsigned long>{}))
            return false;
    }
    return true;
}

QString DesktopDriver::screenshot(const QString &folder, const QString &name)
{
    if (!m_display)
        return {};
    const Window root = DefaultRootWindow(m_display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, root, &attributes);
    XImage *image =
        XGetImage(m_display, root, 0, 0, uint(attributes.width), uint(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    // XGetPixel hides the image's row padding and byte order. The value is used as 0xRRGGBB, with
    // the top byte set to opaque: 0x112233 becomes 0xff112233.
    for (int y = 0; y < attributes.height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < attributes.width; ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
    }
    XDestroyImage(image);
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name + u".png"_s;
    return picture.save(path) ? path : QString();
}

bool DesktopDriver::closeWindow(unsigned long window)
{
    if (!m_display || window == 0)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The request is a WM_PROTOCOLS message that carries the delete atom as its first value. The
    // application decides what to do with it, so true means sent, not closed.
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    const bool sent = XSendEvent(m_display, window, False, NoEventMask, &event) != 0;
    XSync(m_display, False);
    return sent;
}

unsigned long DesktopDriver::focusedWindow()
{
    if (!m_display)
        return 0;
    Window focus = 0;
    int revert = 0;
    // The result can also be None (0) or PointerRoot (1), which are not windows; processOfWindow
    // answers 0 for both.
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

// The focus often lies on an inner window without a process id, so the search climbs from parent
// to parent until one has it.
qint64 DesktopDriver::processOfWindow(unsigned long window)
{
    if (!m_display)
        return 0;
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    Window current = window;
    while (current > PointerRoot) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, current, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data)
                == Success
            && data) {
            // Xlib hands out 32-bit properties as an array of long, even where long has 64 bits,
            // so the data is read as unsigned long and not as a 32-bit type.
            const qint64 pid = count == 1 ? qint64(*reinterpret_cast<unsigned long *>(data)) : 0;
            XFree(data);
            if (pid > 0)
                return pid;
        }
        Window root = 0, parent = 0;
        Window *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, current, &root, &parent, &kids, &n))
            return 0;
        if (kids)
            XFree(kids);
        // The root window belongs to no application, so the climb ends at its direct child.
        if (parent == root)
            break;
        current = parent;
    }
    return 0;
}

// Looks two levels deep, at the root's children and at their children, and keeps the windows that
// carry the wanted process id.
QList<DesktopDriver::TopLevel> DesktopDriver::windowsOf(qint64 pid)
{
    QList<TopLevel> result;
    if (!m_display)
        return result;
    ::Window root = 0, parent = 0;
    ::Window *frames = nullptr;
    unsigned int frameCount = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &frames, &frameCount))
        return result;
    for (unsigned int i = 0; i < frameCount; ++i) {
        // The window manager reparents clients into frames; unmanaged windows are children of the root.
        QList<::Window> candidates{frames[i]};
        ::Window *kids = nullptr;
        unsigned int kidCount = 0;
        // root and parent are overwritten here; they only receive values that aren't needed.
        if (XQueryTree(m_display, frames[i], &root, &parent, &kids, &kidCount)) {
            for (unsigned int k = 0; k < kidCount; ++k)
                candidates << kids[k];
            if (kids)
                XFree(kids);
        }
        for (::Window window : candidates) {
            const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            // A window without the property still gives Success, but with null data, so both are
            // checked.
            if (XGetWindowProperty(m_display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                   &data)
                    != Success
                || !data)
                continue;
            const qint64 owner = count == 1 ? qint64(*reinterpret_cast<unsigned long *>(data)) : 0;
            XFree(data);
            XWindowAttributes attributes{};
            // IsViewable requires the ancestors to be mapped too, which leaves out a window whose
            // frame is hidden.
            if (owner != pid || !XGetWindowAttributes(m_display, window, &attributes)
                || attributes.map_state != IsViewable)
                continue;
            int x = 0, y = 0;
            ::Window child = 0;
            // The position in the attributes is relative to the parent, so the window's own corner
            // is translated to the root instead: a client at (4, 24) in a borderless frame at
            // (100, 50) gives (104, 74).
            XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
            char *name = nullptr;
            // The name is allocated by Xlib and stays null for a window without a title, which
            // becomes an empty string.
            XFetchName(m_display, window, &name);
            result.append({window, QRect(x, y, attributes.width, attributes.height),
                           name ? QString::fromLocal8Bit(name) : QString()});
            if (name)
                XFree(name);
        }
    }
    if (frames)
        XFree(frames);
    return result;
}
