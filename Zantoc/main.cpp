#include "BuildConfig.h"
#include "Core/BuildChannel.h"
#include "Core/CrashLogger.h"
#include "Core/LanguageManager.h"
#include "Core/SettingsSuites.h"
#include "Platform/SafeLogFile.h"
#include "Platform/TerminationSignals.h"
#include "Platform/TimerTrace.h"
#include "Shell/AppContext.h"
#include "Shell/AppDelegate.h"
#include "Shell/LaunchChecks.h"
#include "Shell/RecordContainer.h"
#include "Shell/RendererChoice.h"
#include "Shell/SingleInstance.h"
#include "Stores/TranscribeRecordStore.h"

#include <QApplication>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QScopeGuard>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <string_view>
#include <thread>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // Taken before anything else. From here on the session's end and Ctrl+C in the terminal end the app as its Quit
    // command does once the event loop runs; one that comes before the app is built ends it here, with nothing to
    // end yet. A second SIGTERM or SIGINT ends the app at once, by that signal: a quit that waits (a sound server that
    // stopped answering) does not hold it, and the output it leaves muted is put back at the next start. The run
    // command's copy of a session's end, which the app gets itself too, is not a second one.
    TerminationSignals terminationSignals(TerminationSignals::Repeat::EndsTheProcess);

    // Development builds only: the tests that start this binary keep its log files in their own folder and run the
    // API server and sign-in provider on ports of their own. A release build has no such settings.
    if constexpr (std::string_view(BuildConfig::configuration) == "development") {
        if (const QString folder = qEnvironmentVariable("ZANTOC_LOG_FOLDER"); !folder.isEmpty())
            SafeLogFile::setFolder(folder);
        const QString api = qEnvironmentVariable("ZANTOC_DEV_API_ORIGIN");
        const QString identity = qEnvironmentVariable("ZANTOC_DEV_IDENTITY_ORIGIN");
        if ((!api.isEmpty() || !identity.isEmpty()) && !BuildChannel::useDevelopmentOrigins(api, identity)) {
            std::fprintf(stderr,
                         "ZANTOC_DEV_API_ORIGIN and ZANTOC_DEV_IDENTITY_ORIGIN must both be "
                         "http://127.0.0.1:<port>\n");
            return 1;
        }
    }

    // A second start hands its URL (the browser's sign-in callback), "reopen" or "quit" to the running app and exits.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString message = SingleInstance::messageForArguments(arguments);
    if (SingleInstance::forward(SingleInstance::defaultServerPath(), message))
        return 0;
    // Asked to quit with nothing running: there is nothing to end, and nothing to start.
    if (SingleInstance::isQuit(message))
        return 0;

    // Qt would abort with its own message without a display.
    if (const QString problem = LaunchChecks::displayProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    if (terminationSignals.hasArrived())
        return 0;
    const bool softwareRenderer = RendererChoice::apply();
    QApplication app(argc, argv);
    if constexpr (std::string_view(BuildConfig::configuration) == "development") {
        // Names the timers that wake the app (see TimerTrace); for finding what keeps an idle app busy.
        if (const QString trace = qEnvironmentVariable("ZANTOC_TIMER_TRACE"); !trace.isEmpty())
            TimerTrace::start(trace);
    }
    if (softwareRenderer)
        CrashLogger::log(u"Launch"_s, u"Qt Quick renders in software: the X server offers no direct rendering"_s);
    // The terminal hears of missing services while the window opens: a sound server that hangs answers nothing for
    // seconds. Nothing of the launch depends on them; the thread is joined when main returns.
    const std::jthread serviceCheck([] {
        for (const QString &line : LaunchChecks::missingServices())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    });
    QApplication::setApplicationName(QStringLiteral("Zantoc"));
    QApplication::setDesktopFileName(QStringLiteral("zantoc"));

    SingleInstance instance;
    if (!instance.listen() && SingleInstance::forward(instance.serverPath(), message))
        return 0;

    // Nothing of the app runs without its record store; one that cannot be used is left as it is.
    RecordContainer::Opened records = RecordContainer::open();
    if (!records.store) {
        std::fprintf(stderr, "%s\n", qPrintable(RecordContainer::problemLine(records)));
        // The alert speaks the UI language stored in the settings.
        const SettingsSuites::Suites settings = SettingsSuites::make();
        SettingsSuites::install(settings.appGroupOrStandard(), settings.standard.get());
        LanguageManager language;
        language.installBundleOverride();
        const std::unique_ptr<QMessageBox> dialog = RecordContainer::fatalDialog(records);
        QObject::connect(&terminationSignals, &TerminationSignals::received, dialog.get(), &QDialog::reject);
        terminationSignals.deliverOnEventLoop();
        dialog->exec();
        SettingsSuites::install(nullptr, nullptr);
        return 1;
    }

    // Lines queued by the teardown below reach the diagnostic log before the process ends.
    const auto flushLogs = qScopeGuard([] {
        CrashLogger::flush();
        std::fflush(stdout);
    });
    if (terminationSignals.hasArrived())
        return 0;
    AppContext context(std::move(records.store));
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    if (!context.loadMainWindow(engine))
        return 1;
    AppDelegate *delegate = context.delegate();
    // Qt.quit() from the main window's Ctrl+Q: the delegate's way out, instead of the engine's own connection, which
    // would end the event loop at once.
    QObject::disconnect(&engine, &QQmlApplicationEngine::quit, QCoreApplication::instance(), nullptr);
    QObject::connect(&engine, &QQmlApplicationEngine::quit, delegate, &AppDelegate::quit);
    QObject::connect(&instance, &SingleInstance::urlReceived, delegate, &AppDelegate::handleGetURL);
    QObject::connect(&instance, &SingleInstance::reopenRequested, delegate, &AppDelegate::handleReopen);
    QObject::connect(&instance, &SingleInstance::quitRequested, delegate, &AppDelegate::quit);
    // The session manager's "die" at the session's end arrives as the application's quit event.
    app.installEventFilter(delegate);
    QObject::connect(&terminationSignals, &TerminationSignals::received, delegate, [delegate](int number) {
        AppDelegate::log(u"quit — "_s + TerminationSignals::name(number) + u" received"_s);
        delegate->quit();
    });
    terminationSignals.deliverOnEventLoop();
    if (arguments.size() > 1)
        QMetaObject::invokeMethod(
            delegate, [delegate, message] { delegate->handleGetURL(message); }, Qt::QueuedConnection);
    return app.exec();
}
