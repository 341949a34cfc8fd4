/*
 * Plays the panel's side of the system tray on the session bus, so a test can see and operate tray
 * icons. A service object on its own thread takes registrations and keeps the item list under a
 * mutex; its signals are queued to the fixture. The fixture queries items through call(), which
 * waits with the event loop running, and itemProperty(), menu() and the activation methods build
 * on it. They take an item as "service/path" and leave the reason for a failure in m_lastError.
 * start() must succeed before any of them can reach an item.
 */
#include "StatusNotifierWatcherFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString watcherName = u"org.kde.StatusNotifierWatcher"_s;
const QString watcherPath = u"/StatusNotifierWatcher"_s;
const QString itemInterface = u"org.kde.StatusNotifierItem"_s;
const QString menuInterface = u"com.canonical.dbusmenu"_s;
constexpr int callTimeoutMs = 10000;

/** "service/path" split in two; a bare service name means the item's usual path. */
std::pair<QString, QString> splitItem(const QString &item)
{
    // ":1.42/Tray/Icon" gives ":1.42" and "/Tray/Icon": the slash stays with the path, as a D-Bus
    // object path must begin with one.
    const qsizetype slash = item.indexOf(u'/');
    if (slash < 0)
        return {item, u"/StatusNotifierItem"_s};
    return {item.left(slash), item.mid(slash)};
}

/** A menu label as drawn: "_" marks the access key, "__" is a literal underscore. */
QString plainLabel(const QString &label)
{
    QString plain;
    // "_Quit" becomes "Quit" and "a__b" becomes "a_b". A pair is consumed as one step by the extra
    // ++i, so "___x" gives "_x"; a lone underscore at the end is dropped.
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == u'_') {
            if (i + 1 < label.size() && label.at(i + 1) == u'_')
                plain += u'_', ++i;
            continue;
        }
        plain += label.at(i);
    }
    return plain;
}

} // namespace

/**
 * The object the bus sees at /StatusNotifierWatcher: what a panel's watcher answers. It lives on a thread of its own,
 * because Qt reads the watcher's properties with blocking calls from the thread that makes the tray icon.
 */
class StatusNotifierWatcherService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // The service watcher is made a child of this object, so that moveToThread() takes it along
    // and its signal is handled on the service's thread.
    explicit StatusNotifierWatcherService(const QDBusConnection &connection)
        : m_owners(this)
    {
        m_owners.setConnection(connection);
        m_owners.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&m_owners, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &service) {
            QStringList gone;
            {
                const QMutexLocker lock(&m_mutex);
                // The slash ends the match at the full bus name: when ":1.4" goes, items of
                // ":1.42" must stay. The name is escaped because its dots would otherwise match
                // any character. One service may have several items, and all of them go.
                gone = m_items.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(service) + u"/"_s));
                for (const QString &item : std::as_const(gone))
                    m_items.removeAll(item);
            }
            // Emitted after the lock is released, since the mutex is not recursive and a directly
            // connected slot that calls registeredItems() would block forever.
            for (const QString &item : std::as_const(gone))
                Q_EMIT StatusNotifierItemUnregistered(item);
            m_owners.removeWatchedService(service);
        });
    }

    /** Any thread. */
    [[nodiscard]] QStringList registeredItems() const
    {
        // The list is changed on the service's thread while the fixture reads it from the test's,
        // so a copy is handed out under the lock.
        const QMutexLocker lock(&m_mutex);
        return m_items;
    }
    // Qt asks for this before it uses the tray protocol; false would mean that no panel is there
    // to show the icon.
    [[nodiscard]] bool hostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &serviceOrPath)
    {
        // An item names its own bus name, or only its object path (then the caller's bus name is meant).
        const QString sender = message().service();
        // From caller ":1.7", "/Tray/Icon" is stored as ":1.7/Tray/Icon", while the name
        // "org.example.App" becomes "org.example.App/StatusNotifierItem". Every stored entry thus
        // has the "service/path" form that splitItem() and the removal filter expect.
        const bool pathOnly = serviceOrPath.startsWith(u'/');
        const QString owner = pathOnly ? sender : serviceOrPath;
        const QString item = pathOnly ? sender + serviceOrPath : serviceOrPath + u"/StatusNotifierItem"_s;
        if (owner.isEmpty()) {
            sendErrorReply(QDBusError::InvalidArgs, u"no service"_s);
            return;
        }
        {
            const QMutexLocker lock(&m_mutex);
            // Registering the same item again is accepted silently: no second entry and no second
            // signal.
            if (m_items.contains(item))
                return;
            m_items.append(item);
        }
        // Watches the name the item was registered under, so that its entries are removed when the
        // owner leaves the bus without saying so.
        m_owners.addWatchedService(owner);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    QDBusServiceWatcher m_owners;
    mutable QMutex m_mutex;
    QStringList m_items;
};

StatusNotifierWatcherFixture::StatusNotifierWatcherFixture(QObject *parent)
    : QObject(parent)
{
}

StatusNotifierWatcherFixture::~StatusNotifierWatcherFixture()
{
    stop();
}

bool StatusNotifierWatcherFixture::start()
{
    if (m_service)
        return true;
    // Qt keeps connections by name, so each start gets a new one. A private connection also lets
    // the fixture be a bus client separate from the application's sessionBus().
    static int instances = 0;
    m_connectionName = u"zantoc-test-tray-host-%1"_s.arg(++instances);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!connection.isConnected()) {
        m_lastError = u"no session bus: "_s + connection.lastError().message();
        // Clearing the name marks the fixture as not started, which makes stop() return at once
        // and call() report an error.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
        return false;
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(u"tray host"_s);
    m_service = std::make_unique<StatusNotifierWatcherService>(connection);
    m_service->moveToThread(m_thread.get());
    // Queued: the fixture's signals reach the test's thread.
    connect(m_service.get(), &StatusNotifierWatcherService::StatusNotifierItemRegistered, this,
            &StatusNotifierWatcherFixture::itemRegistered, Qt::QueuedConnection);
    connect(m_service.get(), &StatusNotifierWatcherService::StatusNotifierItemUnregistered, this,
            &StatusNotifierWatcherFixture::itemUnregistered, Qt::QueuedConnection);
    // The thread must be running before the blocking call below, which would otherwise wait
    // forever for an event loop to serve it.
    m_thread->start();
    // Registered from its own thread, so that the bus's helpers for it live there too.
    bool registered = false;
    // Capturing local variables by reference works because this call returns only after the lambda
    // has finished.
    QMetaObject::invokeMethod(
        m_service.get(),
        [&registered, &connection, service = m_service.get()] {
            registered = connection.registerObject(watcherPath, service,
                                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                                       | QDBusConnection::ExportAllProperties);
        },
        Qt::BlockingQueuedConnection);
    // The object is exported before the well-known name is claimed, so whoever sees the name
    // appear finds an object that answers. The start fails if another watcher on this bus already
    // owns the name.
    if (!registered || !connection.registerService(watcherName)) {
        m_lastError = u"cannot own "_s + watcherName + u": "_s + connection.lastError().message();
        stop();
        return false;
    }
    // The host side of the panel, so that items see someone showing them.
    connection.registerService(u"org.kde.StatusNotifierHost-%1"_s.arg(getpid()));
    return true;
}

// Takes things down in the reverse of start(): names and object off the bus, then the service, its
// thread and last the connection. It also serves a start() that failed halfway, since it needs
// only the connection name and the thread to exist.
void StatusNotifierWatcherFixture::stop()
{
    if (m_connectionName.isEmpty())
        return;
    {
        // A second handle to the same named connection; the braces let it go before
        // disconnectFromBus() further down.
        QDBusConnection connection(m_connectionName);
        connection.unregisterService(watcherName);
        connection.unregisterObject(watcherPath);
    }
    if (m_service) {
        // Ended on its own thread, where its service watcher lives.
        StatusNotifierWatcherService *service = m_service.release();
        // The thread's event loop has to be alive to run this, so the deletion comes before
        // quit(). Blocking until it is done ensures the object is gone before the thread ends.
        QMetaObject::invokeMethod(
            service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
}

QStringList StatusNotifierWatcherFixture::items() const
{
    return m_service ? m_service->registeredItems() : QStringList();
}

// Processes events while waiting, because the tray icon may live in this thread and need them to
// register. An item that is already there is returned without waiting. With several, the one
// registered last is returned; on a timeout the result is empty.
QString StatusNotifierWatcherFixture::waitForItem(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (items().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (items().isEmpty()) {
        m_lastError = u"no item registered"_s;
        return {};
    }
    return items().constLast();
}

// The path is passed separately, as only the service half of item is used here: the menu usually
// lives at a different path from the item itself. An invalid result means failure, and allReplies
// is then left unchanged.
QVariant StatusNotifierWatcherFixture::call(const QString &item, const QString &path, const QString &interface,
                                            const QString &method, const QVariantList &arguments,
                                            QVariantList *allReplies)
{
    if (m_connectionName.isEmpty()) {
        m_lastError = u"not started"_s;
        return {};
    }
    const QString service = splitItem(item).first;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Asynchronous, with the event loop running: the item may be an object of this very thread.
    QDBusPendingCall pending = QDBusConnection(m_connectionName).asyncCall(message, callTimeoutMs);
    // One second longer than the call's own limit, 11000 ms against 10000, so that normally the
    // bus library's timeout error arrives first and is reported with its name.
    const QDeadlineTimer deadline(callTimeoutMs + 1000);
    while (!pending.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!pending.isFinished()) {
        m_lastError = method + u": no answer"_s;
        return {};
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_lastError = method + u": "_s + reply.errorName() + u" "_s + reply.errorMessage();
        return {};
    }
    // The return value carries only the first argument; a caller such as menu(), which needs the
    // second one of GetLayout, gets the full list here.
    if (allReplies)
        *allReplies = reply.arguments();
    // Method calls without a result answer true, so that success is told from failure.
    return reply.arguments().isEmpty() ? QVariant(true) : reply.arguments().constFirst();
}

QVariant StatusNotifierWatcherFixture::itemProperty(const QString &item, const QString &name)
{
    // Get() returns the value wrapped in a D-Bus variant, which is opened below. An object path is
    // turned into a plain string, so that menuPath() can use toString().
    const QVariant value =
        call(item, splitItem(item).second, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {itemInterface, name});
    if (!value.isValid())
        return {};
    QVariant inner = value.value<QDBusVariant>().variant();
    if (inner.canConvert<QDBusObjectPath>() && inner.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return inner.value<QDBusObjectPath>().path();
    return inner;
}

QString StatusNotifierWatcherFixture::toolTipTitle(const QString &item)
{
    // (icon name, icon pixmaps a(iiay), title, text)
    const QVariant value = itemProperty(item, u"ToolTip"_s);
    if (!value.canConvert<QDBusArgument>())
        return {};
    // The structure arrives still marshalled and can be read only from front to back, in exactly
    // the order of its signature. The icon name and each pixmap have to be read, though unused, to
    // get to the title.
    const QDBusArgument tip = value.value<QDBusArgument>();
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title;
}

// True means that the item answered without an error. Activate returns nothing, which call() turns
// into a valid true; the same holds for the two methods below.
bool StatusNotifierWatcherFixture::activate(const QString &item, QPoint at)
{
    return call(item, splitItem(item).second, itemInterface, u"Activate"_s, {at.x(), at.y()}).isValid();
}

bool StatusNotifierWatcherFixture::secondaryActivate(const QString &item, QPoint at)
{
    return call(item, splitItem(item).second, itemInterface, u"SecondaryActivate"_s, {at.x(), at.y()}).isValid();
}

bool StatusNotifierWatcherFixture::contextMenu(const QString &item, QPoint at)
{
    return call(item, splitItem(item).second, itemInterface, u"ContextMenu"_s, {at.x(), at.y()}).isValid();
}

QString StatusNotifierWatcherFixture::menuPath(const QString &item)
{
    const QString path = itemProperty(item, u"Menu"_s).toString();
    // The path "/" is how an item can say that it has no menu, so it is treated like an empty one.
    if (path.isEmpty() || path == u"/"_s) {
        // If the property could not be read, call() has already stored the reason, and that
        // message is kept. For "/" the call did succeed, so any older text is replaced.
        if (m_lastError.isEmpty() || !path.isEmpty())
            m_lastError = u"the item has no menu"_s;
        return {};
    }
    return path;
}

QList<StatusNotifierWatcherFixture::MenuEntry> StatusNotifierWatcherFixture::menu(const QString &item)
{
    // Cleared so that a message found afterwards stems from this query. An empty result can mean
    // failure as well as an empty menu.
    m_lastError.clear();
    const QString path = menuPath(item);
    if (path.isEmpty())
        return {};
    // A host tells the menu it is about to open it, then reads the top level with each entry's properties.
    call(item, path, menuInterface, u"AboutToShow"_s, {0});
    QVariantList replies;
    // Asks for the children of entry 0, the root, one level deep; the empty list of names requests
    // all properties. The reply is a revision number followed by the layout, hence the check for
    // two values.
    if (!call(item, path, menuInterface, u"GetLayout"_s, {0, 1, QStringList()}, &replies).isValid())
        return {};
    if (replies.size() < 2) {
        m_lastError = u"GetLayout: short answer"_s;
        return {};
    }
    QList<MenuEntry> entries;
    // A layout node is an ID, a property map and an array of children, each child being a node of
    // the same form inside a variant. The reads must follow that nesting step by step.
    const QDBusArgument root = replies.at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument node = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap properties;
        node.beginStructure();
        node >> entry.id >> properties;
        node.beginArray();
        // Has to be asked before the loop below reads the children away. They are skipped, not
        // listed, but must be consumed before endArray() can leave the array at its end.
        entry.submenu = !node.atEnd();
        while (!node.atEnd()) {
            QDBusVariant ignored;
            node >> ignored;
        }
        node.endArray();
        node.endStructure();
        entry.label = plainLabel(properties.value(u"label"_s).toString());
        // The menu protocol leaves out properties that have their default value, so a missing
        // "enabled" or "visible" counts as true.
        entry.enabled = properties.value(u"enabled"_s, true).toBool();
        entry.visible = properties.value(u"visible"_s, true).toBool();
        entry.separator = properties.value(u"type"_s).toString() == u"separator"_s;
        // With a depth of one, the children may not be sent at all, so the property that announces
        // a submenu counts too.
        entry.submenu = entry.submenu || properties.value(u"children-display"_s).toString() == u"submenu"_s;
        entries.append(entry);
    }
    root.endArray();
    root.endStructure();
    return entries;
}

// Lists what a user could read in the top level, in menu order. Disabled entries are included;
// hidden ones and separators are not.
QStringList StatusNotifierWatcherFixture::menuLabels(const QString &item)
{
    QStringList labels;
    for (const MenuEntry &entry : menu(item))
        if (entry.visible && !entry.separator)
            labels.append(entry.label);
    return labels;
}

// Reads the menu afresh, so the ID sent belongs to the current layout. The label is compared
// exactly with the text as drawn: an entry sent as "_Quit" is found with "Quit".
bool StatusNotifierWatcherFixture::triggerMenuEntry(const QString &item, const QString &label)
{
    const QList<MenuEntry> entries = menu(item);
    for (const MenuEntry &entry : entries) {
        if (entry.separator || !entry.visible || entry.label != label)
            continue;
        // The first visible entry with the label decides: if it is disabled, the search ends here
        // and no later entry of the same name is tried.
        if (!entry.enabled) {
            m_lastError = label + u" is disabled"_s;
            return false;
        }
        const QString path = menuPath(item);
        // The arguments are the entry's ID, the event's name, a data value wrapped in a variant
        // and a time stamp. The uint type matters, as the protocol's signature for the call is
        // "isvu". True says the event was delivered, not that the action has finished.
        return call(item, path, menuInterface, u"Event"_s,
                    {entry.id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)),
                     uint(QDateTime::currentSecsSinceEpoch())})
            .isValid();
    }
    // When menu() itself failed, its message explains more than a missing label would, so it is
    // kept.
    if (m_lastError.isEmpty())
        m_lastError = u"no menu entry "_s + label;
    return false;
}

#include "StatusNotifierWatcherFixture.moc"
