#pragma once

#include "SessionBusFixture.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbFixture.h"

#include <QtGlobal>

#include <functional>

/** What a test needs besides the X server. */
struct XvfbTestOptions
{
    /** A private session bus: a window of the test joins the accessibility bus through it, and without one D-Bus
     * would autolaunch a bus tied to the display that outlives the test. */
    bool sessionBus = false;
};

/**
 * @brief The main() of a test that needs a real display: when the arguments ask for the target window, this process
 * becomes that window; otherwise the test's home folder (TestEnv), a private X server (and a session bus when asked)
 * are set up and run() is called, which creates the application object and runs the test object.
 */
inline int runOnXvfb(int argc, char **argv, const std::function<int(TestEnv &env)> &run, XvfbTestOptions options = {})
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        qCritical("Xvfb did not start");
        return 1;
    }
    SessionBusFixture bus;
    if (options.sessionBus && !bus.start()) {
        qCritical("dbus-daemon did not start");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return run(env);
}
