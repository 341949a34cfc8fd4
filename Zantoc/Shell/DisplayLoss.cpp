#include "Shell/DisplayLoss.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

XIOErrorHandler s_platformHandler = nullptr;
pthread_t s_mainThread;
// Set once the process has begun to end through exit() (or this handler lets a thread end it).
std::atomic<bool> s_ending{false};

void markEnding()
{
    s_ending = true;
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

void DisplayLoss::install()
{
    static bool installed = false;
    if (installed || QGuiApplication::platformName() != u"xcb"_s)
        return;
    installed = true;
    s_mainThread = pthread_self();
    s_platformHandler = XSetIOErrorHandler(onIoError);
    // Registered after the app's own exit handlers, so run before them: a waiting thread learns of the end at once.
    std::atexit(markEnding);
}
