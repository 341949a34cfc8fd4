#include "Shell/DisplayLoss.h"

#include "Core/CrashLogger.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

XIOErrorHandler s_platformHandler = nullptr;
pthread_t s_mainThread;
// Set once the process has begun to end through exit() (or this handler lets a thread end it).
std::atomic<bool> s_ending{false};

// Whether exit() came while the application object still existed: not after main() returned from the orderly end.
std::atomic<bool> s_abrupt{false};

void markEnding()
{
    s_ending = true;
    s_abrupt = QCoreApplication::instance() != nullptr;
}

// Runs after the app's exit handlers: static objects are not destroyed under threads that still use them.
void endAfterTheKeep(int status, void *)
{
    if (!s_abrupt)
        return;
    CrashLogger::flush();
    std::fflush(nullptr);
    ::_exit(status);
}

int endThroughThePlatform(Display *display)
{
    s_ending = true;
    if (s_platformHandler)
        return s_platformHandler(display);
    std::exit(1);
}

// Sleeps without waking up for signals; never returns.
[[noreturn]] void waitForTheEnd()
{
    for (int waited = 0; waited < DisplayLoss::exitLimitMs; waited += 10)
        ::usleep(10000);
    // The main thread's exit() is stuck (on a lock this thread holds, say): the process ends without the rest.
    ::_exit(1);
}

int onIoError(Display *display)
{
    if (pthread_equal(pthread_self(), s_mainThread))
        return endThroughThePlatform(display);
    for (int waited = 0; waited < DisplayLoss::mainThreadGraceMs && !s_ending; waited += 10)
        ::usleep(10000);
    if (s_ending)
        waitForTheEnd();
    // The main thread is held up, waiting for this thread perhaps: this one ends the process after all.
    return endThroughThePlatform(display);
}

} // namespace

void DisplayLoss::install(void (*keepAtExit)())
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Exit handlers run last registered first: the end of the process, the app's handler, then the mark that lets
    // a waiting thread learn of the end at once.
    ::on_exit(endAfterTheKeep, nullptr);
    std::atexit(keepAtExit);
    std::atexit(markEnding);
    if (QGuiApplication::platformName() != u"xcb"_s)
        return;
    s_mainThread = pthread_self();
    s_platformHandler = XSetIOErrorHandler(onIoError);
}
