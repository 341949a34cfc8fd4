// Sign-in through the browser, sign-out, the profile and the start-up of the sign-in manager.

#include "Account/AuthManager.h"

#include "Account/AnalyticsTracker.h"
#include "Account/ApiSession.h"
#include "Account/CancellationError.h"
#include "Account/DecodingError.h"
#include "Account/NetworkReachability.h"
#include "Account/Pkce.h"
#include "Core/BuildChannel.h"
#include "Core/SettingsSuites.h"
#include "Platform/OneShot.h"
#include "Platform/UrlOpener.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
// The keys come from AuthTokenStore, so the maps read and written here use the same entry names as
// the token file. kEmail also serves as the claim name when exchangeToken() logs the e-mail.
const QString kAccessToken = AuthTokenStore::accessTokenKey();
const QString kRefreshToken = AuthTokenStore::refreshTokenKey();
const QString kTokenExpiry = AuthTokenStore::tokenExpiryKey();
const QString kEmail = AuthTokenStore::emailKey();
const QString kUserId = AuthTokenStore::userIdKey();
const QString kLoginCompletedBefore = u"analytics.loginCompletedBefore"_s;
// In milliseconds, so one minute. The token exchange, the sign-out call and the profile call share
// it; the wait for the browser callback has no limit.
constexpr int kAccountRequestTimeoutMs = 60000;

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// A missing name and a value of another type, such as a number, both give nullopt. An empty string
// is still a string and comes back as an empty value, so callers that care must test for it.
std::optional<QString> textClaim(const QJsonObject &claims, const QString &name)
{
    const QJsonValue value = claims.value(name);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Percent-encoding of a query item: the characters of the URL query set stay, except the item separators.
QByteArray queryComponent(const QString &value)
{
    // The separators "&", "=", "+" and "#" are not in the keep list and get encoded. The scope
    // "openid profile" becomes "openid%20profile", while the "://" of a redirect URI stays
    // readable.
    return QUrl::toPercentEncoding(value, "!$'()*,;:@/?");
}

// Percent-encoding of a form value from outside: everything but the unreserved characters.
QByteArray formComponent(const QString &value)
{
    // With no keep list, a code such as "a/b+c" becomes "a%2Fb%2Bc". A bare "+" in a form body
    // would be read back as a space and spoil the code.
    return QUrl::toPercentEncoding(value);
}

// A request to the API server with the stored bearer token as it stands.
ApiSession::Request bearerRequest(const QString &url, const QByteArray &verb)
{
    ApiSession::Request request;
    request.request = QNetworkRequest{QUrl(url)};
    request.verb = verb;
    request.bearer = ApiSession::Bearer::Stored;
    request.requestTimeoutMs = kAccountRequestTimeoutMs;
    return request;
}
} // namespace

// The one sign-in waiting for its callback: the callback's URL, or nothing when it was cancelled.
struct AuthManager::PendingLogin : OneShot<std::optional<QUrl>> {
};

// ---- Start-up ----

void AuthManager::start()
{
    log(u"AuthManager.init — starting loadStoredTokens"_s);
    if (m_reachability)
        m_reachability->start();
    // Runs before the wake and network observers are connected, so their handlers first see the
    // restored session and not the empty state of a new manager.
    loadStoredTokens();
    log(u"AuthManager.init — done, isAuthenticated="_s + boolText(m_isAuthenticated));
    observeSystemWake();
    observeReachability();
}

void AuthManager::loadStoredTokens()
{
    const AuthTokenStore::TokenMap map = m_tokenStore.readAll();
    // Used for the log only; the decisions below rest on the map's contents.
    const bool exists = QFileInfo::exists(tokenFileURL());
    QStringList quotedKeys;
    for (const QString &key : map.keys()) // QMap keys are sorted
        quotedKeys << u'"' + key + u'"';
    const QString refreshToken = map.value(kRefreshToken);
    const bool hasAccessToken = !map.value(kAccessToken).isEmpty();

    log(u"===== APP LAUNCH — loadStoredTokens() ====="_s);
    log(u"  tokenFileExists="_s + boolText(exists));
    log(u"  keys=["_s + quotedKeys.join(u", "_s) + u']');
    log(u"  hasAccessToken="_s + boolText(hasAccessToken));
    log(u"  hasRefreshToken="_s + boolText(!refreshToken.isEmpty()));
    log(u"  tokenExpiry="_s + map.value(kTokenExpiry, u"nil"_s));
    log(u"  email="_s + map.value(kEmail, u"nil"_s));
    if (refreshToken.size() > 8)
        log(u"  hasNonEmptyRefreshToken=true"_s);

    // A refresh token alone does not restore a session. Leaving here keeps the initial signed-out
    // state, with no e-mail, no user id and no refresh started.
    if (!hasAccessToken) {
        log(u"  → no access_token, staying unauthenticated"_s);
        return;
    }
    // contains() keeps a missing entry (nullopt) apart from one stored as an empty string. The
    // difference matters below, where only a missing e-mail triggers the profile request.
    setUserEmail(map.contains(kEmail) ? std::optional<QString>(map.value(kEmail)) : std::nullopt);
    setUserId(map.contains(kUserId) ? std::optional<QString>(map.value(kUserId)) : std::nullopt);

    const QDateTime now = m_clock->now();
    // A missing or unreadable expiry ends up as nullopt and is handled like an expired token: it
    // leads to a refresh, not to a sign-out.
    const std::optional<QDateTime> expiry =
        map.contains(kTokenExpiry) ? AuthTokenStore::parseExpiry(map.value(kTokenExpiry)) : std::nullopt;
    // The comparison is strict: a token with exactly 60 s left is refreshed, one with 61 s left is
    // used. The division drops fractions, so 90.9 s counts as 90 and the remaining time is never
    // overstated.
    if (expiry && *expiry > now.addSecs(validityMarginSeconds)) {
        const qint64 remaining = now.msecsTo(*expiry) / 1000;
        log(u"  → token valid, remaining="_s + QString::number(remaining) + u"s, scheduling refresh"_s);
        setAuthenticated(true);
        scheduleRefresh(remaining);
        // The request runs detached: destroying a QCoro task does not stop its coroutine, so the
        // profile arrives later while start-up goes on. fetchProfile() checks for itself that the
        // manager and the session still exist by then.
        if (!m_userEmail) [[maybe_unused]]
            QCoro::Task<> profile = fetchProfile();
        return;
    }
    log(u"  → token expired (expiry="_s + map.value(kTokenExpiry, u"nil"_s) + u"), refreshing via unified path"_s);
    // The user counts as signed in before the refresh has an answer. Setting this first matters:
    // if the refresh is rejected and signs the user out, that later change must have the last
    // word.
    setAuthenticated(true);
    startBackgroundRefresh(u"bootstrap"_s);
}

// ---- Sign-in ----

QString AuthManager::makeCodeVerifier()
{
    return Pkce::makeCodeVerifier();
}

QString AuthManager::makeCodeChallenge(const QString &verifier)
{
    return Pkce::makeCodeChallenge(verifier);
}

QString AuthManager::makeState()
{
    return Pkce::makeState();
}

void AuthManager::setUrlOpener(UrlOpener *opener)
{
    m_urlOpener = opener;
}

// The comparison keeps the signal to real changes, so clearing a state that is already empty
// notifies nobody.
void AuthManager::setPendingState(const std::optional<QString> &value)
{
    if (m_pendingState == value)
        return;
    m_pendingState = value;
    Q_EMIT pendingStateChanged();
}

// Joins the query by hand from encoded pieces, which keeps both the item order and the chosen
// encoding. Returns an empty QUrl when the result lacks a scheme or a host, for instance with an
// empty origin; login() turns that into an error before any browser opens.
QUrl AuthManager::authorizationURL(const QString &state, const QString &challenge, const QString &prompt) const
{
    const QList<std::pair<const char *, QString>> items = {
        {"client_id", m_signInClientId},
        {"redirect_uri", m_signInRedirectURI},
        {"response_type", u"code"_s},
        {"scope", u"openid profile email offline_access"_s},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", u"S256"_s},
        {"prompt", prompt},
    };
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QByteArray(name) + '=' + queryComponent(value);
    }
    const QUrl url = QUrl::fromEncoded(m_identityServiceOrigin.toUtf8() + "/oidc/auth?" + query, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty() ? url : QUrl();
}

QCoro::Task<> AuthManager::login(bool forceRelogin)
{
    QPointer<AuthManager> self = this;
    // At most one sign-in waits at a time. The earlier one resumes in a later event loop turn and
    // ends with CancellationError; it compares against its own local state, so it cannot mix with
    // this one.
    cancelPendingLogin();
    // "login" makes the identity service ask for credentials even if the browser still has a
    // session there; without it that session may be reused.
    const QString prompt = forceRelogin ? u"login consent"_s : u"consent"_s;
    const QString appId = BuildChannel::appId();
    log(u"login(forceRelogin="_s + boolText(forceRelogin) + u") — prompt="_s + prompt + u" bundleID="_s
        + (appId.isEmpty() ? u"nil"_s : appId) + u" logtoAppId="_s + m_signInClientId + u" callbackScheme="_s
        + m_signInRedirectURI.section(u"://"_s, 0, 0));

    // Only the challenge goes through the browser. The verifier stays in this coroutine until the
    // exchange, where it proves that whoever redeems the code also started the sign-in.
    const QString verifier = makeCodeVerifier();
    const QString challenge = makeCodeChallenge(verifier);
    const QString state = makeState();
    setPendingState(state);

    const QUrl authURL = authorizationURL(state, challenge, prompt);
    if (authURL.isEmpty()) {
        log(u"login() — FAILED to build authURL"_s);
        throw AuthError::invalidCallback();
    }
    log(u"login() — opening authorization URL"_s);
    if (!m_urlOpener)
        qFatal("AuthManager::login(): no browser opener set (setUrlOpener)");
    m_urlOpener->openUrl(authURL); // the answer does not matter: we wait anyway

    log(u"login() — waiting for callback URL..."_s);
    // The coroutine holds its own pointer because handleAuthCallback() and cancelPendingLogin()
    // reset the member right after resolving. The object must outlive that reset until the wait
    // below resumes.
    auto pending = std::make_shared<PendingLogin>();
    m_pendingContinuation = pending;
    Q_EMIT pendingContinuationChanged();
    const std::optional<QUrl> answer = co_await *pending;
    // No URL means cancelled or replaced; a null self means the manager was destroyed during the
    // wait. This must come before any use of members, since the wait can last arbitrarily long.
    if (!answer || !self)
        throw CancellationError();
    const QUrl callback = *answer;

    log(u"login() — received callback URL"_s);
    const QUrlQuery query(callback);
    const bool hasQuery = callback.isValid() && callback.hasQuery() && !query.isEmpty();
    // The first item of each name counts; values are compared exactly, case included.
    const QString code = query.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    const QString returnedState = query.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    // The returned state is compared with this coroutine's own copy, which ties the callback to
    // this very sign-in. A callback with a code but another or no state stops here, before
    // anything is sent to the token endpoint.
    if (!hasQuery || code.isEmpty() || returnedState.isEmpty() || returnedState != state) {
        log(u"login() — INVALID callback: state mismatch or missing code"_s);
        throw AuthError::invalidCallback();
    }
    log(u"login() — state OK, exchanging authorization code with Logto"_s);
    setPendingState(std::nullopt);
    co_await exchangeToken(code, verifier);
}

void AuthManager::resolvePendingLogin(const std::shared_ptr<PendingLogin> &pending, std::optional<QUrl> url)
{
    // Resume in a later turn of the event loop, so the waiting sign-in never runs inside its resolver.
    if (pending)
        pending->resolveLater(this, std::move(url));
}

// Can be called with nothing waiting: the continuation signal is still emitted, the state signal
// only if a state was set. The member is already empty when the cancelled login() resumes.
void AuthManager::cancelPendingLogin()
{
    if (m_pendingContinuation)
        resolvePendingLogin(m_pendingContinuation, std::nullopt);
    m_pendingContinuation.reset();
    Q_EMIT pendingContinuationChanged();
    setPendingState(std::nullopt);
}

// Uses up the waiting sign-in whatever the URL holds, so a second callback finds none and is
// dropped. The pending state is left alone here; login() clears it once the returned state
// matches.
void AuthManager::handleAuthCallback(const QUrl &url)
{
    log(u"handleAuthCallback() — received callback; hasContinuation="_s + boolText(m_pendingContinuation != nullptr));
    if (m_pendingContinuation)
        resolvePendingLogin(m_pendingContinuation, url);
    m_pendingContinuation.reset();
    Q_EMIT pendingContinuationChanged();
}

// The parameters are taken by value because the coroutine outlives the call's arguments once it
// suspends. Every throw happens before applyLoginTokens(), so a failed exchange leaves an existing
// session and its tokens as they were.
QCoro::Task<> AuthManager::exchangeToken(QString code, QString verifier)
{
    QPointer<AuthManager> self = this;
    const QString tokenURL = m_identityServiceOrigin + u"/oidc/token"_s;
    log(u"exchangeToken() — POST "_s + tokenURL);

    QNetworkRequest request{QUrl(tokenURL)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded"_ba);
    // OAuth requires the same redirect URI here as in the authorisation request, so both are built
    // from the same member.
    const QByteArray body = "grant_type=authorization_code&code=" + formComponent(code)
        + "&redirect_uri=" + queryComponent(m_signInRedirectURI) + "&client_id=" + formComponent(m_signInClientId)
        + "&code_verifier=" + formComponent(verifier);
    ApiSession *session = m_apiSession ? m_apiSession : ApiSession::shared();
    const ApiResponse response = co_await session->send(request, "POST", body, kAccountRequestTimeoutMs);
    if (!self)
        throw AuthError::notAuthenticated();
    // Separates a request that got no HTTP answer from one the service answered with an error; the
    // caller sees a transport error for the first and exchangeFailed for the second.
    if (!response.isHttp())
        throw response.transportError();

    log(u"exchangeToken() — HTTP "_s + QString::number(response.status) + u", responseBytes="_s
        + QString::number(response.body.size()));
    if (response.status != 200) {
        log(u"exchangeToken() — FAILED: HTTP "_s + QString::number(response.status));
        throw AuthError::exchangeFailed();
    }
    const std::optional<LogtoTokenResponse> tokens = LogtoTokenResponse::decode(response.body);
    if (!tokens)
        throw DecodingError();

    const QJsonObject claims = decodeJWTClaims(tokens->idToken);
    // An absent refresh token and an empty one both count as not issued. The sign-in still goes
    // through; only the log and the analytics event differ.
    const bool issued = tokens->refreshToken && !tokens->refreshToken->isEmpty();
    const QString expiresIn = QString::number(tokens->expiresIn);
    log(u"exchangeToken() — SUCCESS email="_s + textClaim(claims, kEmail).value_or(u"nil"_s) + u" expiresIn="_s
        + expiresIn + u" hasRefreshToken="_s + boolText(issued) + u" scope="_s + tokens->scope.value_or(u"nil"_s));
    if (!issued) {
        log(u"⚠️ exchangeToken() — WARNING: Logto did NOT return a refresh_token! Token will expire in "_s
            + expiresIn + u"s with no way to refresh. Check Logto app config for offline_access scope."_s);
    }
    const bool saved = applyLoginTokens(*tokens, claims, issued);
    log(saved ? u"exchangeToken() — token file saved, isAuthenticated=true"_s
              : u"exchangeToken() — token file NOT saved (tokens kept in memory), isAuthenticated=true"_s);
}

// Claims without "email" or "sub" clear the matching values, so nothing of a previous user remains
// shown. A false result means only that the file was not written; the user is signed in either
// way.
bool AuthManager::applyLoginTokens(const LogtoTokenResponse &response, const QJsonObject &claims,
                                   bool refreshTokenIssued)
{
    // A new session: refreshes still running for the previous one must not touch it.
    beginSignInGeneration();
    const std::optional<QString> email = textClaim(claims, u"email"_s);
    const std::optional<QString> sub = textClaim(claims, u"sub"_s);
    // Another account's tokens left in memory by a failed save are not merged into this session's.
    m_unsavedTokens.reset();
    const bool saved = saveTokens(AuthTokenStore::withTokens(m_tokenStore.readAll(), response.idToken,
                                                             response.refreshToken.value_or(QString()),
                                                             response.expiresIn, email, sub, m_clock->now()));
    // Comes after the tokens are stored, so a listener that asks for a token as soon as the flag
    // turns on gets the new session's token.
    setAuthenticated(true);
    setUserEmail(email);
    setUserId(sub);
    scheduleRefresh(response.expiresIn);

    QString domain; // null: no e-mail, or nothing but "@" in it
    if (email) {
        const QStringList pieces = email->split(u'@', Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            domain = pieces.last();
    }
    if (m_userId)
        AnalyticsTracker::identify(*m_userId, domain);
    SettingsSuite *standard = SettingsSuites::standard();
    const QVariant marker = standard->value(kLoginCompletedBefore);
    // Only a stored boolean true counts as done; a missing value or one of another type reports a
    // first login. Sign-out does not clear the marker, so a later sign-in, even with another
    // account, is not reported as the first.
    if (!(marker.typeId() == QMetaType::Bool && marker.toBool())) {
        AnalyticsTracker::trackFirstLoginCompleted(u"logto"_s, domain);
        standard->setValue(kLoginCompletedBefore, true);
        standard->sync();
    }
    AnalyticsTracker::trackLoginResult(u"success"_s);
    AnalyticsTracker::trackLoginRefreshToken(refreshTokenIssued, response.scope.value_or(QString()));
    return saved;
}

// ---- Sign-out ----

QCoro::Task<> AuthManager::logout()
{
    QPointer<AuthManager> self = this;
    // The server is told first because the request needs the stored token, which
    // clearLocalSession() deletes. The answer is ignored, so an unreachable or refusing server
    // does not keep the user signed in locally.
    if (storedAccessToken()) {
        ApiSession *session = m_apiSession ? m_apiSession : ApiSession::shared();
        QCoro::Task<ApiResponse> sending = session->send(bearerRequest(m_apiServerOrigin + u"/auth/logout"_s, "POST"));
        const ApiResponse ignored = co_await sending;
        Q_UNUSED(ignored);
        if (!self)
            co_return;
    }
    clearLocalSession();
    log(u"logout() — silent logout completed"_s);
}

void AuthManager::clearLocalSession()
{
    // The new generation comes first: the outcome of a refresh still in flight is then dropped and
    // cannot write tokens back after they are deleted.
    beginSignInGeneration();
    forgetTokens();
    cancelRefreshTimer();
    setAuthenticated(false);
    setUserEmail(std::nullopt);
    setUserId(std::nullopt);
    AnalyticsTracker::reset();
}

// ---- Profile ----

QCoro::Task<> AuthManager::fetchProfile()
{
    QPointer<AuthManager> self = this;
    if (storedAccessToken().value_or(QString()).isEmpty())
        co_return;
    // Taken before the request, to be compared when the answer arrives. If it was 4 at the start
    // and is anything else afterwards, the session has changed and the answer is discarded.
    const quint64 generation = m_signInGeneration;
    ApiSession *session = m_apiSession ? m_apiSession : ApiSession::shared();
    QCoro::Task<ApiResponse> sending = session->send(bearerRequest(m_apiServerOrigin + u"/auth/profile"_s, "GET"));
    const ApiResponse response = co_await sending;
    // Only a 2xx answer counts, and only for the session that asked: after a sign-out or another sign-in the answer
    // would write a stale account into the token file.
    if (!self || generation != m_signInGeneration || response.status < 200 || response.status > 299)
        co_return;
    // Malformed JSON gives a null document, which is not an object, so it ends in the same silent
    // return as a JSON array.
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject())
        co_return;
    const QJsonObject profile = document.object();
    // The username stands in only when "email" is missing or not a string; an empty e-mail string
    // still wins.
    const std::optional<QString> display =
        textClaim(profile, u"email"_s) ? textClaim(profile, u"email"_s) : textClaim(profile, u"username"_s);
    if (!display)
        co_return;
    applyProfile(*display, profile);
}

void AuthManager::applyProfile(const QString &display, const QJsonObject &profile)
{
    setUserEmail(display);
    setUserId(textClaim(profile, u"userId"_s));
    // Starts from the current tokens, including any kept in memory, because the whole map is
    // written back and the tokens must be in it.
    AuthTokenStore::TokenMap map = currentTokens();
    map.insert(kEmail, display);
    if (m_userId)
        map.insert(kUserId, *m_userId);
    // While a save is owed, the profile goes through saveTokens(), so another failure keeps tokens
    // and profile together in memory. Otherwise the map came from the file, and a plain write adds
    // the profile to it.
    if (m_unsavedTokens)
        saveTokens(map);
    else
        m_tokenStore.writeAll(map);
}
