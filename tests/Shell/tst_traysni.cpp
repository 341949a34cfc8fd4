/*
 * Drives the tray icon from the desktop's side: a fixture plays the StatusNotifierWatcher, reads
 * the item's properties, clicks it and triggers its menu entries. The tests share one watcher,
 * controller, clock and item, all made in initTestCase. Requests travel over the session bus, so
 * their effects are awaited, while the navigation delay runs on the fake clock and has to be
 * advanced by hand. The executable has two roles: normally it runs the tests on Xvfb, and with
 * --tray-only it is a bare tray application that the quit test starts as a second process.
 */
#include "FakeClock.h"
#include "FakeDictationState.h"
#include "ProcessGuard.h"
#include "QmlWarningGuard.h"
#include "QuickTestWindow.h"
#include "Shell/AppDelegate.h"
#include "Shell/Theme.h"
#include "Shell/TrayController.h"
#include "StatusNotifierWatcherFixture.h"
#include "XProbe.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin needs this reference, or the linker may drop it and the panel's
// QML module would not be found.
Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

namespace {

// In menu order; compared with both this process's menu and the second process's.
const QStringList fiveCommands{u"Open Zantoc"_s, u"History"_s, u"Settings"_s, u"Check for Updates…"_s,
                               u"Quit Zantoc"_s};

/** A second process with nothing but the tray icon, left to the default quit path; ends when its event loop does. */
int runTrayOnly(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Closing a window can't end the event loop now, so the exit of this process shows that the
    // Quit command worked.
    app.setQuitOnLastWindowClosed(false);
    FakeDictationState coordinator;
    FakeClock clock;
    TrayController tray(&coordinator, &clock, {});
    // Only the menu of this process is used, never its panel, so it gets no QML engine.
    tray.install(nullptr, u"Zantoc"_s);
    return app.exec();
}

} // namespace

/** The tray icon as a desktop panel with a StatusNotifierWatcher sees it: registered, clicked, its menu used. */
class TestTraySni : public QObject
{
    Q_OBJECT
    StatusNotifierWatcherFixture m_watcher;
    // Theme::install is given the raw pointer; ownership stays here.
    std::unique_ptr<Theme> m_theme;
    // A child of the test object, so it is deleted after the members and outlives the tray that
    // uses it.
    QQmlEngine *m_engine = nullptr;
    FakeDictationState m_coordinator;
    FakeClock m_clock;
    // Hook calls in order. The list is shared by the tests, so a test that compares it clears it
    // first.
    QStringList m_calls;
    std::unique_ptr<TrayController> m_tray;
    // The name under which the watcher knows the icon; the later tests address the icon by it.
    QString m_item;

private Q_SLOTS:
    void initTestCase()
    {
        // Qt looks for the watcher once, when the first tray icon is made: it must be there before.
        QVERIFY2(m_watcher.start(), qPrintable(m_watcher.lastError()));
        m_theme = std::make_unique<Theme>(nullptr);
        m_theme->setAppearance(u"Light"_s);
        Theme::install(m_theme.get());
        m_engine = new QQmlEngine(this);
        m_tray = std::make_unique<TrayController>(
            &m_coordinator, &m_clock,
            TrayController::Hooks{[this](const QString &section) { m_calls << u"navigate:"_s + section; },
                                  [this] { m_calls << u"updates"_s; }, [this] { m_calls << u"quit"_s; }});
        // The title differs from the application name on purpose of the check below: only then can
        // the tool tip and the item's Title be told apart.
        m_tray->install(m_engine, u"Zantoc (Beta)"_s);
        m_item = m_watcher.waitForItem();
        QVERIFY2(!m_item.isEmpty(), qPrintable(m_watcher.lastError()));
    }

    void cleanupTestCase()
    {
        // The tray goes first, so no panel is alive when the shared theme is taken away.
        m_tray.reset();
        Theme::install(nullptr);
    }

    void iconRegistersAsAnItem()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        // The whole list is compared, so a stray second registration fails as well.
        QCOMPARE(m_watcher.items(), QStringList{m_item});
        // Hosts list the item under the application's name; hovering shows the build's title.
        QCOMPARE(m_watcher.itemProperty(m_item, u"Title"_s).toString(), QCoreApplication::applicationName());
        QCOMPARE(m_watcher.toolTipTitle(m_item), u"Zantoc (Beta)"_s);
        QCOMPARE(m_watcher.itemProperty(m_item, u"Status"_s).toString(), u"Active"_s);
        QCOMPARE(m_watcher.itemProperty(m_item, u"Category"_s).toString(), u"ApplicationStatus"_s);
    }

    void menuHoldsTheFiveCommandsAndEachWorks()
    {
        QCOMPARE(m_watcher.menuLabels(m_item), fiveCommands);

        QWindow mainWindow;
        mainWindow.resize(400, 300);
        AppDelegate delegate;
        delegate.setMainWindow(&mainWindow);
        // "Open Zantoc" reaches the window through the shared delegate. It is cleared at the end
        // of the test, because both the delegate and the window are locals.
        AppDelegate::setShared(&delegate);
        QVERIFY2(m_watcher.triggerMenuEntry(m_item, u"Open Zantoc"_s), qPrintable(m_watcher.lastError()));
        QTRY_VERIFY(mainWindow.isVisible());

        m_calls.clear();
        QVERIFY(m_watcher.triggerMenuEntry(m_item, u"History"_s));
        // The delay starts when the request has arrived over the bus. Advancing the clock before
        // that would pass over nothing and leave the navigation pending.
        QTRY_VERIFY(m_clock.pendingCount() > 0);
        m_clock.advance(TrayController::navigationDelayMs);
        QCOMPARE(m_calls, QStringList{u"navigate:history"_s});
        QVERIFY(m_watcher.triggerMenuEntry(m_item, u"Settings"_s));
        QTRY_VERIFY(m_clock.pendingCount() > 0);
        m_clock.advance(TrayController::navigationDelayMs);
        QVERIFY(m_watcher.triggerMenuEntry(m_item, u"Check for Updates…"_s));
        QVERIFY(m_watcher.triggerMenuEntry(m_item, u"Quit Zantoc"_s));
        QTRY_COMPARE(m_calls, (QStringList{u"navigate:history"_s, u"navigate:settings"_s, u"updates"_s, u"quit"_s}));
        AppDelegate::setShared(nullptr);

        // An unknown label has to be refused; otherwise the successful triggers above would prove
        // little.
        QVERIFY(!m_watcher.triggerMenuEntry(m_item, u"Preferences"_s));
    }

    void activateOpensThePanelAtThePointer()
    {
        QmlWarningGuard guard;
        // A host without the icon's geometry (this one reports none): the panel opens at the pointer.
        const QPoint pointer(900, 20);
        // The real pointer is moved to the same point that activate passes, so both sources of the
        // position agree.
        XProbe().movePointer(pointer);
        m_coordinator.setState(u"recording"_s);
        QVERIFY(m_watcher.activate(m_item, pointer));
        QTRY_VERIFY(m_tray->panel() && m_tray->panel()->isExposed());
        auto *panel = qobject_cast<QQuickWindow *>(m_tray->panel());
        QVERIFY(panel);
        const QRect available = panel->screen()->availableGeometry();
        QCOMPARE(panel->geometry(), TrayController::panelGeometry({}, pointer, panel->size(), available));
        // Spelled out as well, so the test does not rest on panelGeometry alone: the panel is
        // centred on x = 900 and its top is at y = 20.
        QCOMPARE(panel->x(), pointer.x() - TrayController::panelWidth / 2);
        QCOMPARE(panel->y(), pointer.y());

        const auto *status = panel->findChild<QQuickItem *>(u"statusText"_s);
        QVERIFY(status);
        QCOMPARE(status->property("text").toString(), u"Recording…"_s);
        QVERIFY(panel->findChild<QQuickItem *>(u"recordingHalo"_s)->isVisible());
        // Gives the panel time to draw before its picture is taken.
        QTest::qWait(100);
        QVERIFY(QuickTestWindow::saveWindowScreenshot(panel, u"tray-panel-recording-light"_s));
        // The panel stays open while theme and state change, so its QML has to follow them without
        // being reopened.
        m_theme->setAppearance(u"Dark"_s);
        QTest::qWait(100);
        QVERIFY(QuickTestWindow::saveWindowScreenshot(panel, u"tray-panel-recording-dark"_s));
        m_coordinator.setState(u"committing"_s);
        QTRY_COMPARE(status->property("text").toString(), u"Processing…"_s);
        QTest::qWait(100);
        QVERIFY(QuickTestWindow::saveWindowScreenshot(panel, u"tray-panel-processing-dark"_s));
        m_theme->setAppearance(u"Light"_s);
        m_coordinator.setState(u"idle"_s);
        QTRY_COMPARE(status->property("text").toString(), u"Ready"_s);
        QTest::qWait(100);
        QVERIFY(QuickTestWindow::saveWindowScreenshot(panel, u"tray-panel-ready-light"_s));

        // A second click closes it; a right click leaves the menu to the host and opens nothing.
        QVERIFY(m_watcher.activate(m_item, pointer));
        // The panel pointer is used again below, which relies on closing to hide the window and
        // not delete it.
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(m_watcher.contextMenu(m_item, pointer));
        QVERIFY(m_watcher.secondaryActivate(m_item, pointer));
        // There is no signal for something that must not happen, so a fixed wait gives a wrongly
        // opened panel time to appear.
        QTest::qWait(200);
        QVERIFY(!panel->isVisible());
        QVERIFY(guard.failOnWarning());
    }

    void quitFromTheMenuEndsTheApp()
    {
        // This process's own icon is still registered, so the second process shows up as one more
        // item at the end of the list.
        const QStringList before = m_watcher.items();
        ProcessGuard other;
        QVERIFY(other.start(QCoreApplication::applicationFilePath(), {u"--tray-only"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_watcher.items().size() == before.size() + 1, 20000);
        const QString item = m_watcher.items().constLast();
        QCOMPARE(m_watcher.menuLabels(item), fiveCommands);
        // Set up before the trigger, so the item's removal can't be missed.
        QSignalSpy gone(&m_watcher, &StatusNotifierWatcherFixture::itemUnregistered);
        QVERIFY2(m_watcher.triggerMenuEntry(item, u"Quit Zantoc"_s), qPrintable(m_watcher.lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(!other.isRunning(), 10000);
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(gone.first().first().toString(), item);
        QCOMPARE(m_watcher.items(), before);
    }
};

int main(int argc, char **argv)
{
    // Checked before runOnXvfb, so the second process uses the display and bus it inherits from
    // the test and does not set up its own.
    if (argc > 1 && qstrcmp(argv[1], "--tray-only") == 0)
        return runTrayOnly(argc, argv);
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            // Has to be set before the first Qt Quick window is made; rendering then needs no GPU.
            qputenv("QT_QUICK_BACKEND", "software");
            QApplication app(argc, argv);
            // The tests show and hide windows; hiding the last one must not ask the application to
            // quit.
            app.setQuitOnLastWindowClosed(false);
            TestTraySni test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_traysni.moc"
