// The main window coming back, with the built app on a private X server under a window manager (openbox), used from
// the outside as a user does: closing the window never ends the app, with or without a tray; starting the app again
// brings the window back whether it was closed, minimised, under another window or left on another desktop;
// Ctrl+Q in the window and the desktop entry's Quit action end it. Screenshots under the build folder's screenshots/.

#include "DesktopDriver.h"
#include "ProcessGuard.h"
#include "ProcessRun.h"
#include "StatusNotifierWatcherFixture.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XProbe.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 30000;
}

class TestWindowReturn : public QObject
{
    Q_OBJECT
    ProcessGuard m_openbox;
    XProbe m_x;
    std::unique_ptr<DesktopDriver> m_desktop;
    std::unique_ptr<QProcess> m_app;
    unsigned long m_window = 0; // the app's main window as last seen (closing it destroys its X window)

    static QString screenshots() { return QStringLiteral(ZANTOC_BINARY_DIR "/screenshots"); }
    static QString folder() { return QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).path(); }

    void snap(const QString &name)
    {
        QVERIFY2(!m_desktop->screenshot(screenshots(), u"windowreturn-"_s + name).isEmpty(),
                 "the screen could not be saved");
    }

    /** The app's viewable main window (its client window inside the window manager's frame), or 0. */
    unsigned long mainWindow()
    {
        if (!m_app || m_app->state() != QProcess::Running)
            return 0;
        for (const DesktopDriver::TopLevel &window : m_desktop->windowsOf(m_app->processId())) {
            if (window.geometry.width() >= 700)
                return window.id;
        }
        return 0;
    }

    bool launch()
    {
        m_app = std::make_unique<QProcess>();
        m_app->setStandardOutputFile(folder() + u"/app-stdout.txt"_s, QIODevice::Append);
        m_app->setStandardErrorFile(folder() + u"/app-stderr.txt"_s, QIODevice::Append);
        m_app->start(QStringLiteral(ZANTOC_APP_BIN), {});
        if (!m_app->waitForStarted(kWaitMs))
            return false;
        // The window manager makes the new window the active one.
        return QTest::qWaitFor(
            [&] {
                m_window = mainWindow();
                return m_window && m_x.activeWindow() == m_window;
            },
            kWaitMs);
    }

    void stopApp()
    {
        if (!m_app || m_app->state() == QProcess::NotRunning)
            return;
        m_app->terminate(); // SIGTERM by its pid
        if (!m_app->waitForFinished(10000)) {
            m_app->kill();
            m_app->waitForFinished(5000);
        }
    }

    /** Starts the app a second time, as from the desktop's menu, with these arguments; its exit code. */
    static int startAgain(const QStringList &arguments = {})
    {
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        return runToEnd(second, QStringLiteral(ZANTOC_APP_BIN), arguments, kWaitMs) ? second.exitCode() : -1;
    }

    bool viewable(unsigned long window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_desktop->display(), window, &attributes) && attributes.map_state == IsViewable;
    }

    /** The window is where the user sees it: shown, on the current desktop, the active window, above the others. */
    bool inFront(unsigned long window)
    {
        if (!viewable(window) || m_x.activeWindow() != window)
            return false;
        const QList<unsigned long> stacking = m_x.property(m_x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        return !stacking.isEmpty() && stacking.last() == window;
    }

    /** What inFront() saw, for a failure message. */
    QByteArray frontState(unsigned long window)
    {
        const QList<unsigned long> stacking = m_x.property(m_x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        return QStringLiteral("window 0x%1: viewable %2, active window 0x%3, top of the stack 0x%4")
            .arg(QString::number(window, 16), viewable(window) ? u"yes"_s : u"no"_s,
                 QString::number(m_x.activeWindow(), 16),
                 stacking.isEmpty() ? u"-"_s : QString::number(stacking.last(), 16))
            .toUtf8();
    }

    void sendToRoot(unsigned long window, const char *type, QList<long> data)
    {
        Display *display = m_desktop->display();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, type, False);
        event.xclient.format = 32;
        for (int i = 0; i < data.size() && i < 5; ++i)
            event.xclient.data.l[i] = data.at(i);
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display);
    }

    long currentDesktop()
    {
        const QList<unsigned long> current = m_x.property(m_x.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
        return current.isEmpty() ? -1 : long(current.first());
    }

    long desktopOf(unsigned long window)
    {
        const QList<unsigned long> desktop = m_x.property(window, "_NET_WM_DESKTOP", XA_CARDINAL);
        return desktop.isEmpty() ? -1 : long(desktop.first());
    }

    /** The Exec line of the desktop entry's Quit action, as the registration script writes it, split into words. */
    static QStringList quitActionCommand()
    {
        QFile entry(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + u"/applications/zantoc.desktop"_s);
        if (!entry.open(QIODevice::ReadOnly))
            return {};
        bool inAction = false;
        for (const QByteArray &line : entry.readAll().split('\n')) {
            if (line.startsWith('['))
                inAction = line == "[Desktop Action quit]";
            else if (inAction && line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5)).split(u' ', Qt::SkipEmptyParts);
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A plain window manager session; the app on the X server.
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(m_x.isOpen());
        QVERIFY(m_openbox.start(u"openbox"_s, {u"--sm-disable"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_x.windowManagerRunning(), kWaitMs);
        m_desktop = std::make_unique<DesktopDriver>();
        QVERIFY(m_desktop->display());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            snap(u"failed-"_s + QString::fromLatin1(QTest::currentTestFunction()));
        stopApp();
    }

    void cleanupTestCase()
    {
        for (const QString &name : {u"app-stdout.txt"_s, u"app-stderr.txt"_s}) {
            QFile::remove(screenshots() + u"/windowreturn-"_s + name);
            QFile::copy(folder() + u'/' + name, screenshots() + u"/windowreturn-"_s + name);
        }
        m_desktop.reset();
    }

    // The close button hides the window; the app stays, its shortcut still working, and a second start shows the
    // window again.
    void closingNeverQuits_data()
    {
        QTest::addColumn<bool>("trayHost");
        QTest::newRow("without a tray host") << false;
        QTest::newRow("with a tray host") << true;
    }
    void closingNeverQuits()
    {
        QFETCH(bool, trayHost);
        std::unique_ptr<StatusNotifierWatcherFixture> tray;
        if (trayHost) {
            tray = std::make_unique<StatusNotifierWatcherFixture>();
            QVERIFY(tray->start());
        }
        QVERIFY(launch());
        if (tray) {
            QVERIFY2(!tray->waitForItem(kWaitMs).isEmpty(), qPrintable(tray->lastError()));
        } else {
            // Nowhere for an icon: nobody serves status-notifier items on the session bus, and no X11 tray runs.
            QVERIFY(
                !QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.kde.StatusNotifierWatcher"_s));
            Display *display = m_desktop->display();
            QCOMPARE(XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)), Window(None));
        }
        QVERIFY(m_desktop->closeWindow(m_window));
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(m_window), kWaitMs);
        QVERIFY2(!m_app->waitForFinished(3000), "closing the window ended the app");
        snap(trayHost ? u"closed-with-tray"_s : u"closed-without-tray"_s);

        QCOMPARE(startAgain(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(inFront(mainWindow()), frontState(mainWindow()), kWaitMs);
        snap(trayHost ? u"reopened-with-tray"_s : u"reopened-without-tray"_s);
    }

    // A second start always brings the window to the user: out of the minimised state, from under another
    // application's window, and from another desktop to the one the user is on (the user stays there).
    void startingAgainBringsTheWindowForward()
    {
        QVERIFY(launch());
        const long home = currentDesktop();
        QVERIFY(home >= 0);

        // The minimise button, pressed again should the window come back (shortly after its start the app may still
        // activate it): minimised for a second on end.
        QVERIFY(QTest::qWaitFor(
            [&] {
                XIconifyWindow(m_desktop->display(), m_window, DefaultScreen(m_desktop->display()));
                XFlush(m_desktop->display());
                return QTest::qWaitFor([&] { return !viewable(m_window); }, 1000)
                    && !QTest::qWaitFor([&] { return viewable(m_window); }, 1000);
            },
            kWaitMs));
        snap(u"minimised"_s);
        QCOMPARE(startAgain(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(inFront(m_window), frontState(m_window), kWaitMs);
        snap(u"restored"_s);

        TestTargetWindow other;
        QVERIFY(other.start({u"--title=Notes"_s}));
        QTRY_VERIFY2_WITH_TIMEOUT(inFront(other.windowId()), frontState(other.windowId()), kWaitMs);
        snap(u"buried"_s);
        QCOMPARE(startAgain(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(inFront(m_window), frontState(m_window), kWaitMs);
        snap(u"raised"_s);

        const long away = home == 0 ? 1 : 0;
        sendToRoot(m_x.root(), "_NET_CURRENT_DESKTOP", {away, CurrentTime});
        QTRY_COMPARE_WITH_TIMEOUT(currentDesktop(), away, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(m_window), kWaitMs);
        snap(u"other-desktop"_s);
        QCOMPARE(startAgain(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(inFront(m_window), frontState(m_window), kWaitMs);
        QCOMPARE(desktopOf(m_window), away);
        QCOMPARE(currentDesktop(), away);
        snap(u"brought-to-this-desktop"_s);
        sendToRoot(m_x.root(), "_NET_CURRENT_DESKTOP", {home, CurrentTime});
        QTRY_COMPARE_WITH_TIMEOUT(currentDesktop(), home, kWaitMs);
    }

    void ctrlQInTheWindowQuits()
    {
        QVERIFY(launch());
        QVERIFY(m_desktop->tap(XK_q, {XK_Control_L}));
        QVERIFY2(m_app->waitForFinished(kWaitMs), "Ctrl+Q did not end the app");
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    }

    // The desktop entry as the registration script writes it: its Quit action ends the running app, and does
    // nothing at all when the app is not running.
    void desktopEntryQuitActionQuits()
    {
        QProcess registration;
        QVERIFY(runToEnd(
            registration, u"bash"_s,
            {QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/register-url-handler.sh"), QStringLiteral(ZANTOC_APP_BIN)},
            kWaitMs));
        QCOMPARE(registration.exitCode(), 0);
        const QStringList command = quitActionCommand();
        QCOMPARE(command, (QStringList{QFileInfo(QStringLiteral(ZANTOC_APP_BIN)).canonicalFilePath(), u"--quit"_s}));

        QVERIFY(launch());
        QProcess action;
        QVERIFY(runToEnd(action, command.first(), command.mid(1), kWaitMs));
        QCOMPARE(action.exitCode(), 0);
        QVERIFY2(m_app->waitForFinished(kWaitMs), "the Quit action did not end the app");
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);

        // With nothing running it starts nothing: it ends at once, where a started app would stay.
        QProcess idle;
        QVERIFY(runToEnd(idle, command.first(), command.mid(1), kWaitMs));
        QCOMPARE(idle.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            QCoreApplication app(argc, argv);
            TestWindowReturn test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_windowreturn.moc"
