#include "Platform/AccessibilityTreeAtspi.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QUuid>

#include <atspi/atspi-constants.h>

using namespace Qt::StringLiterals;

namespace {
const QString kAccessible = u"org.a11y.atspi.Accessible"_s;
const QString kText = u"org.a11y.atspi.Text"_s;
const QString kDocument = u"org.a11y.atspi.Document"_s;
const QString kRegistry = u"org.a11y.atspi.Registry"_s;
const QString kRootPath = u"/org/a11y/atspi/accessible/root"_s;
// Bounds of the walk that looks for the focused object below the active window.
constexpr int kFocusWalkLimit = 400;

struct AtspiObject {
    QString service;
    QDBusObjectPath path;
};

const QDBusArgument &operator>>(const QDBusArgument &argument, AtspiObject &object)
{
    argument.beginStructure();
    argument >> object.service >> object.path;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const AtspiObject &object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}
}

Q_DECLARE_METATYPE(AtspiObject)

namespace {
std::optional<QList<AccessibleRef>> objectList(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(so)"_s)
        return std::nullopt;
    QList<AtspiObject> objects;
    argument >> objects;
    QList<AccessibleRef> refs;
    for (const AtspiObject &object : objects) {
        if (!object.service.isEmpty() && object.path.path() != u"/org/a11y/atspi/null"_s)
            refs.append({object.service, object.path.path()});
    }
    return refs;
}

bool hasState(quint64 states, AtspiStateType state)
{
    return states & (quint64(1) << int(state));
}
}

AccessibilityTreeAtspi::AccessibilityTreeAtspi()
    : m_connectionName(u"zantoc-a11y-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    qDBusRegisterMetaType<AtspiObject>();
    qDBusRegisterMetaType<QList<AtspiObject>>();
}

AccessibilityTreeAtspi::~AccessibilityTreeAtspi()
{
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AccessibilityTreeAtspi::ensureConnected(int timeoutMs)
{
    if (m_bus && m_bus->isConnected())
        return true;
    if (m_bus) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_bus.reset();
    }
    QDBusMessage request =
        QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(request, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QString address = reply.arguments().constFirst().toString();
    if (address.isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_bus = bus;
    return true;
}

std::optional<QDBusMessage> AccessibilityTreeAtspi::call(const AccessibleRef &of, const QString &interface,
                                                         const QString &method, const QVariantList &arguments,
                                                         int timeoutMs)
{
    if (!m_bus || timeoutMs <= 0)
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(of.service, of.path, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply = m_bus->call(message, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

std::optional<quint64> AccessibilityTreeAtspi::states(const AccessibleRef &of, int timeoutMs)
{
    const auto reply = call(of, kAccessible, u"GetState"_s, {}, timeoutMs);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const auto argument = reply->arguments().constFirst().value<QDBusArgument>();
    QList<uint> words;
    argument >> words;
    quint64 bits = 0;
    if (!words.isEmpty())
        bits |= words.at(0);
    if (words.size() > 1)
        bits |= quint64(words.at(1)) << 32;
    return bits;
}

std::optional<QString> AccessibilityTreeAtspi::property(const AccessibleRef &of, const QString &name, int timeoutMs)
{
    const auto reply = call(of, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {kAccessible, name}, timeoutMs);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply->arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> AccessibilityTreeAtspi::textOf(const AccessibleRef &of, bool selectionOnly, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    auto left = [&] { return timeoutMs - int(elapsed.elapsed()); };
    // Password fields are never read, whatever they would answer.
    const auto role = call(of, kAccessible, u"GetRole"_s, {}, left());
    if (!role || role->arguments().isEmpty() || role->arguments().constFirst().toUInt() == ATSPI_ROLE_PASSWORD_TEXT)
        return std::nullopt;
    if (const auto st = states(of, left()); !st || hasState(*st, ATSPI_STATE_INVALID))
        return std::nullopt;
    int start = 0, end = -1;
    if (selectionOnly) {
        const auto count = call(of, kText, u"GetNSelections"_s, {}, left());
        if (!count || count->arguments().isEmpty() || count->arguments().constFirst().toInt() < 1)
            return std::nullopt;
        const auto range = call(of, kText, u"GetSelection"_s, {0}, left());
        if (!range || range->arguments().size() < 2)
            return std::nullopt;
        start = range->arguments().at(0).toInt();
        end = range->arguments().at(1).toInt();
    }
    const auto text = call(of, kText, u"GetText"_s, {start, end}, left());
    if (!text || text->arguments().isEmpty() || text->arguments().constFirst().typeId() != QMetaType::QString)
        return std::nullopt;
    return text->arguments().constFirst().toString();
}

std::optional<qint64> AccessibilityTreeAtspi::processOf(const QString &service, int timeoutMs)
{
    if (!m_bus || timeoutMs <= 0)
        return std::nullopt;
    QDBusMessage request = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus"_s, u"GetConnectionUnixProcessID"_s);
    request.setArguments({service});
    const QDBusMessage reply = m_bus->call(request, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return qint64(reply.arguments().constFirst().toUInt());
}

std::optional<AccessibleRef> AccessibilityTreeAtspi::application(qint64 pid, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (pid <= 0 || !ensureConnected(timeoutMs))
        return std::nullopt;
    if (m_cachedPid == pid && processOf(m_cachedApplication.service, timeoutMs - int(elapsed.elapsed())) == pid)
        return m_cachedApplication;
    const auto apps = children({kRegistry, kRootPath}, timeoutMs - int(elapsed.elapsed()));
    if (!apps)
        return std::nullopt;
    for (const AccessibleRef &app : *apps) {
        const int left = timeoutMs - int(elapsed.elapsed());
        if (left <= 0)
            return std::nullopt;
        if (processOf(app.service, left) == pid) {
            m_cachedPid = pid;
            m_cachedApplication = app;
            return app;
        }
    }
    return std::nullopt;
}

std::optional<AccessibleRef> AccessibilityTreeAtspi::activeWindow(const AccessibleRef &application, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto windows = children(application, timeoutMs);
    if (!windows)
        return std::nullopt;
    for (const AccessibleRef &window : *windows) {
        const auto st = states(window, timeoutMs - int(elapsed.elapsed()));
        if (st && hasState(*st, ATSPI_STATE_ACTIVE))
            return window;
    }
    return std::nullopt;
}

std::optional<AccessibleRef> AccessibilityTreeAtspi::focusedDescendant(const AccessibleRef &window, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QList<AccessibleRef> stack{window};
    int visited = 0;
    while (!stack.isEmpty() && visited++ < kFocusWalkLimit) {
        const int left = timeoutMs - int(elapsed.elapsed());
        if (left <= 0)
            return std::nullopt;
        const AccessibleRef current = stack.takeLast();
        const auto st = states(current, left);
        if (!st)
            continue;
        if (hasState(*st, ATSPI_STATE_FOCUSED))
            return current;
        if (current != window && !hasState(*st, ATSPI_STATE_SHOWING))
            continue;
        const auto kids = children(current, timeoutMs - int(elapsed.elapsed()));
        if (!kids)
            continue;
        for (auto it = kids->crbegin(); it != kids->crend(); ++it)
            stack.append(*it);
    }
    return std::nullopt;
}

std::optional<AccessibleRef> AccessibilityTreeAtspi::element(const AccessibleRef &of, ElementAttribute attribute,
                                                             int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto window = activeWindow(of, timeoutMs);
    if (!window || attribute == ElementAttribute::FocusedWindow)
        return window;
    return focusedDescendant(*window, timeoutMs - int(elapsed.elapsed()));
}

std::optional<QString> AccessibilityTreeAtspi::string(const AccessibleRef &of, StringAttribute attribute, int timeoutMs)
{
    switch (attribute) {
    case StringAttribute::Title:
        return property(of, u"Name"_s, timeoutMs);
    case StringAttribute::Role: {
        const auto reply = call(of, kAccessible, u"GetRoleName"_s, {}, timeoutMs);
        if (!reply || reply->arguments().isEmpty() || reply->arguments().constFirst().typeId() != QMetaType::QString)
            return std::nullopt;
        return reply->arguments().constFirst().toString();
    }
    case StringAttribute::Label: {
        QElapsedTimer elapsed;
        elapsed.start();
        const auto name = property(of, u"Name"_s, timeoutMs);
        const auto description = property(of, u"Description"_s, timeoutMs - int(elapsed.elapsed()));
        if (!name && !description)
            return std::nullopt;
        return QStringList{name.value_or(QString()), description.value_or(QString())}.join(u'\n');
    }
    case StringAttribute::Document: {
        const auto reply = call(of, kDocument, u"GetAttributeValue"_s, {u"DocURL"_s}, timeoutMs);
        if (!reply || reply->arguments().isEmpty())
            return std::nullopt;
        const QString url = reply->arguments().constFirst().toString();
        if (url.isEmpty())
            return std::nullopt;
        return url;
    }
    case StringAttribute::SelectedText:
        return textOf(of, true, timeoutMs);
    case StringAttribute::Value:
        return textOf(of, false, timeoutMs);
    }
    return std::nullopt;
}

std::optional<QList<AccessibleRef>> AccessibilityTreeAtspi::children(const AccessibleRef &of, int timeoutMs)
{
    const auto reply = call(of, kAccessible, u"GetChildren"_s, {}, timeoutMs);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    return objectList(reply->arguments().constFirst());
}

std::unique_ptr<IAccessibilityTree> makeAccessibilityTree()
{
    return std::make_unique<AccessibilityTreeAtspi>();
}
