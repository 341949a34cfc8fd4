#pragma once

#include "OidcProviderFixture.h"
#include "ProcessGuard.h"
#include "PulseFixture.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

/**
 * @brief The desktop the real app binary meets, all of it private to one test: a window manager (openbox), the
 * accessibility bus (turned on, as a screen reader does), a sound server with a virtual microphone, the local sign-in
 * provider, the development API server recognising speech under a phrase grammar, a stand-in browser registered as
 * the desktop's web browser, and the app registered as the handler of its sign-in callback links.
 *
 * Before start(): a TestEnv, an XvfbFixture and a SessionBusFixture exist in this process (their variables are what
 * every program started here inherits). Every process is stopped by its pid, at the latest by the destructor.
 */
class WholeAppRig
{
public:
    WholeAppRig();
    ~WholeAppRig();
    WholeAppRig(const WholeAppRig &) = delete;
    WholeAppRig &operator=(const WholeAppRig &) = delete;

    /** Starts everything but the app; false with a reason in error(). */
    bool start();
    [[nodiscard]] QString error() const { return m_error; }

    /**
     * Starts the API server again, with these scenario switches ("key=value") besides the phrase grammar; the app
     * started next uses it. Without switches it is the server start() starts.
     */
    bool restartApiServer(const QStringList &scenarios = {});

    /** Writes a signed-in session (a sign-in at the provider done here) to the app's token file. */
    bool seedSignedIn();

    /**
     * Starts the app binary; its stdout goes to appOutputPath(), its stderr to appErrorsPath(). The signals in
     * ignoredSignals are ignored in the app from its start, as nohup and a script's background job leave them.
     */
    bool launchApp(const QStringList &arguments = {}, const QList<int> &ignoredSignals = {});
    [[nodiscard]] qint64 appPid() const;
    [[nodiscard]] bool appRunning() const;
    /** Waits for the app to end by itself; true when it exited with code 0. */
    bool waitForAppExit(int timeoutMs);
    /** The app's exit code once it has exited by itself; nullopt while it runs or after a crash. */
    [[nodiscard]] std::optional<int> appExitCode() const;
    /** The signal that ended the app; nullopt while it runs or after it exited by itself. */
    [[nodiscard]] std::optional<int> appEndingSignal() const;
    /** Stops the app by its pid (SIGTERM, then SIGKILL). */
    void stopApp();
    /** What the app wrote to stdout so far (its diagnostic lines). */
    [[nodiscard]] QString appOutput() const;
    [[nodiscard]] QString appOutputPath() const;
    /** What the app wrote to stderr so far: warnings and errors a user would see on the terminal. */
    [[nodiscard]] QString appErrors() const;
    [[nodiscard]] QString appErrorsPath() const;
    /** Copies what the app wrote so far into folder, as "<prefix>-stdout.txt" and "<prefix>-stderr.txt". */
    void keepAppOutput(const QString &folder, const QString &prefix) const;

    PulseFixture &pulse() { return m_pulse; }
    OidcProviderFixture &provider() { return *m_provider; }
    [[nodiscard]] QString apiOrigin() const { return m_apiOrigin; }
    /** The pages the browser stand-in was asked to open, one per line. */
    [[nodiscard]] QString browserLog() const;
    [[nodiscard]] qint64 windowManagerPid() const { return m_openbox.pid(); }
    [[nodiscard]] QList<qint64> helperPids() const;

private:
    bool startAccessibility();
    bool startApiServer(const QStringList &scenarios = {});
    bool registerDesktop();

    QString m_error;
    ProcessGuard m_openbox;
    ProcessGuard m_accessibility;
    PulseFixture m_pulse;
    std::unique_ptr<OidcProviderFixture> m_provider;
    ProcessGuard m_api;
    QString m_apiOrigin;
    std::unique_ptr<QProcess> m_app;
    QString m_folder;
};
