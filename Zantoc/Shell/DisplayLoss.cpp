#include "Shell/DisplayLoss.h"

#include "Core/CrashLogger.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

std::atomic<void (*)()> s_keep{nullptr};
std::atomic<bool> s_ending{false};
QtMessageHandler s_previousMessages = nullptr;

// The platform's line before it calls exit() for a broken connection to the X server.
constexpr auto kConnectionBroke = "The X11 connection broke";

void keep()
{
    if (void (*const keepAtExit)() = s_keep.load())
        keepAtExit();
}

int onIoError(Display *)
{
    CrashLogger::log(u"Display"_s, u"the connection to the X server is lost"_s);
    DisplayLoss::end(1);
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_previousMessages)
        s_previousMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtWarningMsg && message.startsWith(QLatin1StringView(kConnectionBroke)))
        DisplayLoss::end(1);
}

// An exit() that comes while the application runs (not the end of main()) is an abrupt end too: keep, then end as
// above. At the ordinary end the keep finds what an orderly quit left, normally nothing.
void onExit(int status, void *)
{
    if (QCoreApplication::instance() != nullptr)
        DisplayLoss::end(status);
    if (!s_ending.exchange(true))
        keep();
}

} // namespace

void DisplayLoss::end(int status)
{
    if (s_ending.exchange(true)) {
        // Another thread keeps and ends the process; this one goes no further meanwhile.
        for (int waited = 0; waited < exitLimitMs; waited += 10)
            ::usleep(10000);
        // That thread is stuck (on a lock this one holds, say): the process ends without it.
        ::_exit(status);
    }
    keep();
    CrashLogger::flush();
    std::fflush(nullptr);
    ::_exit(status);
}

void DisplayLoss::install(void (*keepAtExit)())
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    s_keep = keepAtExit;
    ::on_exit(onExit, nullptr);
    if (QGuiApplication::platformName() != u"xcb"_s)
        return;
    XSetIOErrorHandler(onIoError);
    s_previousMessages = qInstallMessageHandler(onMessage);
}
