/*
 * Records X protocol errors per thread through one process-wide Xlib handler, which the first trap
 * installs and the last one replaces with the earlier handler. Errors arrive asynchronously, so
 * the constructor, failed() and the destructor call XSync() to have each error counted by the trap
 * that was open when its request was made. Nested traps save and restore the outer one's state, so
 * they must end in reverse order.
 */
#include "Platform/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace {
// Xlib's error handler is process-wide; the trap records errors of the displays that are currently trapped and
// leaves the others to whichever handler was installed before.
std::mutex s_mutex;
thread_local Display *t_trapped = nullptr;
thread_local bool t_failed = false;
XErrorHandler s_outer = nullptr;
std::atomic_int s_depth = 0;

int trapHandler(Display *display, XErrorEvent *event)
{
    if (display == t_trapped) {
        t_failed = true;
        return 0;
    }
    if (s_outer)
        return s_outer(display, event);
    return 0;
}

void markDead(Display *, void *dead)
{
    static_cast<std::atomic_bool *>(dead)->store(true);
}
}

X11ErrorTrap::X11ErrorTrap(_XDisplay *display)
    : m_display(display)
{
    XSync(display, False);
    {
        std::lock_guard lock(s_mutex);
        if (s_depth++ == 0) {
            XErrorHandler previous = XSetErrorHandler(trapHandler);
            // Were trapHandler its own outer handler, an error on an untrapped display would
            // recurse endlessly.
            s_outer = previous == trapHandler ? nullptr : previous;
        }
    }
    m_outerTrapped = t_trapped;
    m_outerFailed = t_failed;
    t_trapped = display;
    t_failed = false;
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(m_display, False);
    t_trapped = m_outerTrapped;
    t_failed = m_outerFailed;
    std::lock_guard lock(s_mutex);
    if (--s_depth == 0)
        XSetErrorHandler(s_outer);
}

bool X11ErrorTrap::failed()
{
    XSync(m_display, False);
    return t_failed;
}

void X11ErrorTrap::markDeadOnConnectionLoss(_XDisplay *display, std::atomic_bool *dead)
{
    XSetIOErrorExitHandler(display, markDead, dead);
}
