#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/X11ExtensionLock.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr char kRaceArgument[] = "--first-checks-at-once";

/**
 * A fresh process, as at the app's start: permission checks on worker threads while the main thread sets up the
 * keyboard watch (XInput 2) and the key injector (XTest) on a display of its own, as those do, all at one moment.
 * Exit code 0: every check answered "trusted" and the heap held.
 */
int checksAtOnce()
{
    XInitThreads(); // as Qt's X11 support does when the application object is made
    AccessibilityPermissionProbeX11 probe;
    constexpr int workers = 3;
    std::latch start(workers + 1);
    std::atomic<int> untrusted = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (!probe.isTrusted()) {
                ++untrusted;
                std::fprintf(stderr, "%s\n", qPrintable(probe.unavailableReason()));
            }
        });
    }
    start.arrive_and_wait();
    bool xi = false;
    bool xtest = false;
    {
        const std::lock_guard extensions(X11ExtensionLock::mutex());
        Display *display = XOpenDisplay(nullptr);
        if (display) {
            int major = 2, minor = 0, event = 0, error = 0;
            xi = XIQueryVersion(display, &major, &minor) == Success;
            xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
            XCloseDisplay(display);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    return xi && xtest && untrusted == 0 ? 0 : 2;
}

} // namespace

class TestAccessibilityProbeX11 : public QObject
{
    Q_OBJECT
    // Held open as a desktop session would: an X server resets when its last client leaves, and refuses
    // connections meanwhile.
    Display *m_session = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        m_session = XOpenDisplay(nullptr);
        QVERIFY(m_session);
    }

    void cleanupTestCase()
    {
        if (m_session)
            XCloseDisplay(m_session);
    }

    void trustedOnAnXServerWithBothExtensions()
    {
        AccessibilityPermissionProbeX11 probe;
        QVERIFY(probe.isTrusted());
        QCOMPARE(probe.unavailableReason(), QString());
    }

    void untrustedWithoutADisplay()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":9999");
        AccessibilityPermissionProbeX11 probe;
        const bool trusted = probe.isTrusted();
        qputenv("DISPLAY", display);
        QVERIFY(!trusted);
        QVERIFY(probe.unavailableReason().contains(u"No X11 display"_s));
    }

    // Checks on several threads at once, beside the main thread's own use of the extensions; the first uses in a
    // process are the most fragile, so each round is a new process.
    void firstChecksOfAProcessOnSeveralThreads()
    {
        for (int round = 0; round < 30; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kRaceArgument)});
            QVERIFY(child.waitForFinished(20000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(u"round %1 crashed"_s.arg(round)));
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kRaceArgument) == 0)
        return checksAtOnce();
    return runOnXvfb(argc, argv, [&](TestEnv &) {
        QCoreApplication app(argc, argv);
        TestAccessibilityProbeX11 test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_accessibilityprobex11.moc"
