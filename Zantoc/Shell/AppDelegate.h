#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWindow>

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
     * Launch steps of the account services, in order: publish shared(), analytics set-up, the launch event with
     * "is_first_launch" (marker "analytics.hasLaunchedBefore" in the standard settings), start the attention manager,
     * start the sign-in manager (it restores the session, so a rejection at launch finds analytics and the attention
     * manager ready), identify a signed-in user.
     */
    void applicationDidFinishLaunching();

    /**
     * Handles a URL handed to the app (a second process forwarded it): a scheme starting with "zantoc" goes to the
     * sign-in manager's callback and the main window comes forward; anything else is logged and ignored.
     */
    Q_INVOKABLE void handleGetURL(const QString &urlText);
    /** A second start of the app without a URL: shows the main window when no window is visible. */
    Q_INVOKABLE void handleReopen();

    /** Shows the main window, de-minimised, raised and activated; without a window it only logs. */
    Q_INVOKABLE virtual void openMainWindow();

    void setMainWindow(QWindow *window);
    [[nodiscard]] QWindow *mainWindow() const { return m_mainWindow; }

    /** Where a callback URL goes instead of the sign-in manager (AuthManager::shared()). */
    void setAuthCallbackHandler(std::function<void(const QUrl &)> handler);

    /** The delegate's log: standard output, and "/tmp/zantoc-auth.log" only when that file already exists. */
    static void log(const QString &message);
    /** The callback URL as logged: without its query and fragment, which carry the authorisation code. */
    [[nodiscard]] static QString redactedUrl(const QString &urlText);

private:
    [[nodiscard]] AuthManager *signIn() const;

    AttentionManager *m_attention;
    AuthManager *m_signIn;
    QPointer<QWindow> m_mainWindow;
    std::function<void(const QUrl &)> m_authCallback;
};
