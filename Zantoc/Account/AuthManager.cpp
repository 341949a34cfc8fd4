/*
 * Hands out bearer tokens for the signed-in session and keeps them fresh, with one shared refresh
 * at a time per session. A caller, the timer, a retry, a wake event or the returning network all
 * lead to refreshAndGetToken(), which starts or joins a RefreshFlight. Its body,
 * refreshTaskBody(), runs refresh() at most twice and ends with new tokens, a session left as it
 * was, or a forced sign-out. The sign-in generation ties a flight to the session it began in, so a
 * late outcome cannot touch a later session. Coroutines that resume after a wait must check that
 * the manager still exists before they use its members.
 */
#include "Account/AuthManager.h"

#include "Account/AnalyticsTracker.h"
#include "Account/ApiSession.h"
#include "Account/AuthLog.h"
#include "Account/NetworkReachability.h"
#include "Core/NotificationCenter.h"
#include "Platform/ISystemWakeSource.h"
#include "Platform/OneShot.h"
#include "Platform/SharedInstance.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
// constinit demands constant initialization, so this slot is ready before any dynamic initializer
// runs.
constinit SharedInstance<AuthManager> s_shared{"AuthManager::shared()"};

const QString accessTokenKey = AuthTokenStore::accessTokenKey();
const QString refreshTokenKey = AuthTokenStore::refreshTokenKey();
const QString tokenExpiryKey = AuthTokenStore::tokenExpiryKey();

// Needs both a non-empty access token and a readable expiry strictly later than now plus the
// margin; an expiry exactly at the margin already counts as too late.
bool hasValidToken(const AuthTokenStore::TokenMap &map, const QDateTime &now)
{
    // An expiry alone is not a session: without a bearer token every request would fail.
    if (map.value(accessTokenKey).isEmpty())
        return false;
    const std::optional<QDateTime> expiry = AuthTokenStore::parseExpiry(map.value(tokenExpiryKey));
    return expiry && *expiry > now.addSecs(AuthManager::validityMarginSeconds);
}
} // namespace

// The refresh in flight. Everyone who asks for a token while it runs waits here for the same outcome.
struct AuthManager::RefreshFlight {
    // The value of m_signInGeneration when the flight began; a different value after a wait means
    // its session is over.
    quint64 generation = 0;
    // Meaningful only while error is empty.
    QString token;
    std::optional<AuthError> error;
    // Resolved last, after error and token are written, because waiters read both as soon as they
    // resume.
    OneShot<> finished;
};

// Connects no events and arms no timer: observeSystemWake(), observeReachability() and
// scheduleRefresh() do that. A null clock falls back to the shared one, while a null reachability
// or wake source just disables what depends on it.
AuthManager::AuthManager(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_tokenStore(std::move(dependencies.tokenStore))
    , m_clock(dependencies.clock ? dependencies.clock : Clock::shared())
    , m_apiSession(dependencies.apiSession)
    , m_reachability(dependencies.reachability)
    , m_wakeSource(dependencies.wakeSource)
    , m_identityServiceOrigin(std::move(dependencies.identityServiceOrigin))
    , m_signInClientId(std::move(dependencies.signInClientId))
    , m_signInRedirectURI(std::move(dependencies.signInRedirectURI))
    , m_apiServerOrigin(std::move(dependencies.apiServerOrigin))
{
    // The session sends through its token provider: this manager is it, for its whole life.
    if (m_apiSession)
        m_apiSession->setTokenProvider(this);
}

AuthManager::~AuthManager()
{
    cancelRefreshTimer();
    // Cleared only while it still points here, since another manager may have registered itself
    // meanwhile and must stay registered.
    if (m_apiSession && m_apiSession->tokenProvider() == this)
        m_apiSession->setTokenProvider(nullptr);
    s_shared.uninstall(this);
}

AuthManager *AuthManager::shared()
{
    return s_shared.find();
}

void AuthManager::install(AuthManager *manager)
{
    s_shared.install(manager);
}

void AuthManager::log(const QString &message)
{
    AuthLog::log(message);
}

// Asks the installed manager first because it may hold tokens newer than the file's after a failed
// save. The file is read directly only when no manager is installed.
bool AuthManager::hasValidStoredToken()
{
    if (AuthManager *manager = s_shared.find())
        return hasValidToken(manager->currentTokens(), Clock::shared()->now());
    return hasValidStoredToken(AuthTokenStore(), Clock::shared()->now());
}

bool AuthManager::hasValidStoredToken(const AuthTokenStore &store, const QDateTime &now)
{
    return hasValidToken(store.readAll(), now);
}

// ---- The tokens: the file, or the ones a failed save left in memory ----

AuthTokenStore::TokenMap AuthManager::currentTokens() const
{
    // The copy in memory replaces the file's map as a whole; the two are not merged.
    return m_unsavedTokens ? *m_unsavedTokens : m_tokenStore.readAll();
}

// False does not mean the tokens are lost: they stay usable in this process, but vanish if it ends
// before a later save succeeds. A success drops the memory copy, which makes the file the source
// again.
bool AuthManager::saveTokens(const AuthTokenStore::TokenMap &map)
{
    if (m_tokenStore.saveTokens(map)) {
        m_unsavedTokens.reset();
        return true;
    }
    // The refresh token may have been rotated: the old one on disk is already spent. Keep the new ones in memory
    // until a save succeeds.
    m_unsavedTokens = map;
    log(u"saveTokens() — keeping the tokens in memory until the next save"_s);
    return false;
}

// A failed save has no timer of its own. It is tried again from here whenever a token is requested
// or refreshed, the system wakes or the network returns.
void AuthManager::retryUnsavedTokens()
{
    if (!m_unsavedTokens)
        return;
    log(u"retryUnsavedTokens() — saving the tokens kept in memory"_s);
    // The argument refers to the map inside m_unsavedTokens, so saveTokens() must not read it
    // after its reset(). If the save fails again, the map is assigned to itself and stays as it
    // is.
    saveTokens(*m_unsavedTokens);
}

// Both copies have to go: one left in memory would be preferred by currentTokens() and bring the
// session back.
void AuthManager::forgetTokens()
{
    m_unsavedTokens.reset();
    m_tokenStore.clearAll();
}

// ---- Observable state ----

void AuthManager::setAuthenticated(bool value)
{
    // As in the setters below, an equal value emits nothing, and the field is written before the
    // signal so that slots read the new value.
    if (m_isAuthenticated == value)
        return;
    m_isAuthenticated = value;
    Q_EMIT isAuthenticatedChanged();
}

void AuthManager::setUserEmail(const std::optional<QString> &value)
{
    if (m_userEmail == value)
        return;
    m_userEmail = value;
    Q_EMIT userEmailChanged();
}

void AuthManager::setUserId(const std::optional<QString> &value)
{
    if (m_userId == value)
        return;
    m_userId = value;
    Q_EMIT userIdChanged();
}

void AuthManager::setPendingReachableRefresh(bool value)
{
    if (m_pendingReachableRefresh == value)
        return;
    m_pendingReachableRefresh = value;
    Q_EMIT pendingReachableRefreshChanged();
}

void AuthManager::setTransientRetryCount(int value)
{
    if (m_transientRetryCount == value)
        return;
    m_transientRetryCount = value;
    Q_EMIT transientRetryCountChanged();
}

void AuthManager::setLastWakeHandled(const QDateTime &value)
{
    if (m_lastWakeHandled == value)
        return;
    m_lastWakeHandled = value;
    Q_EMIT lastWakeHandledChanged();
}

// Marks the end of one session's claim on the tokens. A coroutine that captured the old number
// finds the mismatch after its next wait and gives up, while a refresh started after this call
// gets the new number and its own flight.
void AuthManager::beginSignInGeneration()
{
    ++m_signInGeneration;
    // The refresh in flight belongs to the old session: it keeps running for those already waiting on it, but
    // nobody joins it any more and its outcome is dropped.
    m_activeRefresh.reset();
}

// ---- Token getter and the shared refresh ----

QCoro::Task<QString> AuthManager::validAccessToken()
{
    retryUnsavedTokens();
    const AuthTokenStore::TokenMap map = currentTokens();
    if (map.contains(accessTokenKey)) {
        const std::optional<QDateTime> expiry = AuthTokenStore::parseExpiry(map.value(tokenExpiryKey));
        // A token inside the margin is not returned even though it has not expired yet; it goes
        // through a refresh, as does one whose expiry cannot be read.
        if (expiry && *expiry > m_clock->now().addSecs(validityMarginSeconds))
            co_return map.value(accessTokenKey);
    }
    const QString trigger = u"user"_s;
    QCoro::Task<QString> refreshing = refreshAndGetToken(trigger);
    QString token = co_await refreshing;
    co_return token;
}

QCoro::Task<QString> AuthManager::refreshAndGetToken(const QString &triggerParameter)
{
    // The caller's text may be a temporary that is gone once we suspend.
    const QString trigger = triggerParameter;
    // This own reference keeps the flight alive after m_activeRefresh is reset or the manager is
    // destroyed.
    std::shared_ptr<RefreshFlight> flight = m_activeRefresh;
    if (flight) {
        // A joiner's trigger is only logged. If "timer" started the flight and "user" joins it,
        // the analytics event says "timer".
        log(u"refreshAndGetToken() — joining existing task (trigger="_s + trigger + u")"_s);
    } else {
        flight = std::make_shared<RefreshFlight>();
        flight->generation = m_signInGeneration;
        // Must be set before the body starts. A body that finished at once would otherwise find
        // nothing to clear, and the finished flight would be stored afterwards and handed to every
        // later caller.
        m_activeRefresh = flight;
        // Runs on its own; it may even finish before we start waiting.
        [[maybe_unused]] QCoro::Task<> task = refreshTaskBody(flight, trigger);
    }
    co_await flight->finished;
    // Only the flight is touched from here on: the manager may be gone.
    if (flight->error)
        throw *flight->error;
    // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the token for the next waiter.
    co_return QString(flight->token);
}

// Does not look at the expiry, so the token may be out of date. refreshTaskBody() uses it to read
// back what refresh() has just stored.
std::optional<QString> AuthManager::storedAccessToken() const
{
    const AuthTokenStore::TokenMap map = currentTokens();
    if (!map.contains(accessTokenKey))
        return std::nullopt;
    return map.value(accessTokenKey);
}

// Answers from the tokens at hand and never starts a refresh; validAccessToken() is the one that
// does.
std::optional<QString> AuthManager::validCurrentAccessToken(const QDateTime &now) const
{
    const AuthTokenStore::TokenMap map = currentTokens();
    if (!hasValidToken(map, now))
        return std::nullopt;
    return map.value(accessTokenKey);
}

// Releases the waiters even when the manager is gone, which is why it takes self as a pointer that
// may be null.
void AuthManager::finishFlight(const QPointer<AuthManager> &self, const std::shared_ptr<RefreshFlight> &flight,
                               std::optional<AuthError> error, const QString &token)
{
    flight->error = std::move(error);
    flight->token = token;
    // After a generation change the slot may hold a newer flight, which must stay. Clearing comes
    // before resolve(), so that a waiter who asks again starts a new flight instead of joining
    // this finished one.
    if (self && self->m_activeRefresh == flight)
        self->m_activeRefresh.reset();
    flight->finished.resolve();
}

// Each return is preceded by one finishFlight() call; a path without it would leave the waiters
// suspended for good. The flight and the trigger are taken by value so that they live in the
// coroutine frame across the waits.
QCoro::Task<> AuthManager::refreshTaskBody(std::shared_ptr<RefreshFlight> flight, QString trigger)
{
    const QPointer<AuthManager> self(this);
    const quint64 generation = flight->generation;

    // The language forbids co_await inside a catch handler, so the error is carried out of it and
    // handled below, where the retry can wait.
    std::optional<AuthError> first;
    try {
        co_await refresh(generation);
    } catch (const AuthError &error) {
        first = error;
    }
    // self is tested first because m_signInGeneration may not be read once the manager is gone.
    // Leaving before applyTerminalDecision() keeps a rejection of the old session from signing out
    // the new one.
    if (!self || generation != m_signInGeneration) {
        finishFlight(self, flight, AuthError::notAuthenticated());
        co_return;
    }
    if (!first) {
        if (const std::optional<QString> token = storedAccessToken()) {
            AnalyticsTracker::trackAuthRefreshSucceeded(trigger);
            finishFlight(self, flight, std::nullopt, *token);
            co_return;
        }
        // A refresh that reported success but left no token to read counts as transient, so it
        // gets the retry too.
        first = AuthError::refreshTransient(u"no_token_after_refresh"_s);
    }

    // A rejection would not change on a second try, so it is decided now. The decision comes
    // before the flight ends, so waiters resume with the signed-out state already in place.
    if (first->kind() != AuthError::Kind::RefreshTransient) {
        applyTerminalDecision(*first, trigger);
        finishFlight(self, flight, first);
        co_return;
    }

    log(u"refreshAndGetToken() — transient ("_s + first->reason() + u"), retrying once"_s);
    // The flight stays active during this pause, so new callers join it. Signing out or in again
    // is possible meanwhile, hence the repeated check.
    co_await m_clock->sleep(refreshRetryDelayMs);
    if (!self || generation != m_signInGeneration) {
        finishFlight(self, flight, AuthError::notAuthenticated());
        co_return;
    }

    std::optional<AuthError> second;
    try {
        co_await refresh(generation);
    } catch (const AuthError &error) {
        second = error;
    }
    if (!self || generation != m_signInGeneration) {
        finishFlight(self, flight, AuthError::notAuthenticated());
        co_return;
    }
    if (!second) {
        if (const std::optional<QString> token = storedAccessToken()) {
            log(u"refreshAndGetToken() — succeeded on retry"_s);
            AnalyticsTracker::trackAuthRefreshSucceeded(trigger);
            finishFlight(self, flight, std::nullopt, *token);
            co_return;
        }
        second = AuthError::refreshTransient(u"no_token_after_retry"_s);
    }
    // No third attempt here. A second transient failure leaves the user signed in and goes to the
    // waiters as an error; refreshInBackground() may then plan a later try.
    applyTerminalDecision(*second, trigger);
    finishFlight(self, flight, second);
}

// Returns normally only once new tokens are applied; other outcomes throw. RefreshRejected ends
// the session, RefreshTransient allows another try, and NotAuthenticated means the manager or the
// session this refresh belonged to is gone.
QCoro::Task<> AuthManager::refresh(quint64 generation)
{
    QPointer<AuthManager> self(this);
    retryUnsavedTokens();
    const AuthTokenStore::TokenMap map = currentTokens();
    const QString refreshToken = map.value(refreshTokenKey);
    if (refreshToken.isEmpty()) {
        log(u"refresh() — no refresh_token (nil or empty)"_s);
        // Status 0 marks a rejection without any request; it leads to the same forced sign-out as
        // one from the server.
        throw AuthError::refreshRejected(0);
    }
    log(u"refresh() — using stored refresh token"_s);

    QNetworkRequest request(QUrl(m_identityServiceOrigin + u"/oidc/token"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Form values are percent-encoded: a "+" or "&" in a token must not change the form. URL-safe values, as
    // issued, stay byte for byte the same.
    const QByteArray body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken)
        + "&client_id=" + QUrl::toPercentEncoding(m_signInClientId);
    // This overload attaches no bearer token. A Valid one could ask this manager for a token and
    // wait for the very flight that is sending. The idle limit is raised from 30 s to 60 s, while
    // ApiSession still ends the whole request at 60 s.
    const ApiResponse response = co_await m_apiSession->send(request, "POST", body, 60000);

    if (!self)
        throw AuthError::notAuthenticated();
    // Tested before the answer is used: a late 200 would otherwise store the old session's tokens
    // after a sign-out or over those of a new sign-in.
    if (generation != m_signInGeneration) {
        log(u"refresh() — outcome dropped: signed out or signed in again meanwhile"_s);
        throw AuthError::notAuthenticated();
    }
    if (!response.isHttp()) {
        log(u"refresh() — transport error (transient): "_s + response.errorDescription);
        // A time-out, for example, gives the reason "urlerror_-1001".
        throw AuthError::refreshTransient(u"urlerror_"_s + QString::number(response.urlErrorCode));
    }
    const int status = response.status;
    if (status == 200) {
        const std::optional<LogtoTokenResponse> tokens = LogtoTokenResponse::decode(response.body);
        if (!tokens) {
            log(u"refresh() — HTTP 200 but body decode failed (transient)"_s);
            throw AuthError::refreshTransient(u"decode_200"_s);
        }
        const QJsonObject claims = decodeJWTClaims(tokens->idToken);
        applyRefreshedTokens(*tokens, refreshToken, claims);
        log(u"refresh() — SUCCESS via Logto PKCE, expiresIn="_s + QString::number(tokens->expiresIn));
        co_return;
    }
    // Only these three statuses count as final. Any other, such as 500, falls through to the
    // transient case with the reason "http_500" and keeps the session.
    if (status == 400 || status == 401 || status == 403) {
        log(u"refresh() — REJECTED: HTTP "_s + QString::number(status) + u", responseBytes="_s
            + QString::number(response.body.size()));
        throw AuthError::refreshRejected(status);
    }
    log(u"refresh() — TRANSIENT: HTTP "_s + QString::number(status) + u", responseBytes="_s
        + QString::number(response.body.size()));
    throw AuthError::refreshTransient(u"http_"_s + QString::number(status));
}

// Any malformed input gives an empty object instead of an error, so a refresh still succeeds and
// applyRefreshedTokens() keeps the known email and user id.
QJsonObject AuthManager::decodeJWTClaims(const QString &token)
{
    // Empty pieces are dropped before counting, so "a.b." has two pieces and is turned down.
    const QStringList pieces = token.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return {};
    QString payload = pieces.at(1);
    // JWTs use the URL-safe base64 alphabet without padding. This restores the standard form: a
    // payload of 10 characters gets two "=" and becomes 12 long.
    payload.replace(u'-', u'+').replace(u'_', u'/');
    while (payload.size() % 4 != 0)
        payload.append(u'=');
    // Without this option Qt skips invalid characters and would decode a damaged payload to
    // something else.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

void AuthManager::applyRefreshedTokens(const LogtoTokenResponse &response, const QString &sentRefreshToken,
                                       const QJsonObject &claims)
{
    // An answer without a refresh token means that the one just sent stays in use.
    const QString refreshToken = response.refreshToken.value_or(sentRefreshToken);
    const QJsonValue emailClaim = claims.value(u"email"_s);
    const QJsonValue subClaim = claims.value(u"sub"_s);
    // A claim that is missing or not a string leaves the present value alone, so it does not erase
    // a known email or id.
    const std::optional<QString> email = emailClaim.isString() ? std::optional(emailClaim.toString()) : m_userEmail;
    const std::optional<QString> user = subClaim.isString() ? std::optional(subClaim.toString()) : m_userId;

    // Stored before the setters emit, so slots that ask for a token already find the new one. The
    // result can be ignored because a failed save keeps the tokens in memory.
    saveTokens(AuthTokenStore::withTokens(currentTokens(), response.idToken, refreshToken, response.expiresIn, email,
                                          user, m_clock->now()));
    setAuthenticated(true);
    setUserEmail(email);
    setUserId(user);
    scheduleRefresh(response.expiresIn);
}

// Only a rejection ends the session; the other kinds are logged and reported to analytics, and the
// tokens stay.
void AuthManager::applyTerminalDecision(const AuthError &error, const QString &trigger)
{
    switch (error.kind()) {
    case AuthError::Kind::RefreshRejected:
        log(u"applyTerminalDecision() — REJECTED (status="_s + QString::number(error.status()) + u", trigger="_s
            + trigger + u"): forcing re-auth"_s);
        forceReauth();
        AnalyticsTracker::trackAuthRefreshRejected(trigger, error.status());
        break;
    case AuthError::Kind::RefreshTransient:
        log(u"applyTerminalDecision() — TRANSIENT ("_s + error.reason() + u", trigger="_s + trigger
            + u"): staying authenticated"_s);
        AnalyticsTracker::trackAuthRefreshTransient(trigger, error.reason());
        break;
    default:
        log(u"applyTerminalDecision() — other error (trigger="_s + trigger + u"): "_s + error.message());
        AnalyticsTracker::trackAuthRefreshTransient(trigger, u"other"_s);
        break;
    }
}

// The tokens go first, so slots of the signals below find none. The notification comes last, when
// state, timer and generation all belong to the signed-out session.
void AuthManager::forceReauth()
{
    forgetTokens();
    cancelRefreshTimer();
    setAuthenticated(false);
    setUserEmail(std::nullopt);
    setUserId(std::nullopt);
    beginSignInGeneration();
    NotificationCenter::shared()->post(sessionExpiredNotification());
}

void AuthManager::cancelRefreshTimer()
{
    // 0 stands for "no timer armed".
    if (m_refreshTimer != 0) {
        m_clock->cancel(m_refreshTimer);
        m_refreshTimer = 0;
    }
}

void AuthManager::scheduleRefresh(qint64 remainingSeconds)
{
    cancelRefreshTimer();
    // Aims at five minutes before expiry, but at least a minute from now: 3600 s gives 3300 s,
    // while 200 s or a negative remainder gives 60 s.
    const qint64 delay = std::max<qint64>(60, remainingSeconds - 300);
    // A wall-clock deadline: it fires on time even when the machine slept in between.
    m_refreshTimer = m_clock->scheduleAt(m_clock->now().addSecs(delay), this, [this] {
        // The id is spent once the timer fires, so it is cleared before the refresh can arm the
        // next one.
        m_refreshTimer = 0;
        refreshTimerFire();
    });
    log(u"scheduleRefresh() — next refresh in "_s + QString::number(delay)
        + u"s (DispatchSourceTimer.strict + wallDeadline)"_s);
}

// ---- Background refreshes ----

QCoro::Task<> AuthManager::refreshInBackground(QString trigger)
{
    // Nobody waits for this task, so an AuthError is turned into state and log lines here instead
    // of being passed on.
    QPointer<AuthManager> self(this);
    std::optional<AuthError> failure;
    try {
        QCoro::Task<QString> refreshing = refreshAndGetToken(trigger);
        co_await refreshing;
    } catch (const AuthError &error) {
        failure = error;
    }
    if (!failure) {
        log(u"refreshInBackground("_s + trigger + u") — success"_s);
        if (self) {
            setPendingReachableRefresh(false);
            // The next series of failures starts again at the shortest delay.
            setTransientRetryCount(0);
        }
    } else if (failure->kind() == AuthError::Kind::RefreshTransient) {
        log(u"refreshInBackground("_s + trigger + u") — transient ("_s + failure->reason() + u"), will retry"_s);
        if (self) {
            // Set even if no further retry is planned, because handleNetworkReachable() relies on
            // it to try again when the network returns.
            setPendingReachableRefresh(true);
            scheduleTransientRetry();
        }
    } else {
        // Nothing is left to do: a rejection has already signed the user out in
        // applyTerminalDecision(), and otherwise the session had been replaced.
        log(u"refreshInBackground("_s + trigger + u") — terminal: "_s + failure->message());
    }
}

void AuthManager::startBackgroundRefresh(const QString &trigger)
{
    // Dropping a QCoro task does not cancel it; the coroutine runs on by itself.
    [[maybe_unused]] QCoro::Task<> task = refreshInBackground(trigger);
}

void AuthManager::scheduleTransientRetry()
{
    if (m_transientRetryCount > maxTransientRetries - 1) {
        log(u"scheduleTransientRetry() — max attempts, waiting for reachability/wake"_s);
        return;
    }
    // Doubles with each attempt up to a minute: counts 0, 1 and 2 give 10, 20 and 40 s, and count
    // 3 gives 60 instead of 80.
    const int delaySeconds = std::min(10 << m_transientRetryCount, 60);
    setTransientRetryCount(m_transientRetryCount + 1);
    m_clock->schedule(qint64(delaySeconds) * 1000, this, [this, delaySeconds] { transientRetryFire(delaySeconds); });
}

void AuthManager::transientRetryFire(int delaySeconds)
{
    // The planned retry is not cancelled by a sign-out or by a refresh that succeeds earlier, so
    // both are checked when it fires.
    if (!m_isAuthenticated || !m_pendingReachableRefresh)
        return;
    log(u"scheduleTransientRetry() — retry #"_s + QString::number(m_transientRetryCount) + u" after "_s
        + QString::number(delaySeconds) + u"s"_s);
    startBackgroundRefresh(u"retry"_s);
}

void AuthManager::refreshTimerFire()
{
    startBackgroundRefresh(u"timer"_s);
}

void AuthManager::handleSystemWake(const QString &notificationName)
{
    if (!m_isAuthenticated)
        return;
    const QDateTime now = m_clock->now();
    // One wake usually brings several events at once; only the first counts.
    if (m_lastWakeHandled.isValid() && m_lastWakeHandled.msecsTo(now) < wakeDebounceMs)
        return;
    setLastWakeHandled(now);
    log(u"system wake/unlock ("_s + notificationName + u") — checking token freshness"_s);

    retryUnsavedTokens();
    const AuthTokenStore::TokenMap map = currentTokens();
    const std::optional<QDateTime> expiry = AuthTokenStore::parseExpiry(map.value(tokenExpiryKey));
    // Without a readable expiry there is nothing to compare with or to set the timer by.
    if (!expiry)
        return;
    if (*expiry < now.addSecs(wakeExpiryWindowSeconds)) {
        // Without a reachability object the network counts as connected, as it does in ApiSession.
        if (m_reachability && !m_reachability->isConnected()) {
            log(u"system wake — token expiring but offline, deferring to reachability"_s);
            setPendingReachableRefresh(true);
            return;
        }
        log(u"system wake — token expiring, network up, refreshing"_s);
        startBackgroundRefresh(u"wake"_s);
        return;
    }
    // A timer armed before the sleep may be stale.
    log(u"system wake — token still valid, rescheduling timer"_s);
    scheduleRefresh(now.secsTo(*expiry));
}

// The pending flag is not cleared here but by refreshInBackground() on success, so a failed try
// stays pending. Unsaved tokens are saved first, whatever the sign-in state.
void AuthManager::handleNetworkReachable()
{
    retryUnsavedTokens();
    if (!m_isAuthenticated || !m_pendingReachableRefresh)
        return;
    log(u"network reachable — retrying deferred token refresh"_s);
    startBackgroundRefresh(u"reachability"_s);
}

// Call this and observeReachability() once each: a repeated connect() adds a second connection,
// and the handler would run twice per event.
void AuthManager::observeSystemWake()
{
    if (m_wakeSource)
        connect(m_wakeSource, &ISystemWakeSource::woke, this, &AuthManager::handleSystemWake);
}

void AuthManager::observeReachability()
{
    if (m_reachability)
        connect(m_reachability, &NetworkReachability::networkDidBecomeReachable, this,
                &AuthManager::handleNetworkReachable);
}
