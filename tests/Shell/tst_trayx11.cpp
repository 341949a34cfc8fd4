#include "FakeClock.h"
#include "FakeDictationState.h"
#include "ProcessGuard.h"
#include "QmlWarningGuard.h"
#include "Shell/Theme.h"
#include "Shell/TrayController.h"
#include "XProbe.h"
#include "XvfbTestMain.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QMenu>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

namespace {

void saveScreen(const QString &name)
{
    QDir().mkpath(QStringLiteral(ZANTOC_BINARY_DIR "/screenshots"));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QVERIFY(shot.save(QStringLiteral(ZANTOC_BINARY_DIR "/screenshots/") + name + u".png"_s));
}

} // namespace

/**
 * Where no StatusNotifierWatcher runs, the icon goes to the X11 system tray (here trayer, a standalone tray in a top
 * bar). How the app does with neither is tested by tst_windowreturn.
 */
class TestTrayX11 : public QObject
{
    Q_OBJECT
    ProcessGuard m_trayHost;
    XProbe m_x;
    std::unique_ptr<Theme> m_theme;

private Q_SLOTS:
    void initTestCase()
    {
        // The session bus runs, but nobody owns the watcher's name.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.kde.StatusNotifierWatcher"_s));
        m_theme = std::make_unique<Theme>(nullptr);
        m_theme->setAppearance(u"Light"_s);
        Theme::install(m_theme.get());
    }

    void cleanupTestCase() { Theme::install(nullptr); }

    void iconDocksInTheX11Tray()
    {
        QmlWarningGuard guard;
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable()); // the tray found below is trayer's
        QVERIFY(m_trayHost.start(u"trayer"_s,
                                 {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s,
                                  u"--height"_s, u"24"_s, u"--SetDockType"_s, u"true"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);

        QQmlEngine engine;
        FakeDictationState coordinator;
        FakeClock clock;
        QStringList calls;
        TrayController tray(&coordinator, &clock,
                            {[&](const QString &section) { calls << u"navigate:"_s + section; },
                             [&] { calls << u"updates"_s; }, [&] { calls << u"quit"_s; }});
        tray.install(&engine, u"Zantoc"_s);
        // Docked: the tray reports where the icon is, in the top bar at the right.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto docked = [&] {
            const QRect icon = tray.icon()->geometry();
            return icon.isValid() && icon.top() < 24 && icon.left() > screen.width() / 2;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(docked(), qPrintable(QDebug::toString(tray.icon()->geometry())), 20000);
        const QRect icon = tray.icon()->geometry();

        // A left click opens the panel under the icon, centred on it and kept on the screen.
        m_x.click(icon.center(), 1);
        QTRY_VERIFY(tray.panel() && tray.panel()->isExposed());
        QWindow *panel = tray.panel();
        QCOMPARE(
            panel->geometry(),
            TrayController::panelGeometry(icon, icon.center(), panel->size(), panel->screen()->availableGeometry()));
        QVERIFY(panel->y() >= icon.bottom());
        // Each command draws one of the app's own symbols, not a character of whatever font is installed.
        const QList<QQuickItem *> symbols = panel->findChildren<QQuickItem *>(u"trayButtonSymbol"_s);
        QCOMPARE(symbols.size(), 5);
        for (QQuickItem *symbol : symbols)
            QVERIFY2(symbol->property("valid").toBool(), qPrintable(symbol->property("name").toString()));
        QTest::qWait(150);
        saveScreen(u"tray-x11-panel-light"_s);
        m_theme->setAppearance(u"Dark"_s);
        QTest::qWait(150);
        saveScreen(u"tray-x11-panel-dark"_s);
        m_theme->setAppearance(u"Light"_s);
        m_x.click(icon.center(), 1);
        QTRY_VERIFY(!panel->isVisible());

        // A right click shows the menu with the same commands.
        m_x.click(icon.center(), 3);
        QTRY_VERIFY(tray.menu()->isVisible());
        QTest::qWait(100);
        saveScreen(u"tray-x11-menu"_s);
        QAction *updates = nullptr;
        for (QAction *action : tray.menu()->actions())
            if (action->text() == u"Check for Updates…"_s)
                updates = action;
        QVERIFY(updates);
        m_x.click(tray.menu()->mapToGlobal(tray.menu()->actionGeometry(updates).center()));
        QTRY_COMPARE(calls, QStringList{u"updates"_s});
        QTRY_VERIFY(!tray.menu()->isVisible());
        QVERIFY(guard.failOnWarning());
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            qputenv("QT_QUICK_BACKEND", "software");
            QApplication app(argc, argv);
            app.setQuitOnLastWindowClosed(false);
            TestTrayX11 test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_trayx11.moc"
