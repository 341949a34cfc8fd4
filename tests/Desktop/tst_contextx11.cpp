// Context capture against real windows on a private X server, with and without a window manager, over a private
// accessibility bus.
#include "Desktop/ContextProbes.h"
#include "Platform/AccessibilityTreeAtspi.h"
#include "Platform/ActiveWindowX11.h"
#include "Platform/Clock.h"

#include "ProcessGuard.h"
#include "SessionBusFixture.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTest>

#include <X11/Xlib.h>

#include <signal.h>

using namespace Qt::StringLiterals;

// The buses, the display connection and the probes are set up once and shared, while the tests
// open their own target windows. Since a window from an earlier test may have been in front, a
// test that opens one waits with frontmostIs() before it probes.
class TestContextX11 : public QObject
{
    Q_OBJECT

    SessionBusFixture bus;
    // The accessibility bus launcher. It registers on the session bus, so it starts after that bus
    // and is stopped before it.
    ProcessGuard atspi;
    // The test's own connection to the server, apart from the one under test, used to look for a
    // window manager and to move the input focus.
    Display *display = nullptr;
    SystemClock clock;
    std::unique_ptr<ActiveWindowX11> windows;
    std::unique_ptr<AccessibilityTreeAtspi> tree;
    // Points to the window source, the tree and the clock above. Being declared after them, it is
    // also destroyed before them.
    std::unique_ptr<ContextProbes> probes;

    // Window managers that follow the EWMH convention set this property on the root window. One
    // item is asked for, so the count is 1 if the property has a value and 0 if it does not exist.
    bool windowManagerRunning()
    {
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        // Xlib allocates the returned data, and the caller has to free it. The pointer stays null
        // if there is no property.
        if (data)
            XFree(data);
        return count == 1;
    }

    // Polls until the window the test expects is frontmost (a window manager maps and focuses asynchronously).
    bool frontmostIs(qint64 pid)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 10000) {
            const auto app = probes->frontmostAppInfo();
            if (app && app->processIdentifier == pid)
                return true;
            // Waits in the event loop instead of sleeping, so pending Qt events are still handled
            // between two polls.
            QTest::qWait(50);
        }
        return false;
    }

    // Asks again for up to 10 seconds and returns nothing if no selection turns up by then, so
    // callers compare the result instead of waiting themselves.
    std::optional<QString> selectedText()
    {
        // The window's tree reaches the bus shortly after it is shown.
        std::optional<QString> text;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!text && elapsed.elapsed() < 10000) {
            // Each attempt gets its own budget. One taken before the loop would be spent after a
            // second, and the later attempts could no longer read anything.
            text = probes->focusedSelectedText(probes->contextDeadline(1.0));
            if (!text)
                QTest::qWait(100);
        }
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(bus.start());
        QVERIFY(atspi.start(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--launch-immediately"_s}));
        // A started launcher has not necessarily claimed its bus name yet. The tree is created
        // only once the name is there.
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.a11y.Bus"_s).value(), 20000);
        // A null name means the display in the DISPLAY variable, the same variable
        // noDisplayGivesNothing() replaces for a while.
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        windows = std::make_unique<ActiveWindowX11>();
        tree = std::make_unique<AccessibilityTreeAtspi>();
        probes = std::make_unique<ContextProbes>(windows.get(), tree.get(), &clock);
    }

    void cleanupTestCase()
    {
        // The probes go first because they point to the tree and the window source. The processes
        // behind them are stopped last.
        probes.reset();
        tree.reset();
        windows.reset();
        // Stays null if initTestCase() gave up before opening it, and XCloseDisplay() must not be
        // called with null.
        if (display)
            XCloseDisplay(display);
        atspi.stop();
        bus.stop();
    }

    // Qt Test runs the slots in the order of their declaration, so this one comes before the test
    // that starts openbox. Moved behind it, the first check could find the property openbox set.
    void plainWindowWithoutWindowManager()
    {
        QVERIFY(!windowManagerRunning());
        TestTargetWindow target;
        QVERIFY(target.start({u"--line-edit"_s, u"--select=picked words ✓"_s, u"--title=Zantoc — Kontext ✓"_s}));
        QVERIFY(frontmostIs(target.pid()));
        const auto app = probes->frontmostAppInfo();
        // The target window runs from the same executable as this test, so its process name is the
        // test's own file name.
        QCOMPARE(app->name, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(!app->bundleIdentifier.isEmpty());
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional(u"Zantoc — Kontext ✓"_s));
        QCOMPARE(selectedText(), std::optional(u"picked words ✓"_s));
        QCOMPARE(probes->frontmostBrowserURL(probes->contextDeadline(1.0)),
                 (WebInfo{std::nullopt, std::nullopt, u"Zantoc — Kontext ✓"_s}));

        // The reads the browser searches rest on, against the same window.
        using Element = IAccessibilityTree::ElementAttribute;
        using Text = IAccessibilityTree::StringAttribute;
        const auto appElement = tree->application(target.pid(), 300);
        QVERIFY(appElement);
        const auto window = tree->element(*appElement, Element::FocusedWindow, 300);
        QVERIFY(window);
        QCOMPARE(tree->string(*window, Text::Title, 300), std::optional(u"Zantoc — Kontext ✓"_s));
        // A plain top-level QWidget reports the role "filler".
        QVERIFY(!tree->string(*window, Text::Role, 300).value_or(QString()).isEmpty());
        const auto children = tree->children(*window, 300);
        QVERIFY(children && !children->isEmpty());
        const auto field = tree->element(*appElement, Element::FocusedElement, 300);
        QVERIFY(field);
        QCOMPARE(tree->string(*field, Text::Value, 300), std::optional(u"picked words ✓"_s));
        QVERIFY(tree->string(*field, Text::Label, 300).value_or(QString()).contains(u"Field"_s));
        // A line edit has no document address, and that has to come back as nothing instead of an
        // empty string.
        QVERIFY(!tree->string(*field, Text::Document, 300));
    }

    void passwordFieldIsNeverRead()
    {
        TestTargetWindow target;
        QVERIFY(target.start({u"--password"_s, u"--select=hunter2"_s}));
        QVERIFY(frontmostIs(target.pid()));
        // Give the tree time to appear on the bus, so "nothing" is the password rule and not a slow start.
        TestTargetWindow reference;
        QVERIFY(reference.start({u"--line-edit"_s, u"--select=visible"_s}));
        QCOMPARE(selectedText(), std::optional(u"visible"_s));
        reference.stop();
        // Without a window manager, nobody is bound to hand the focus back once the reference
        // window closes. If the first wait runs out, the test sets the focus itself; XSync() makes
        // sure the server has handled the request before the second wait begins.
        QVERIFY(frontmostIs(target.pid())
                || (XSetInputFocus(display, target.windowId(), RevertToParent, CurrentTime), XSync(display, False),
                    frontmostIs(target.pid())));
        QCOMPARE(probes->focusedSelectedText(probes->contextDeadline(1.0)), std::optional<QString>());
    }

    void stalledApplicationCannotHoldTheCapture()
    {
        TestTargetWindow target;
        QVERIFY(target.start({u"--line-edit"_s, u"--select=frozen"_s}));
        QVERIFY(frontmostIs(target.pid()));
        // Proves that the selection can be read before the process is stopped, so the failed read
        // further down is due to the stop.
        QCOMPARE(selectedText(), std::optional(u"frozen"_s));
        ::kill(pid_t(target.pid()), SIGSTOP);
        QElapsedTimer elapsed;
        elapsed.start();
        const AXBudget budget = probes->contextDeadline(1.0);
        // This answer comes from the X server, not from the stopped process, so it has to work
        // even now.
        QVERIFY(probes->frontmostAppInfo());
        QVERIFY(!probes->focusedSelectedText(budget));
        Q_UNUSED(probes->focusedWindowTitle(budget));
        Q_UNUSED(probes->frontmostBrowserURL(budget));
        // Taken before the process continues, so only the capture is measured, and checked after
        // it, so a missed limit does not leave the target stopped.
        const qint64 spent = elapsed.elapsed();
        ::kill(pid_t(target.pid()), SIGCONT);
        // One budget plus at most one read that started just before the deadline, with slack for a loaded machine.
        QVERIFY2(spent < 1000 + ContextProbes::kReadTimeoutMs + 2000, qPrintable(QString::number(spent)));
    }

    void windowManagerAliveAndDead()
    {
        ProcessGuard openbox;
        QVERIFY(openbox.start(u"openbox"_s, {u"--sm-disable"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);

        TestTargetWindow first;
        QVERIFY(first.start({u"--line-edit"_s, u"--title=first"_s}));
        TestTargetWindow second;
        QVERIFY(second.start({u"--line-edit"_s, u"--title=second"_s}));
        QVERIFY(frontmostIs(second.pid()));
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional(u"second"_s));

        // A killed window manager leaves _NET_ACTIVE_WINDOW behind; it must not outvote the real input focus.
        ::kill(openbox.pid(), SIGKILL);
        // Watches the process and not windowManagerRunning(): properties on the root window
        // outlive the client that set them.
        QTRY_VERIFY_WITH_TIMEOUT(!openbox.isRunning(), 10000);
        // With the window manager gone, the focus has to be moved by hand. It goes to the first
        // window, while the leftover property may still name the second.
        XSetInputFocus(display, Window(first.windowId()), RevertToParent, CurrentTime);
        XSync(display, False);
        QVERIFY(frontmostIs(first.pid()));
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional(u"first"_s));
    }

    void noDisplayGivesNothing()
    {
        // The changed variable covers both the construction and the probe calls, so it does not
        // matter at which point the connection is attempted. The display opened in initTestCase()
        // is not affected.
        const QByteArray previous = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4093");
        ActiveWindowX11 unreachable;
        ContextProbes offline(&unreachable, tree.get(), &clock);
        QVERIFY(!offline.frontmostAppInfo());
        QVERIFY(!offline.frontmostBrowserURL(offline.contextDeadline(1.0)));
        qputenv("DISPLAY", previous);
    }
};

// The application and the test object live inside the callback, so they are gone before
// runOnXvfb() goes on. The result of the test run is passed out as its return value.
int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &) {
        QCoreApplication app(argc, argv);
        TestContextX11 test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_contextx11.moc"
