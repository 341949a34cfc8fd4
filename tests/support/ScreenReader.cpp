#include "ScreenReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
constexpr int kStartMs = 20000;

// What a user presses or chooses: each needs a name and an action a screen reader can run.
const QSet<QString> kPressableRoles{u"push button"_s, u"toggle button"_s, u"check box"_s, u"radio button"_s,
                                    u"page tab"_s,    u"combo box"_s,     u"menu item"_s, u"link"_s,
                                    u"switch"_s,      u"list item"_s};
// What a user types into: named, its content read through the text interface.
const QSet<QString> kEditableRoles{u"text"_s, u"entry"_s, u"password text"_s, u"editbar"_s};
const QSet<QString> kOtherControlRoles{u"slider"_s, u"spin button"_s};

bool isA(const QObject *object, const char *className)
{
    return object->inherits(className);
}

// QObject::isSignalConnected is protected; its member pointer, formed through a derived class, may be called on any
// object. It counts QML handlers ("on<Signal>:") as well as C++ connections.
struct SignalReceivers : QObject {
    static bool connected(const QObject *object, const char *signature)
    {
        const int index = object->metaObject()->indexOfSignal(signature);
        if (index < 0)
            return false;
        const auto isConnected = &SignalReceivers::isSignalConnected;
        return (object->*isConnected)(object->metaObject()->method(index));
    }
};

// The Accessible attached objects of an item. A control can have two: the one its C++ side creates when
// accessibility turns on and the one its QML uses.
QList<QObject *> accessibleOf(const QQuickItem *item)
{
    QList<QObject *> found;
    for (QObject *child : item->children()) {
        if (isA(child, "QQuickAccessibleAttached"))
            found << child;
    }
    return found;
}

bool ignoredForAccessibility(const QQuickItem *item)
{
    const QList<QObject *> accessible = accessibleOf(item);
    return std::any_of(accessible.cbegin(), accessible.cend(),
                       [](const QObject *attached) { return attached->property("ignored").toBool(); });
}

QString plainText(const QQuickItem *item)
{
    QString text = item->property("text").toString();
    if (isA(item, "QQuickText")) {
        const int format = item->property("textFormat").toInt();
        constexpr int kRich = 1, kAuto = 2, kMarkdown = 3, kStyled = 4;
        if (format == kMarkdown) {
            QTextDocument document;
            document.setMarkdown(text);
            text = document.toPlainText();
        } else if (format == kRich || format == kStyled || (format == kAuto && Qt::mightBeRichText(text))) {
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        }
    }
    text.replace(QChar::LineSeparator, u' ').replace(QChar::Nbsp, u' ');
    return text.simplified();
}

QString describe(const QQuickItem *item)
{
    QString name = item->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(item->metaObject()->className());
    for (const QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->objectName().isEmpty())
            return name + u" in "_s + parent->objectName();
    }
    return name;
}

QRect screenRect(QQuickWindow *window, const QRectF &sceneRect)
{
    return QRect(window->mapToGlobal(sceneRect.topLeft().toPoint()), sceneRect.size().toSize());
}

// Calls visit(item, visible part in scene coordinates) for every item shown: visible, not transparent, and not
// entirely outside the views (clipping items) around it.
void walkShown(QQuickItem *item, QRectF clip, qreal opacity,
               const std::function<void(QQuickItem *, const QRectF &)> &visit)
{
    if (!item->isVisible())
        return;
    opacity *= item->opacity();
    if (opacity < 0.01)
        return;
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (item->clip())
        clip = clip.intersected(scene);
    const QRectF shown = scene.intersected(clip);
    if (shown.width() >= 2 && shown.height() >= 2)
        visit(item, shown);
    for (QQuickItem *child : item->childItems())
        walkShown(child, clip, opacity, visit);
}

// A name as a report quotes it: long ones cut.
QString quoted(const QString &text)
{
    constexpr qsizetype kLongest = 80;
    return u'"' + (text.size() > kLongest ? text.left(kLongest) + u'…' : text) + u'"';
}

QString roleAndName(const DesktopDriver::Node &node)
{
    return node.role + u": "_s + quoted(node.name)
        + (node.description.isEmpty() ? QString() : u" ("_s + quoted(node.description) + u')');
}

} // namespace

QStringList ScreenReader::Reading::problems() const
{
    QStringList all;
    if (!error.isEmpty())
        all << error;
    for (const QString &text : unread)
        all << u"no object reads "_s + text;
    for (const QString &control : unnamed)
        all << u"no name: "_s + control;
    for (const QString &control : unpressable)
        all << u"cannot be pressed: "_s + control;
    for (const QString &control : missing)
        all << u"not in the tree: "_s + control;
    return all;
}

QString ScreenReader::Reading::report() const
{
    QStringList lines = problems();
    lines << u"--- the tree as a screen reader reads it:"_s;
    for (const DesktopDriver::Node &node : nodes)
        lines << roleAndName(node);
    return lines.join(u'\n');
}

const DesktopDriver::Node *ScreenReader::Reading::find(const QString &name, const QString &role) const
{
    for (const DesktopDriver::Node &node : nodes) {
        if (node.name == name && (role.isEmpty() || node.role == role))
            return &node;
    }
    return nullptr;
}

ScreenReader::ScreenReader() = default;

ScreenReader::~ScreenReader()
{
    m_launcher.stop();
}

void ScreenReader::prepareProcess()
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

bool ScreenReader::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_error = u"no session bus"_s;
        return false;
    }
    if (!m_launcher.start(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--launch-immediately"_s})) {
        m_error = u"at-spi-bus-launcher did not start"_s;
        return false;
    }
    if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(u"org.a11y.Bus"_s).value(); },
                         kStartMs)) {
        m_error = u"the accessibility bus did not appear"_s;
        return false;
    }
    if (!DesktopDriver::enableAccessibility()) {
        m_error = u"accessibility could not be turned on"_s;
        return false;
    }
    return true;
}

QList<ScreenReader::ShownText> ScreenReader::shownTexts(QQuickWindow *window)
{
    QList<ShownText> texts;
    const QRectF all(QPointF(0, 0), window->size());
    walkShown(window->contentItem(), all, 1.0, [&](QQuickItem *item, const QRectF &shown) {
        // Labels and texts, and the content of fields.
        if (!isA(item, "QQuickText") && !isA(item, "QQuickTextInput") && !isA(item, "QQuickTextEdit"))
            return;
        // A text marked as decoration (Accessible.ignored) is left out on purpose.
        if (ignoredForAccessibility(item))
            return;
        if (isA(item, "QQuickTextInput") && item->property("echoMode").toInt() != 0)
            return; // a password's dots
        const QString text = plainText(item);
        if (!text.isEmpty())
            texts.append({text, screenRect(window, shown),
                          screenRect(window, item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))),
                          describe(item)});
    });
    return texts;
}

QList<QQuickItem *> ScreenReader::controls(QQuickWindow *window)
{
    QList<QQuickItem *> found;
    const QRectF all(QPointF(0, 0), window->size());
    walkShown(window->contentItem(), all, 1.0, [&](QQuickItem *item, const QRectF &) {
        if ((isA(item, "QQuickAbstractButton") || isA(item, "QQuickComboBox") || isA(item, "QQuickTextField")
             || isA(item, "QQuickTextArea"))
            && !ignoredForAccessibility(item))
            found.append(item);
    });
    return found;
}

bool ScreenReader::answersPress(QQuickItem *control)
{
    const QList<QObject *> accessible = accessibleOf(control);
    return std::any_of(accessible.cbegin(), accessible.cend(), [](const QObject *attached) {
        return SignalReceivers::connected(attached, "pressAction()")
            || SignalReceivers::connected(attached, "toggleAction()");
    });
}

ScreenReader::Reading ScreenReader::read(QQuickWindow *window, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    Reading reading;
    do {
        reading = readOnce(window);
        if (reading.problems().isEmpty())
            break;
        QTest::qWait(250);
    } while (elapsed.elapsed() < timeoutMs);
    return reading;
}

bool ScreenReader::doAction(const DesktopDriver::Node &node, const QString &action)
{
    bool done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] { done = DesktopDriver(false).doAction(node, action); }));
    thread->start();
    // This thread answers the call meanwhile.
    while (!thread->isFinished())
        QTest::qWait(10);
    return done;
}

ScreenReader::Reading ScreenReader::readOnce(QQuickWindow *window)
{
    Reading reading;
    reading.texts = shownTexts(window);
    const QList<QQuickItem *> controlItems = controls(window);

    // The tree is read from another thread, as another process would: this one answers the requests meanwhile.
    QList<DesktopDriver::Node> nodes;
    QHash<QString, QStringList> actions;
    QHash<QString, QString> contents;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        DesktopDriver driver(false);
        nodes = driver.showingNodes(QCoreApplication::applicationPid());
        for (const DesktopDriver::Node &node : std::as_const(nodes)) {
            if (kPressableRoles.contains(node.role))
                actions.insert(node.path, driver.actions(node));
            if (kEditableRoles.contains(node.role))
                contents.insert(node.path, driver.text(node).value_or(QString()).simplified());
        }
    }));
    thread->start();
    while (!thread->isFinished())
        QTest::qWait(10);

    // The window's own objects: below the top-level object that stands for it.
    const QRect geometry(window->position(), window->size());
    const DesktopDriver::Node *top = nullptr;
    int bestDistance = std::numeric_limits<int>::max();
    for (const DesktopDriver::Node &node : std::as_const(nodes)) {
        if (node.window != node.path)
            continue;
        const int distance = std::abs(node.extents.x() - geometry.x()) + std::abs(node.extents.y() - geometry.y())
            + std::abs(node.extents.width() - geometry.width()) + std::abs(node.extents.height() - geometry.height());
        if (distance < bestDistance) {
            bestDistance = distance;
            top = &node;
        }
    }
    if (!top) {
        reading.error = u"the window is not in the accessibility tree"_s;
        return reading;
    }
    const QString topPath = top->path;
    for (const DesktopDriver::Node &node : std::as_const(nodes)) {
        if (node.window == topPath)
            reading.nodes.append(node);
    }

    const auto sameRect = [](const QRect &a, const QRect &b) {
        return std::abs(a.x() - b.x()) <= 2 && std::abs(a.y() - b.y()) <= 2 && std::abs(a.width() - b.width()) <= 2
            && std::abs(a.height() - b.height()) <= 2;
    };
    // The text item's own object: around the same centre and of about its size (a turned item's box differs).
    const auto isOwnObject = [](const QRect &object, const QRect &item) {
        return (object.center() - item.center()).manhattanLength() <= 4
            && object.width() <= item.width() * 3 / 2 + 4 && object.height() <= item.height() * 3 / 2 + 4;
    };
    // Every shown text is read by an object at its place: one around it that reads it (alone or with more), or the
    // text's own object when that names it in words (a symbol's meaning rather than its glyph).
    for (const ShownText &shown : std::as_const(reading.texts)) {
        const QPoint centre = shown.screenRect.center();
        const bool read = std::any_of(reading.nodes.cbegin(), reading.nodes.cend(), [&](const auto &node) {
            if (node.path == topPath || !node.extents.adjusted(-2, -2, 2, 2).contains(centre))
                return false;
            // A label drawn in capitals is read in its own case.
            return node.name.simplified().contains(shown.text, Qt::CaseInsensitive)
                || node.description.simplified().contains(shown.text, Qt::CaseInsensitive)
                || contents.value(node.path).contains(shown.text)
                || (isOwnObject(node.extents, shown.itemRect) && !node.name.trimmed().isEmpty());
        });
        if (!read)
            reading.unread << quoted(shown.text) + u" ("_s + shown.item + u')';
    }

    // Every control has a name, and those pressed offer an action.
    for (const DesktopDriver::Node &node : std::as_const(reading.nodes)) {
        const bool pressable = kPressableRoles.contains(node.role);
        if (!pressable && !kEditableRoles.contains(node.role) && !kOtherControlRoles.contains(node.role))
            continue;
        const QString where = node.role + u" at "_s + QString::number(node.extents.x()) + u','
            + QString::number(node.extents.y()) + u' ' + quoted(node.name);
        if (node.name.trimmed().isEmpty())
            reading.unnamed << where;
        const QStringList offered = actions.value(node.path);
        if (pressable && !offered.contains(u"Press"_s) && !offered.contains(u"Toggle"_s))
            reading.unpressable << where + u" offers "_s + offered.join(u", "_s);
    }
    // Every control of the scene is in the tree, and its QML runs the press a screen reader sends.
    for (QQuickItem *control : controlItems) {
        const QRect rect = screenRect(window, control->mapRectToScene(
                                                  QRectF(0, 0, control->width(), control->height())));
        const bool inTree = std::any_of(reading.nodes.cbegin(), reading.nodes.cend(), [&](const auto &node) {
            return (kPressableRoles.contains(node.role) || kEditableRoles.contains(node.role)
                    || kOtherControlRoles.contains(node.role))
                && sameRect(node.extents, rect);
        });
        if (!inTree)
            reading.missing << describe(control);
        const bool field = isA(control, "QQuickTextField") || isA(control, "QQuickTextArea");
        if (!field && !answersPress(control))
            reading.unpressable << describe(control) + u" (no Accessible.onPressAction)"_s;
    }
    return reading;
}
