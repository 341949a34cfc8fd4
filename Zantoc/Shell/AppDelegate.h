#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <QCoroTask>

#include <functional>

class AttentionManager;
class AuthManager;

/**
 * @brief The application delegate: the launch steps of the account services, the road of the sign-in callback URL
 * into the app (handleGetURL) and bringing the main window forward (openMainWindow).
 *
 * shared() is null until applicationDidFinishLaunching() (or setShared()) ran; callers then do nothing.
 */
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    /**
     * attention and signIn, when given, are started by the launch steps and must outlive the delegate; signIn is also
     * the sign-in manager the delegate talks to (else AuthManager::shared()).
     */
    explicit AppDelegate(AttentionManager *attention = nullptr, AuthManager *signIn = nullptr,
                         QObject *parent = nullptr);
    ~AppDelegate() override;

    [[nodiscard]] static AppDelegate *shared();
    static void setShared(AppDelegate *delegate);

    /**
     * The launch steps, in order: publish shared(); analytics set-up; the launch event with "is_first_launch"
     * (marker "analytics.hasLaunchedBefore" in the standard settings); start the attention manager and then the
     * sign-in manager given to the constructor (it restores the session, so a rejection at launch finds analytics
     * and the attention manager ready); identify a signed-in user; install the UI-language lookup; the update
     * checker's 7200 s interval; the appearance; preload the sounds; set up the live feedback (liveFeedbackSetUp()).
     * The URL handler and the main window follow in the composition root (showMainWindowAtLaunch()). Each step is named
     * in launchSteps().
     */
    void applicationDidFinishLaunching();
    /** The steps the last launch ran, in order ("shared", "analytics", ...). */
    [[nodiscard]] QStringList launchSteps() const { return m_launchSteps; }
    /** Records a launch step that the composition root ran itself. */
    void noteLaunchStep(const QString &step) { m_launchSteps << step; }

    /**
     * Applies "AppleInterfaceStyle" of the standard settings to the theme: exactly "Dark" or "Light" fixes the
     * appearance; any other value, or none, follows the desktop.
     */
    static void applyAppearance();

    /**
     * Launch step 13: centres the window (1200 × 800) on the available area of its screen, shows it, raises and
     * activates it; then queues dumpWindowDiagnostics().
     */
    void showMainWindowAtLaunch(QWindow *window);
    /** The window's top-left corner that centres `size` on `available` (it may overhang a smaller area). */
    [[nodiscard]] static QPoint centredOrigin(const QRect &available, const QSize &size);
    /** A read-only report of the window's geometry, flags and state, printed and logged. */
    static void dumpWindowDiagnostics(QWindow *window);
    /** The report dumpWindowDiagnostics() prints. */
    [[nodiscard]] static QString windowDiagnostics(QWindow *window);

    /**
     * Handles a URL handed to the app (a second process forwarded it): a scheme starting with "zantoc" goes to the
     * sign-in manager's callback and the main window comes forward; anything else is logged and ignored.
     */
    Q_INVOKABLE void handleGetURL(const QString &urlText);
    /**
     * A second start of the app without a URL: the main window comes forward whatever its state (closed, minimised,
     * under other windows, on another desktop). Without a tray that is the user's way back to a closed window.
     */
    Q_INVOKABLE void handleReopen();
    /**
     * Ends the app, the one way for every way out (Ctrl+Q in the main window, the tray's Quit, a start with --quit,
     * SIGTERM, SIGINT, SIGHUP): the dictation in progress is ended first (RecordingCoordinator::prepareToQuit), then
     * the re-transcriptions under way (waited for until they have ended, at most retranscriptionQuitLimitMs), then
     * the event loop ends with status 0. A second call while that runs changes nothing.
     */
    Q_INVOKABLE void quit();
    static constexpr qint64 retranscriptionQuitLimitMs = 3000;

    /**
     * Installed on the application: a quit event (the session manager's "die" at the end of the session, or
     * QCoreApplication::quit()) would end the event loop at once; it takes quit() instead.
     */
    bool eventFilter(QObject *watched, QEvent *event) override;

    /**
     * Shows the main window, de-minimised, on the current desktop, raised and activated; without a window it only
     * logs.
     */
    Q_INVOKABLE virtual void openMainWindow();

    void setMainWindow(QWindow *window);
    [[nodiscard]] QWindow *mainWindow() const { return m_mainWindow; }

    /** Where a callback URL goes instead of the sign-in manager (AuthManager::shared()). */
    void setAuthCallbackHandler(std::function<void(const QUrl &)> handler);

    /** The delegate's log: standard output, and "/tmp/zantoc-auth.log" only when that file already exists. */
    static void log(const QString &message);
    /** The callback URL as logged: without its query and fragment, which carry the authorisation code. */
    [[nodiscard]] static QString redactedUrl(const QString &urlText);

Q_SIGNALS:
    /** Launch step 10: the live bubble is created hidden and starts following the dictation. */
    void liveFeedbackSetUp();

private:
    [[nodiscard]] AuthManager *signIn() const;
    QCoro::Task<> endApp();

    AttentionManager *m_attention;
    QStringList m_launchSteps;
    AuthManager *m_signIn;
    QPointer<QWindow> m_mainWindow;
    std::function<void(const QUrl &)> m_authCallback;
    bool m_quitting = false;
};
