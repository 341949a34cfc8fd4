/*
 * Brings up what the real app needs on an X server and then runs the app as a separate process.
 * start() goes step by step: window manager, accessibility bus, sound server, sign-in provider,
 * API server, and last the desktop registrations. Settings reach the app through this process's
 * environment, so they must be in place before launchApp(). The app's output and the browser's log
 * collect in files under m_folder, where the reading methods find them. A step that fails stops
 * the sequence and leaves its reason in m_error.
 */
#include "WholeAppRig.h"

#include "Account/AuthTokenStore.h"
#include "DesktopDriver.h"

#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

#include <X11/Xlib.h>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 30000;
const QString kClientId = u"zantocdevclient000001"_s;
const QString kRedirect = u"zantoc-mac://auth/callback"_s;

bool windowManagerRunning()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // A window manager following the EWMH convention sets this property on the root window, so
    // finding one item there shows that it has taken the screen, which a running openbox process
    // alone does not.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return count == 1;
}

// Gives the program's exit code, or -1 when it could not be started, crashed or ran past kWaitMs.
// Its output is printed only after a non-zero exit code, so successful runs leave the test log
// clear.
int runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (process.exitCode() != 0)
        qWarning().noquote() << program << arguments << "said:" << process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
} // namespace

WholeAppRig::WholeAppRig() = default;

WholeAppRig::~WholeAppRig()
{
    // The app goes first, while the services it talks to still run. The provider is null when
    // start() ended before creating it.
    stopApp();
    m_api.stop();
    if (m_provider)
        m_provider->stop();
    m_pulse.stop();
    m_accessibility.stop();
    m_openbox.stop();
}

bool WholeAppRig::start()
{
    // The folder becomes a sibling of the runtime folder: "/x/runtime" leads to "/x/whole-app".
    // XDG_RUNTIME_DIR must therefore already point to the test's private folder.
    m_folder = QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).path() + u"/whole-app"_s;
    QDir().mkpath(m_folder);
    // A plain window manager session: no desktop environment, the app on the X server rather than offscreen.
    qunsetenv("QT_QPA_PLATFORM");
    // Cleared in this process, before any helper starts, because the helpers and the app inherit
    // its environment.
    qunsetenv("WAYLAND_DISPLAY");
    for (const char *name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "BROWSER"})
        qunsetenv(name);
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");

    // On a loaded machine openbox now and then ends before it takes the screen; a second start then does.
    for (int attempt = 0; attempt < 2 && !windowManagerRunning(); ++attempt) {
        m_openbox.stop();
        if (!m_openbox.start(u"openbox"_s, {u"--sm-disable"_s})) {
            m_error = u"openbox did not start"_s;
            return false;
        }
        // The wait also ends as soon as openbox exits, so a failed first attempt goes on to the
        // second without using up the 30 s.
        for (int waited = 0; waited < kWaitMs && m_openbox.isRunning() && !windowManagerRunning(); waited += 50)
            QTest::qWait(50);
    }
    if (!windowManagerRunning()) {
        m_error = u"openbox did not take the screen"_s;
        return false;
    }
    if (!startAccessibility())
        return false;
    if (!m_pulse.start()) {
        m_error = u"sound server: "_s + m_pulse.error();
        return false;
    }
    // The provider has to run before the API server, whose arguments include the provider's
    // issuer.
    m_provider = std::make_unique<OidcProviderFixture>(QStringLiteral(ZANTOC_SOURCE_DIR "/tests/oidc"),
                                                       QStringLiteral(ZANTOC_BINARY_DIR "/oidc-provider"));
    QString providerError;
    if (!m_provider->start(&providerError)) {
        m_error = u"sign-in provider: "_s + providerError;
        return false;
    }
    if (!startApiServer())
        return false;
    qputenv("ZANTOC_DEV_API_ORIGIN", m_apiOrigin.toUtf8());
    qputenv("ZANTOC_DEV_IDENTITY_ORIGIN", m_provider->origin().toUtf8());
    return registerDesktop();
}

bool WholeAppRig::startAccessibility()
{
    if (!m_accessibility.start(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--launch-immediately"_s})) {
        m_error = u"at-spi-bus-launcher did not start"_s;
        return false;
    }
    // A started launcher has not necessarily claimed its bus name yet, so the name is polled every
    // 50 ms, with the event loop running, before accessibility is turned on.
    for (int waited = 0; !QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.a11y.Bus"_s).value();
         waited += 50) {
        if (waited > kWaitMs) {
            m_error = u"the accessibility bus did not appear"_s;
            return false;
        }
        QTest::qWait(50);
    }
    if (!DesktopDriver::enableAccessibility()) {
        m_error = u"accessibility could not be turned on"_s;
        return false;
    }
    return true;
}

// The server asks for port 0 and so may come back at another origin. A running app keeps the
// environment it was started with, so it needs a new launchApp() to see the change.
bool WholeAppRig::restartApiServer(const QStringList &scenarios)
{
    m_api.stop();
    if (!startApiServer(scenarios))
        return false;
    qputenv("ZANTOC_DEV_API_ORIGIN", m_apiOrigin.toUtf8());
    return true;
}

// Needs m_provider to be running, for its issuer. The client ID passed as the audience is the one
// seedSignedIn() signs in with, so both sides name the same client.
bool WholeAppRig::startApiServer(const QStringList &scenarios)
{
    QStringList arguments{
        u"--port"_s,
        u"0"_s,
        u"--scenario"_s,
        u"speech.grammar="_s + QStringLiteral(ZANTOC_SOURCE_DIR "/tests/fixtures/speech/phrases.gram"),
        u"--oidc-issuer"_s,
        m_provider->issuer(),
        u"--audience"_s,
        kClientId,
    };
    for (const QString &scenario : scenarios)
        arguments << u"--scenario"_s << scenario;
    if (!m_api.start(QStringLiteral(DEVSERVER_BIN), arguments, {}, true)) {
        m_error = u"the API server did not start"_s;
        return false;
    }
    // This line says that the server is listening and also where, which cannot be known beforehand
    // with port 0. Any other first line, or none within kWaitMs, counts as a failure and is quoted
    // in m_error.
    const QByteArray line = m_api.readLine(kWaitMs);
    if (!line.startsWith("listening on ")) {
        m_error = u"the API server said: "_s + QString::fromUtf8(line);
        return false;
    }
    // Keeps what follows the prefix and trims the line ending, which would otherwise become part
    // of the origin.
    m_apiOrigin = QString::fromUtf8(line.mid(int(qstrlen("listening on ")))).trimmed();
    return true;
}

bool WholeAppRig::registerDesktop()
{
    // The browser stand-in as the user's web browser, in the private XDG folders.
    const QString applications = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + u"/applications"_s;
    QDir().mkpath(applications);
    QFile entry(applications + u"/zantoc-test-browser.desktop"_s);
    if (!entry.open(QIODevice::WriteOnly)) {
        m_error = u"cannot write the browser's desktop entry"_s;
        return false;
    }
    // The MimeType line declares the same three types that are registered below, and %u is where
    // the opened address is put on the command line.
    entry.write("[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=" ZANTOC_TEST_BROWSER_BIN
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\nNoDisplay=true\n");
    entry.close();
    // The app inherits this variable and hands it on to the browser it opens; browserLog() reads
    // the same file.
    qputenv("ZANTOC_TEST_BROWSER_LOG", QFile::encodeName(m_folder + u"/browser.log"_s));
    for (const QString &type : {u"x-scheme-handler/http"_s, u"x-scheme-handler/https"_s, u"text/html"_s}) {
        if (runQuietly(u"xdg-mime"_s, {u"default"_s, u"zantoc-test-browser.desktop"_s, type}) != 0) {
            m_error = u"xdg-mime could not register the browser for "_s + type;
            return false;
        }
    }
    // The app as the handler of its callback links, as the run command registers it.
    if (runQuietly(
            u"bash"_s,
            {QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/register-url-handler.sh"), QStringLiteral(ZANTOC_APP_BIN)})
        != 0) {
        m_error = u"the app could not be registered for its callback links"_s;
        return false;
    }
    return true;
}

// Signs in at the provider directly and stores the tokens through AuthTokenStore, so that no
// browser is involved. It needs a successful start() for the provider, and an app that is to begin
// signed in must be launched afterwards. When the answer has no expires_in, 3600 is used.
bool WholeAppRig::seedSignedIn()
{
    QString error;
    const QJsonObject tokens = m_provider->signIn(kClientId, kRedirect, &error);
    if (tokens.isEmpty()) {
        m_error = u"sign-in at the provider: "_s + error;
        return false;
    }
    return AuthTokenStore().saveTokensToFile(tokens.value(u"id_token"_s).toString(),
                                             tokens.value(u"refresh_token"_s).toString(),
                                             tokens.value(u"expires_in"_s).toInteger(3600), u"tester@example.test"_s,
                                             u"test-user-0001"_s, QDateTime::currentDateTimeUtc());
}

bool WholeAppRig::launchApp(const QStringList &arguments, const QList<int> &ignoredSignals)
{
    // Ends an earlier app in the orderly way first; replacing the QProcess while it runs would
    // kill the app outright.
    stopApp();
    m_app = std::make_unique<QProcess>();
    if (!ignoredSignals.isEmpty()) {
        // Runs in the child before the app's binary replaces it, which keeps ignored signals ignored.
        m_app->setChildProcessModifier([ignoredSignals] {
            for (const int number : ignoredSignals)
                ::signal(number, SIG_IGN);
        });
    }
    // Append keeps the output of earlier launches, so a test that restarts the app finds all runs
    // in one file, in order.
    m_app->setStandardOutputFile(appOutputPath(), QIODevice::Append);
    m_app->setStandardErrorFile(appErrorsPath(), QIODevice::Append);
    m_app->start(QStringLiteral(ZANTOC_APP_BIN), arguments);
    // True means only that the process was started, not that the app has a window or is ready for
    // input.
    return m_app->waitForStarted(kWaitMs);
}

qint64 WholeAppRig::appPid() const
{
    return m_app ? m_app->processId() : 0;
}

bool WholeAppRig::appRunning() const
{
    return m_app && m_app->state() != QProcess::NotRunning;
}

// True only for a normal exit with code 0; a timeout, a crash, another exit code or no app at all
// gives false.
bool WholeAppRig::waitForAppExit(int timeoutMs)
{
    if (!m_app)
        return false;
    // The state is checked first because waitForFinished() also returns false for a process that
    // has already ended, which would look like a timeout.
    if (m_app->state() != QProcess::NotRunning && !m_app->waitForFinished(timeoutMs))
        return false;
    return m_app->exitStatus() == QProcess::NormalExit && m_app->exitCode() == 0;
}

// Empty while the app runs, before the first launch and after a death by signal; appEndingSignal()
// covers that last case.
std::optional<int> WholeAppRig::appExitCode() const
{
    if (!m_app || m_app->state() != QProcess::NotRunning || m_app->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_app->exitCode();
}

std::optional<int> WholeAppRig::appEndingSignal() const
{
    if (!m_app || m_app->state() != QProcess::NotRunning || m_app->exitStatus() != QProcess::CrashExit)
        return std::nullopt;
    // After a crash exit on Unix, QProcess reports the signal's number here: an app ended by
    // SIGKILL gives 9.
    return m_app->exitCode();
}

void WholeAppRig::stopApp()
{
    if (!m_app || m_app->state() == QProcess::NotRunning)
        return;
    // Sends SIGTERM so the app can shut down by itself, and SIGKILL if it is still there after 5
    // s. m_app is kept, so the exit code or ending signal can still be asked for afterwards.
    const auto pid = pid_t(m_app->processId());
    ::kill(pid, SIGTERM);
    if (!m_app->waitForFinished(5000)) {
        ::kill(pid, SIGKILL);
        m_app->waitForFinished(5000);
    }
}

QString WholeAppRig::appOutputPath() const
{
    return m_folder + u"/app-stdout.txt"_s;
}

QString WholeAppRig::appErrorsPath() const
{
    return m_folder + u"/app-stderr.txt"_s;
}

// Copies both files under names made from the prefix: "login" gives "login-stdout.txt" and
// "login-stderr.txt" in the given folder, which must already exist.
void WholeAppRig::keepAppOutput(const QString &folder, const QString &prefix) const
{
    for (const auto &[from, to] :
         {std::pair(appOutputPath(), u"-stdout.txt"_s), std::pair(appErrorsPath(), u"-stderr.txt"_s)}) {
        // QFile::copy() refuses to overwrite, so without the removal a copy from an earlier run
        // would stay in place.
        QFile::remove(folder + u'/' + prefix + to);
        QFile::copy(from, folder + u'/' + prefix + to);
    }
}

QString WholeAppRig::appOutput() const
{
    // A file that cannot be opened, for instance before the first launch, reads as empty text.
    QFile file(appOutputPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString WholeAppRig::appErrors() const
{
    QFile file(appErrorsPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString WholeAppRig::browserLog() const
{
    QFile file(m_folder + u"/browser.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QList<qint64> WholeAppRig::helperPids() const
{
    // The order is fixed: window manager, accessibility launcher, sound server, API server. The
    // sign-in provider and the app are not in the list; appPid() gives the latter.
    return {m_openbox.pid(), m_accessibility.pid(), m_pulse.serverPid(), m_api.pid()};
}
