#include "Shell/DisplayLoss.h"

#include "Core/CrashLogger.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

std::atomic<void (*)()> s_keep{nullptr};
std::atomic<bool> s_ending{false};
QtMessageHandler s_previousMessages = nullptr;
QLoggingCategory::CategoryFilter s_previousFilter = nullptr;
QLoggingCategory *s_defaultCategory = nullptr;
// Whether the logging rules (QT_LOGGING_RULES, the configuration files, setFilterRules) let the default category's
// warnings through; the filter keeps them on for the message handler whatever the rules say.
std::atomic<bool> s_defaultWarningsWanted{true};

// The platform's line before it calls exit() for a broken connection to the X server.
constexpr auto kConnectionBroke = "The X11 connection broke";

void keep()
{
    if (void (*const keepAtExit)() = s_keep.load())
        keepAtExit();
}

// The diagnostic log says why the app ended, whichever way the loss was met.
[[noreturn]] void lost()
{
    CrashLogger::log(u"Display"_s, u"the connection to the X server is lost"_s);
    DisplayLoss::end(1);
}

int onIoError(Display *)
{
    lost();
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A warning of the default category that the rules turn off reaches this handler all the same (see
    // keepDefaultWarnings): it is shown only as the rules say.
    const bool silenced = type == QtWarningMsg && !s_defaultWarningsWanted.load() && context.category != nullptr
        && std::strcmp(context.category, s_defaultCategory->categoryName()) == 0;
    if (!silenced && s_previousMessages)
        s_previousMessages(type, context, message);
    else if (!silenced)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtWarningMsg && message.startsWith(QLatin1StringView(kConnectionBroke)))
        lost();
}

// The platform's line for a broken connection is a warning of the default category, and Qt drops such a warning
// before any message handler when the logging rules turn it off ("default.warning=false", "*=false", as users set to
// quiet Qt's messages): exit() would then come unannounced. So the default category's warnings stay on, whatever the
// rules; what the rules would say is kept for the handler above, which shows only what they let through. Called by
// Qt, under its registry's lock, from any thread that registers a category or changes the rules.
void keepDefaultWarnings(QLoggingCategory *category)
{
    if (s_previousFilter)
        s_previousFilter(category);
    if (category != s_defaultCategory)
        return;
    s_defaultWarningsWanted = category->isWarningEnabled();
    category->setEnabled(QtWarningMsg, true);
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
    // The default category exists before the filter: the filter may not create one under the registry's lock. The
    // handler comes before the filter, so that no warning the rules turn off is shown once the filter keeps them on.
    s_defaultCategory = QLoggingCategory::defaultCategory();
    s_previousMessages = qInstallMessageHandler(onMessage);
    // The filter in place is taken (Qt's own puts back its rules meanwhile) before this one goes in, so that this one
    // never meets a category without it.
    s_previousFilter = QLoggingCategory::installFilter(nullptr);
    QLoggingCategory::installFilter(keepDefaultWarnings);
}
