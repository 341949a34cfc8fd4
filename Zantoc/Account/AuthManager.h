#pragma once

#include "Account/AuthError.h"
#include "Account/AuthTokenStore.h"
#include "Account/LogtoTokenResponse.h"
#include "Account/TokenProvider.h"
#include "Platform/Clock.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class ApiSession;
class UrlOpener;
class ISystemWakeSource;
class NetworkReachability;

/**
 * @brief The sign-in manager: whether a user is signed in, who it is, and a bearer token that stays usable.
 *
 * The bearer token is the identity service's ID token, stored under "access_token" in the token file. Every API
 * client awaits validAccessToken(); however many ask at once, one refresh request goes to the identity service and
 * all of them get its outcome. A rejected refresh signs the user out and posts "zantoc.sessionExpired"; a transient
 * failure leaves the user signed in and, for background refreshes, starts a bounded retry series.
 *
 * Everything runs on the main thread. A sign-in generation number changes with every sign-in and sign-out; a
 * refresh outcome that belongs to an older generation is dropped, so a late refresh can neither undo a sign-out nor
 * touch another account's tokens.
 */
class AuthManager : public QObject, public TokenProvider
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY userEmailChanged)
    Q_PROPERTY(QString userId READ userIdText NOTIFY userIdChanged)
    Q_PROPERTY(bool pendingReachableRefresh READ pendingReachableRefresh NOTIFY pendingReachableRefreshChanged)
    Q_PROPERTY(int transientRetryCount READ transientRetryCount NOTIFY transientRetryCountChanged)
    Q_PROPERTY(QDateTime lastWakeHandled READ lastWakeHandled NOTIFY lastWakeHandledChanged)

public:
    /** What the manager needs from the rest of the app. */
    struct Dependencies {
        AuthTokenStore tokenStore;
        Clock *clock = nullptr;
        ApiSession *apiSession = nullptr;
        /** May be null: the network then always counts as connected. */
        NetworkReachability *reachability = nullptr;
        /** May be null: no wake events. */
        ISystemWakeSource *wakeSource = nullptr;
        QString identityServiceOrigin;
        QString signInClientId;
        QString signInRedirectURI;
        QString apiServerOrigin;
    };

    /** The in-app notification posted by a forced re-authentication. */
    static QString sessionExpiredNotification() { return QStringLiteral("zantoc.sessionExpired"); }

    /** Margin a stored token must still be valid for to be handed out without a refresh. */
    static constexpr qint64 validityMarginSeconds = 60;
    static constexpr qint64 wakeDebounceMs = 2000;
    static constexpr qint64 wakeExpiryWindowSeconds = 120;
    static constexpr qint64 refreshRetryDelayMs = 2000;
    static constexpr int maxTransientRetries = 5;

    explicit AuthManager(Dependencies dependencies, QObject *parent = nullptr);
    ~AuthManager() override;

    /** The instance installed by the composition root. */
    static AuthManager *shared();
    static void install(AuthManager *manager);

    /** Writes one line to the sign-in log. */
    static void log(const QString &message);

    /** The token file's path. */
    [[nodiscard]] QString tokenFileURL() const { return m_tokenStore.filePath(); }
    [[nodiscard]] const AuthTokenStore &tokenStore() const { return m_tokenStore; }

    /**
     * True when the token file holds a non-empty "access_token" and a "token_expiry" more than 60 s ahead.
     * No network, no side effects. The first form uses the default token file and the shared clock.
     */
    [[nodiscard]] static bool hasValidStoredToken();
    [[nodiscard]] static bool hasValidStoredToken(const AuthTokenStore &store, const QDateTime &now);

    [[nodiscard]] bool isAuthenticated() const { return m_isAuthenticated; }
    [[nodiscard]] std::optional<QString> userEmail() const { return m_userEmail; }
    [[nodiscard]] std::optional<QString> userId() const { return m_userId; }
    [[nodiscard]] QString userEmailText() const { return m_userEmail.value_or(QString()); }
    [[nodiscard]] QString userIdText() const { return m_userId.value_or(QString()); }
    [[nodiscard]] bool pendingReachableRefresh() const { return m_pendingReachableRefresh; }
    [[nodiscard]] int transientRetryCount() const { return m_transientRetryCount; }
    /** Invalid (the distant past) until the first wake check. */
    [[nodiscard]] QDateTime lastWakeHandled() const { return m_lastWakeHandled; }
    /** Changes with every sign-in and sign-out. */
    [[nodiscard]] quint64 signInGeneration() const { return m_signInGeneration; }
    /**
     * Starts a new sign-in generation: outcomes of refreshes started before are dropped, and later token requests
     * start a fresh refresh instead of joining the old one. Sign-in (before storing new tokens), sign-out and the
     * forced re-authentication call this.
     */
    void beginSignInGeneration();
    /** Whether a planned refresh is armed. */
    [[nodiscard]] bool hasRefreshTimer() const { return m_refreshTimer != 0; }
    /** Whether a refresh is in flight. */
    [[nodiscard]] bool hasActiveRefresh() const { return m_activeRefresh != nullptr; }

    // Token refresh.

    /** The stored token while it stays valid for more than 60 s; otherwise the outcome of a "user" refresh. */
    QCoro::Task<QString> validAccessToken() override;
    /** Joins the refresh in flight, or starts one tagged with trigger. Throws AuthError. */
    QCoro::Task<QString> refreshAndGetToken(const QString &trigger) override;
    /** The bearer token of the current tokens (see currentTokens()), expired or not. */
    [[nodiscard]] std::optional<QString> storedAccessToken() const override;
    /**
     * The bearer token of the current tokens when it stays valid for more than 60 s at now, without network: the
     * sign-in check of a dictation. Unlike hasValidStoredToken(store, now) it sees tokens kept in memory after a
     * failed save.
     */
    [[nodiscard]] std::optional<QString> validCurrentAccessToken(const QDateTime &now) const;

    /**
     * The tokens of the session: the token file, or, while a save has failed, the tokens kept in memory (a rotated
     * refresh token must never be lost). Those are saved again at the next chance: the next token request, refresh,
     * wake or return of the network.
     */
    [[nodiscard]] AuthTokenStore::TokenMap currentTokens() const;
    /** Whether tokens wait in memory for a save that failed. */
    [[nodiscard]] bool hasUnsavedTokens() const { return m_unsavedTokens.has_value(); }

    /** Claims of a JWT's payload, unverified; empty for anything that is not a JWT with a JSON object payload. */
    [[nodiscard]] static QJsonObject decodeJWTClaims(const QString &token);

    /** Stores a refresh's tokens, marks the user signed in and plans the next refresh. */
    void applyRefreshedTokens(const LogtoTokenResponse &response, const QString &sentRefreshToken,
                              const QJsonObject &claims);
    /** After a failed refresh: a rejection forces re-authentication; other failures leave the user signed in. */
    void applyTerminalDecision(const AuthError &error, const QString &trigger);
    /** Deletes the token file, cancels the planned refresh, signs out and posts "zantoc.sessionExpired". */
    void forceReauth();
    /** Plans the next refresh 5 minutes before expiry but at least 60 s ahead, on a wall-clock deadline. */
    void scheduleRefresh(qint64 remainingSeconds);
    /** Cancels the planned refresh, if any. */
    void cancelRefreshTimer();

    // Background refreshes.

    /** One refresh through the shared refresh, then the retry bookkeeping; never throws. */
    QCoro::Task<> refreshInBackground(QString trigger);
    /** Starts refreshInBackground without waiting for it. */
    void startBackgroundRefresh(const QString &trigger);
    void scheduleTransientRetry();
    void transientRetryFire(int delaySeconds);
    void refreshTimerFire();
    /** After a wake or unlock: refresh a token about to expire, or re-arm the planned refresh. */
    void handleSystemWake(const QString &notificationName);
    /** After the network returned: retry an owed refresh. */
    void handleNetworkReachable();
    /** Connects the wake source to handleSystemWake. */
    void observeSystemWake();
    /** Connects the reachability's networkDidBecomeReachable() to handleNetworkReachable. */
    void observeReachability();

    // ---- Sign-in, sign-out, profile and start-up: AuthManagerSignIn.cpp ----

    /**
     * The start-up of a new manager, in this order: start network reachability, restore the session from the token
     * file (loadStoredTokens), then observe wake and the network's return. Call once, right after construction.
     */
    void start();
    /** Restores the signed-in state from the token file; an expired token starts a "bootstrap" refresh. */
    void loadStoredTokens();

    /**
     * Signs in through the browser (authorisation code with PKCE): opens the authorisation URL and waits, without
     * time limit, for handleAuthCallback(). Throws CancellationError when cancelled or replaced by a newer sign-in,
     * AuthError (invalid callback, exchange failed), TransportError or DecodingError.
     */
    QCoro::Task<> login(bool forceRelogin);
    /** Ends a sign-in that waits for its callback with CancellationError; nothing else changes. */
    void cancelPendingLogin();
    /** Resumes the waiting sign-in with url; with none waiting the URL is dropped. Validation is login()'s. */
    void handleAuthCallback(const QUrl &url);
    /** Exchanges the authorisation code for tokens and applies them. */
    QCoro::Task<> exchangeToken(QString code, QString verifier);
    /** Stores a sign-in's tokens (in memory when the save fails) and signs in; returns whether they were saved. */
    bool applyLoginTokens(const LogtoTokenResponse &response, const QJsonObject &claims, bool refreshTokenIssued);
    /** Tells the API server, then forgets the local session; never throws. */
    QCoro::Task<> logout();
    /** Deletes the token file, cancels the planned refresh, signs out and resets the analytics identity. */
    void clearLocalSession();
    /** Fills in the e-mail and user id from "/auth/profile"; silent on every failure. */
    QCoro::Task<> fetchProfile();
    void applyProfile(const QString &display, const QJsonObject &profile);

    /** The authorisation URL of one sign-in: "/oidc/auth" with its eight query items in their fixed order. */
    [[nodiscard]] QUrl authorizationURL(const QString &state, const QString &challenge, const QString &prompt) const;
    [[nodiscard]] static QString makeCodeVerifier();
    [[nodiscard]] static QString makeCodeChallenge(const QString &verifier);
    [[nodiscard]] static QString makeState();

    /** The state of the sign-in in progress; empty when none. */
    [[nodiscard]] std::optional<QString> pendingState() const { return m_pendingState; }
    [[nodiscard]] bool hasPendingLogin() const { return m_pendingContinuation != nullptr; }
    /** Where login() opens the authorisation URL (the composition root sets the desktop's browser); required. */
    void setUrlOpener(UrlOpener *opener);
    /**
     * Turns isAuthenticated off (notifying only on a change) and touches nothing else: the main window's answer to
     * "navigateToAuth", which shows the sign-in screen.
     */
    void markNotAuthenticated() { setAuthenticated(false); }

Q_SIGNALS:
    void pendingStateChanged();
    void pendingContinuationChanged();

private:
    struct PendingLogin;
    void setPendingState(const std::optional<QString> &value);
    void resolvePendingLogin(const std::shared_ptr<PendingLogin> &pending, std::optional<QUrl> url);

    std::shared_ptr<PendingLogin> m_pendingContinuation;
    std::optional<QString> m_pendingState;
    UrlOpener *m_urlOpener = nullptr;

public:
    // ---- end of sign-in block ----

Q_SIGNALS:
    void isAuthenticatedChanged();
    void userEmailChanged();
    void userIdChanged();
    void pendingReachableRefreshChanged();
    void transientRetryCountChanged();
    void lastWakeHandledChanged();

private:
    struct RefreshFlight;

    void setAuthenticated(bool value);
    void setUserEmail(const std::optional<QString> &value);
    void setUserId(const std::optional<QString> &value);
    void setPendingReachableRefresh(bool value);
    void setTransientRetryCount(int value);
    void setLastWakeHandled(const QDateTime &value);
    QCoro::Task<> refreshTaskBody(std::shared_ptr<RefreshFlight> flight, QString trigger);
    /** One refresh request; on success the new tokens are stored. Throws AuthError. */
    QCoro::Task<> refresh(quint64 generation);
    /** Saves map; when that fails keeps it in memory (currentTokens()) and returns false. */
    bool saveTokens(const AuthTokenStore::TokenMap &map);
    void retryUnsavedTokens();
    /** Deletes the token file and the tokens kept in memory. */
    void forgetTokens();
    static void finishFlight(const QPointer<AuthManager> &self, const std::shared_ptr<RefreshFlight> &flight,
                             std::optional<AuthError> error, const QString &token = {});

    AuthTokenStore m_tokenStore;
    std::optional<AuthTokenStore::TokenMap> m_unsavedTokens;
    Clock *m_clock;
    ApiSession *m_apiSession;
    NetworkReachability *m_reachability;
    ISystemWakeSource *m_wakeSource;
    QString m_identityServiceOrigin;
    QString m_signInClientId;
    QString m_signInRedirectURI;
    QString m_apiServerOrigin;

    bool m_isAuthenticated = false;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_userId;
    Clock::TimerId m_refreshTimer = 0;
    std::shared_ptr<RefreshFlight> m_activeRefresh;
    bool m_pendingReachableRefresh = false;
    int m_transientRetryCount = 0;
    QDateTime m_lastWakeHandled;
    quint64 m_signInGeneration = 1;
};
