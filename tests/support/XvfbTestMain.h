#pragma once

#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbFixture.h"

#include <QtGlobal>

#include <functional>

/**
 * @brief The main() of a test that needs a real display: when the arguments ask for the target window, this process
 * becomes that window; otherwise the test's home folder (TestEnv) and a private X server are set up and run() is
 * called, which creates the application object and runs the test object.
 */
inline int runOnXvfb(int argc, char **argv, const std::function<int(TestEnv &env)> &run)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        qCritical("Xvfb did not start");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return run(env);
}
