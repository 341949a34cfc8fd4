/*
 * Puts QML into a real window, drives it with mouse and keyboard events and reads back the pixels
 * it draws. The three loaders differ in where the QML comes from; each passes the created object
 * to show(), which sets the root and window the other methods work on. Changes to the theme and
 * clicks end by waiting for a frame, so a following grab sees their result. QuickTestEnvironment
 * has to be started before the application object is constructed.
 */
#include "QuickTestWindow.h"

#include "FakeColorSchemeSource.h"
#include "Shell/Theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSet>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// References the statically linked module's plugin, so the linker keeps it and "import Zantoc" can
// find its types.
Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

QuickTestEnvironment::QuickTestEnvironment() = default;

bool QuickTestEnvironment::start()
{
    if (!m_xvfb.start()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return false;
    }
    // Without a bus of its own the platform would autolaunch one tied to the display, which outlives the test.
    if (!m_bus.start()) {
        std::fprintf(stderr, "dbus-daemon could not be started\n");
        return false;
    }
    // Qt picks the platform plugin while the application object is constructed, so setting this
    // later would have no effect.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    return true;
}

QuickTestWindow::QuickTestWindow(QSize size)
    : m_size(size)
{
    // A theme that is already installed is left as it is, and m_desktop then stays null, which
    // setReducedMotion() checks.
    if (!Theme::shared()) {
        m_desktop = std::make_unique<FakeColorSchemeSource>();
        m_ownTheme = std::make_unique<Theme>(m_desktop.get());
        m_ownTheme->setAppearance(u"Light"_s);
        Theme::install(m_ownTheme.get());
    }
    m_engine.addImportPath(u"qrc:/qt/qml"_s);
}

QuickTestWindow::~QuickTestWindow()
{
    // The root goes first, while its window and the engine still exist: setParentItem() gave the
    // window no ownership of it. The engine, a member, is destroyed only after this body.
    if (m_ownWindow)
        m_ownWindow->hide();
    delete m_root;
    m_ownWindow.reset();
    // Uninstalled before the member is destroyed, so Theme::shared() doesn't dangle; a theme
    // installed by someone else in the meantime stays.
    if (m_ownTheme && Theme::shared() == m_ownTheme.get())
        Theme::install(nullptr);
}

bool QuickTestWindow::loadType(const QString &typeName, const QVariantMap &initialProperties)
{
    QQmlComponent component(&m_engine);
    // For "PageHeader" the text is "import Zantoc", a line break and "PageHeader {}". The made-up
    // URL gives errors a file name, and its "qrc:/" lets the warning guard recognise messages that
    // quote it.
    component.setData(u"import Zantoc\n"_s.toUtf8() + typeName.toUtf8() + " {}\n",
                      QUrl(u"qrc:/QuickTestWindow/"_s + typeName + u".qml"_s));
    QObject *object = component.createWithInitialProperties(initialProperties, m_engine.rootContext());
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    return show(object);
}

bool QuickTestWindow::loadQml(const QString &qml)
{
    QQmlComponent component(&m_engine);
    component.setData(qml.toUtf8(), QUrl(u"qrc:/QuickTestWindow/Scene.qml"_s));
    QObject *object = component.create(m_engine.rootContext());
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    return show(object);
}

bool QuickTestWindow::loadUrl(const QUrl &url, const QVariantMap &initialProperties)
{
    // The URL must load synchronously, as a resource or local file does: a component that is still
    // loading creates no object.
    QQmlComponent component(&m_engine, url);
    QObject *object = component.createWithInitialProperties(initialProperties, m_engine.rootContext());
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    return show(object);
}

bool QuickTestWindow::show(QObject *object)
{
    // Stored before the type is checked, so the destructor also deletes an object that is rejected
    // below.
    m_root = object;
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        m_window = window;
    } else if (auto *item = qobject_cast<QQuickItem *>(object)) {
        m_ownWindow = std::make_unique<QQuickWindow>();
        m_ownWindow->resize(m_size);
        m_ownWindow->setTitle(u"Zantoc test"_s);
        item->setParentItem(m_ownWindow->contentItem());
        item->setSize(m_size);
        // The item is the context object, so both connections end when the destructor deletes it
        // ahead of the window.
        QObject::connect(m_ownWindow.get(), &QWindow::widthChanged, item, [item](int w) { item->setWidth(w); });
        QObject::connect(m_ownWindow.get(), &QWindow::heightChanged, item, [item](int h) { item->setHeight(h); });
        m_window = m_ownWindow.get();
    } else {
        std::fprintf(stderr, "the loaded object is neither an item nor a window\n");
        return false;
    }
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window))
        return false;
    return waitForFrame();
}

QObject *QuickTestWindow::byId(QObject *inside, const QString &id)
{
    QQmlContext *context = inside ? qmlContext(inside) : nullptr;
    return context ? context->objectForName(id) : nullptr;
}

QObject *QuickTestWindow::find(const QString &objectName) const
{
    if (!m_root)
        return nullptr;
    if (m_root->objectName() == objectName)
        return m_root;
    if (QObject *found = m_root->findChild<QObject *>(objectName))
        return found;
    // Items parented to another item than their QObject parent (Loader content, popups) are found through the
    // window's item tree.
    if (m_window) {
        if (QObject *found = m_window->contentItem()->findChild<QObject *>(objectName))
            return found;
        const auto items = m_window->contentItem()->childItems();
        QList<QQuickItem *> queue(items.begin(), items.end());
        // Breadth-first, so a match near the content item wins over a deeper one.
        while (!queue.isEmpty()) {
            QQuickItem *item = queue.takeFirst();
            if (item->objectName() == objectName)
                return item;
            const auto children = item->childItems();
            queue.append(children);
        }
    }
    return nullptr;
}

void QuickTestWindow::typeText(const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(m_window, c.toLatin1());
}

QList<QQuickItem *> QuickTestWindow::visibleItemsWhere(const std::function<bool(QQuickItem *)> &test) const
{
    QList<QQuickItem *> found;
    if (!m_window)
        return found;
    // A hidden child is skipped with its whole subtree. A parent is tested before its children,
    // and the content item itself is not tested.
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (!child->isVisible())
                continue;
            if (test(child))
                found.append(child);
            walk(child);
        }
    };
    walk(m_window->contentItem());
    return found;
}

int QuickTestWindow::colorDistance(const QColor &a, const QColor &b)
{
    // Alpha is ignored. For (10, 20, 30) and (13, 15, 30) the differences are 3, 5 and 0, so the
    // distance is 5.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor QuickTestWindow::colorAt(QQuickItem *item, QPointF point) const
{
    if (!item || !m_window)
        return {};
    const QImage image = m_window->grabWindow();
    // Scene coordinates are logical while the grab is in device pixels: at ratio 2, scene point
    // (110, 55) is pixel (220, 110). A point outside the image gives an invalid colour.
    const QPointF at = item->mapToScene(point) * image.devicePixelRatio();
    return image.pixelColor(at.toPoint());
}

void QuickTestWindow::setDark(bool dark)
{
    if (Theme *theme = Theme::shared())
        theme->setAppearance(dark ? u"Dark"_s : u"Light"_s);
    waitForFrame();
}

void QuickTestWindow::setReducedMotion(bool reduced)
{
    if (m_desktop)
        m_desktop->setReducedMotion(reduced);
    waitForFrame();
}

bool QuickTestWindow::waitForFrame()
{
    const bool ok = waitForFrame(m_window);
    QCoreApplication::processEvents();
    return ok;
}

bool QuickTestWindow::waitForFrame(QQuickWindow *window)
{
    if (!window)
        return false;
    bool swapped = false;
    // Connected before the update is requested, so the frame can't be missed. The lambda refers to
    // a local variable, hence the disconnect before returning.
    const auto connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; }, Qt::DirectConnection);
    // A scene in which nothing changes draws no frames, so one has to be asked for.
    window->update();
    const bool ok = QTest::qWaitFor([&] { return swapped; }, 2000);
    QObject::disconnect(connection);
    return ok;
}

void QuickTestWindow::click(QQuickItem *item)
{
    if (!item)
        return;
    clickAt(item, QPointF(item->width() / 2, item->height() / 2));
}

void QuickTestWindow::clickAt(QQuickItem *item, QPointF point)
{
    if (!item || !item->window())
        return;
    // The item's own window is used rather than m_window, so an item in another window can be
    // clicked. The event goes through that window, and an item lying on top may receive it
    // instead.
    const QPoint at = item->mapToScene(point).toPoint();
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, at);
    waitForFrame();
}

bool QuickTestWindow::waitForAnimations(QQuickWindow *window, int timeoutMs, const char *kind)
{
    if (!window)
        return false;
    // Every running QML animation with an end (endless ones, such as a busy indicator's, never settle).
    const auto running = [window, kind] {
        // Items are reached through their visual parent as well: a Loader's or a view's item has another QObject one.
        QList<QObject *> pending{window->contentItem()};
        // The same object can be reached as a QObject child and as a visual child; this set keeps
        // it from being walked twice.
        QSet<QObject *> seen;
        while (!pending.isEmpty()) {
            QObject *object = pending.takeLast();
            if (seen.contains(object))
                continue;
            seen.insert(object);
            // An endless animation has loops of -1 and is passed over, while a single run has 1
            // and counts. inherits() also accepts subclasses, so the default kind covers all QML
            // animation types.
            if (object->inherits(kind) && object->property("running").toBool() && object->property("loops").toInt() > 0)
                return true;
            pending.append(object->children());
            if (auto *item = qobject_cast<QQuickItem *>(object)) {
                for (QQuickItem *child : item->childItems())
                    pending.append(child);
            }
        }
        return false;
    };
    // The last values may be set but not yet drawn when the animations stop, hence one more frame.
    return QTest::qWaitFor([&] { return !running(); }, timeoutMs) && waitForFrame(window);
}

QString QuickTestWindow::screenshotFolder()
{
    return QStringLiteral(ZANTOC_BINARY_DIR "/screenshots/");
}

bool QuickTestWindow::saveWindowScreenshot(QQuickWindow *window, const QString &name)
{
    // A slash is refused so that the picture lands directly in the screenshot folder.
    if (!window || name.isEmpty() || name.contains(u'/'))
        return false;
    QDir().mkpath(screenshotFolder());
    const QImage image = window->grabWindow();
    return !image.isNull() && image.save(screenshotFolder() + name + u".png"_s);
}

bool QuickTestWindow::saveScreenshot(const QString &name)
{
    waitForFrame();
    return saveWindowScreenshot(m_window, name);
}
