#pragma once

#include "QmlWarningGuard.h"
#include "SessionBusFixture.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include <QApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class FakeColorSchemeSource;
class Theme;

/**
 * @brief Loads a QML type or file of module Zantoc into a real window on the test's X server, with the software
 * Qt Quick backend, collecting every QML warning; switches the theme between light and dark and saves screenshots
 * to ZANTOC_BINARY_DIR "/screenshots/<name>.png".
 *
 * Run the test with ZANTOC_QUICK_TEST_MAIN(TestClass): it isolates the test's files (TestEnv), starts Xvfb and a
 * private session bus, and selects the xcb platform and the software backend before the application object exists.
 *
 * An item type is placed in a window of the given size and follows its size; a Window type is shown as it is.
 * When no Theme is installed, the helper installs one of its own (light) for as long as it lives.
 *
 *     QuickTestWindow view;
 *     QVERIFY(view.loadType(u"PageHeader"_s, {{u"title"_s, u"History"_s}}));
 *     view.setDark(true);
 *     QVERIFY(view.saveScreenshot(u"pageheader-dark"_s));
 *     QVERIFY(view.failOnWarning());
 */
class QuickTestWindow
{
public:
    explicit QuickTestWindow(QSize size = QSize(1200, 800));
    ~QuickTestWindow();
    QuickTestWindow(const QuickTestWindow &) = delete;
    QuickTestWindow &operator=(const QuickTestWindow &) = delete;

    /** Creates `typeName` of module Zantoc with these initial properties and shows it; false (with a test failure
     * message on stderr) when it could not be created. */
    bool loadType(const QString &typeName, const QVariantMap &initialProperties = {});
    /** Same for a QML file, for example QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s). */
    bool loadUrl(const QUrl &url, const QVariantMap &initialProperties = {});
    /** Same for QML text (which imports what it needs), for a view placed among other items. */
    bool loadQml(const QString &qml);

    [[nodiscard]] QQmlEngine *engine() { return &m_engine; }
    [[nodiscard]] QQuickWindow *window() const { return m_window; }
    [[nodiscard]] QObject *rootObject() const { return m_root; }
    /** The loaded item (null when the type is a Window). */
    [[nodiscard]] QQuickItem *rootItem() const { return qobject_cast<QQuickItem *>(m_root.data()); }

    /** The first object under the root (or any window/popup of the engine) with that objectName. */
    [[nodiscard]] QObject *find(const QString &objectName) const;
    [[nodiscard]] QQuickItem *findItem(const QString &objectName) const
    {
        return qobject_cast<QQuickItem *>(find(objectName));
    }
    /**
     * The object with that id in the QML file (or inline component) that made `inside`: the way to an animation,
     * which has no QObject parent to be found through.
     */
    [[nodiscard]] static QObject *byId(QObject *inside, const QString &id);

    /** Types Latin-1 text into the window's focused item, one key click per character. */
    void typeText(const QString &text);
    /** Every visible item of the window (popups included) that satisfies test, in tree order. */
    [[nodiscard]] QList<QQuickItem *> visibleItemsWhere(const std::function<bool(QQuickItem *)> &test) const;
    /** The colour the window shows at a point of item (a fresh grab of the window). */
    [[nodiscard]] QColor colorAt(QQuickItem *item, QPointF point) const;
    /** How far apart two colours are: the largest difference of one channel (0-255). */
    [[nodiscard]] static int colorDistance(const QColor &a, const QColor &b);

    /** The theme in use switches to dark or light; waits for the window to redraw. */
    void setDark(bool dark);
    /** The desktop asks for reduced motion, or no longer does (only for the helper's own theme). */
    void setReducedMotion(bool reduced);
    /** Waits until the window has drawn a frame after now (or a short time out). */
    bool waitForFrame();
    /** The same for another window (a panel, a popup window). */
    static bool waitForFrame(QQuickWindow *window);
    /**
     * Waits until no finite animation of the window runs (a Behavior's colour, opacity or size transition, a
     * spring), then for a frame: what a screenshot shows has settled. False after timeoutMs.
     */
    bool waitForAnimations(int timeoutMs = 5000) { return waitForAnimations(m_window, timeoutMs); }
    /**
     * The same for another window (a panel, a popup window), counting only the animations of that QML type
     * (its C++ class name, for example "QQuickColorAnimation" when something else on it moves all the time).
     */
    static bool waitForAnimations(QQuickWindow *window, int timeoutMs = 5000,
                                  const char *kind = "QQuickAbstractAnimation");
    /** A left click on the centre of `item` through the window, as the user would. */
    void click(QQuickItem *item);
    /** A left click at a point of `item`. */
    void clickAt(QQuickItem *item, QPointF point);

    /** Grabs the window and saves it as ZANTOC_BINARY_DIR "/screenshots/<name>.png". */
    bool saveScreenshot(const QString &name);
    /** Grabs `window` (another window of the test, a popup window, a panel) the same way. */
    static bool saveWindowScreenshot(QQuickWindow *window, const QString &name);
    /** The folder screenshots are saved in. */
    [[nodiscard]] static QString screenshotFolder();

    /** Fails the running test when a QML warning was printed since the last check. */
    bool failOnWarning() { return m_guard.failOnWarning(); }
    [[nodiscard]] QStringList warnings() const { return m_guard.warnings(); }

private:
    bool show(QObject *object);

    QmlWarningGuard m_guard;
    std::unique_ptr<FakeColorSchemeSource> m_desktop;
    std::unique_ptr<Theme> m_ownTheme;
    QQmlEngine m_engine;
    QSize m_size;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_root;
};

/**
 * @brief What a Qt Quick test's main() sets up before the application object: the test's own files, an X server,
 * a private session bus, the xcb platform and the software Qt Quick backend.
 */
class QuickTestEnvironment
{
public:
    QuickTestEnvironment();
    [[nodiscard]] bool start();
    [[nodiscard]] XvfbFixture &xvfb() { return m_xvfb; }
    [[nodiscard]] SessionBusFixture &bus() { return m_bus; }
    [[nodiscard]] TestEnv &files() { return m_env; }

private:
    TestEnv m_env;
    XvfbFixture m_xvfb;
    SessionBusFixture m_bus;
};

#define ZANTOC_QUICK_TEST_MAIN(TestClass)                                                                              \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QuickTestEnvironment environment;                                                                              \
        if (!environment.start())                                                                                      \
            return 1;                                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
