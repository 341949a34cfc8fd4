/*
 * Runs an OpenID Connect provider as a child process and talks to it over HTTP. start() finds or
 * installs the provider, launches it and reads the issuer from its first output line; signIn(),
 * jwks(), revoke() and refreshDirectly() build their URLs on that issuer. They share request(),
 * which blocks in a local event loop and needs the network manager that a successful start()
 * makes.
 */
#include "OidcProviderFixture.h"

#include "BrowserStandIn.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The first install may download the Node.js runtime (about 50 MB).
constexpr int kInstallTimeoutMs = 600000;

// Fills whole 32-bit words, so count has to be a multiple of four: 32 gives 8 words, 16 gives 4.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

} // namespace

OidcProviderFixture::OidcProviderFixture(QString sourceDir, QString workDir)
    : m_sourceDir(std::move(sourceDir))
    , m_workDir(std::move(workDir))
{
}

OidcProviderFixture::~OidcProviderFixture()
{
    stop();
    delete m_network;
}

bool OidcProviderFixture::ensureInstalled(QString *directory, QString *error)
{
    // A tree installed by the test or run command (tests/oidc/install.sh) is used as it is.
    if (QFileInfo::exists(m_sourceDir + u"/node_modules/oidc-provider/package.json"_s)
        && QFileInfo(m_sourceDir + u"/bin/node"_s).isExecutable()) {
        *directory = m_sourceDir;
        return true;
    }
    QDir().mkpath(m_workDir);
    // Several test processes may start at once; one installs, the others wait.
    QLockFile lock(m_workDir + u"/.install.lock"_s);
    // No age makes the lock stale: an install may hold it for minutes, and a waiting process must
    // not take it over meanwhile.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(kInstallTimeoutMs)) {
        *error = u"could not lock "_s + m_workDir;
        return false;
    }
    // The same install as the scripts': the provider, and the Node.js runtime when the machine's is too old.
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The check at the top looks at the source tree only, so a process that waited for the lock
    // runs the script again on a workDir that is already filled.
    install.start(u"bash"_s, {m_sourceDir + u"/install.sh"_s, m_workDir});
    // waitForFinished() is also false when bash cannot be started. With the channels merged, the
    // message carries the script's errors as well as its output.
    if (!install.waitForFinished(kInstallTimeoutMs) || install.exitStatus() != QProcess::NormalExit
        || install.exitCode() != 0) {
        *error = u"tests/oidc/install.sh failed: "_s + QString::fromLocal8Bit(install.readAll());
        install.kill(); // by its pid
        install.waitForFinished(5000);
        return false;
    }
    *directory = m_workDir;
    return true;
}

bool OidcProviderFixture::start(const Options &options, QString *error)
{
    QString ignored;
    QString &message = error ? *error : ignored;
    QString directory;
    if (!ensureInstalled(&directory, &message))
        return false;
    QStringList environment{u"OIDC_PORT="_s + QString::number(options.port), u"OIDC_CLIENT_ID="_s + options.clientId,
                            u"OIDC_TOKEN_TTL="_s + QString::number(options.tokenTtlSeconds),
                            u"OIDC_ACCOUNT_EMAIL="_s + options.accountEmail, u"OIDC_ACCOUNT_ID="_s + options.accountId};
    if (!options.betaClientId.isEmpty())
        environment.append(u"OIDC_BETA_CLIENT_ID="_s + options.betaClientId);
    if (!options.stateDir.isEmpty())
        environment.append(u"OIDC_STATE_DIR="_s + options.stateDir);
    // True here means no more than that the fork worked. When node cannot be executed the child
    // exits, and the missing issuer line below reports it.
    if (!m_process.start(directory + u"/bin/node"_s, {directory + u"/server.mjs"_s}, environment)) {
        message = u"cannot start "_s + directory + u"/bin/node"_s;
        return false;
    }
    const QByteArray line = m_process.readLine(30000).trimmed();
    if (!line.startsWith("http://127.0.0.1:")) {
        message = u"provider did not report its issuer: "_s + QString::fromUtf8(line);
        m_process.stop();
        return false;
    }
    m_issuer = QString::fromUtf8(line);
    delete m_network;
    m_network = new QNetworkAccessManager;
    return true;
}

void OidcProviderFixture::stop()
{
    m_process.stop();
}

QString OidcProviderFixture::origin() const
{
    return m_issuer.chopped(int(qstrlen("/oidc")));
}

// Sends one request and waits up to 20 seconds for it. Returns the HTTP status, or 0 when no
// response came, since the missing attribute converts to 0.
int OidcProviderFixture::request(const QByteArray &verb, const QUrl &url, const QByteArray &body,
                                 QByteArray *responseBody, QUrl *location)
{
    QNetworkRequest request(url);
    // Redirects are not followed, so the caller gets the 3xx status and its Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (responseBody)
        *responseBody = reply->readAll();
    if (location)
        *location = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    reply->abort();
    reply->deleteLater();
    return status;
}

QUrl OidcProviderFixture::authorize(const QUrl &authorizationUrl, QString *error)
{
    BrowserStandIn browser;
    const QUrl callback = browser.followToCallback(authorizationUrl, 12);
    if (callback.isEmpty() && error)
        *error = browser.error();
    return callback;
}

QJsonObject OidcProviderFixture::signIn(const QString &clientId, const QString &redirectUri, QString *error)
{
    const QByteArray verifier = base64Url(randomBytes(32));
    // The hash covers the encoded verifier text, not the 32 raw bytes, since the provider hashes
    // the code_verifier string it gets in the exchange.
    const QByteArray challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    const QString state = QString::fromLatin1(randomBytes(16).toHex());
    QUrl url(m_issuer + u"/auth"_s);
    QUrlQuery query;
    query.addQueryItem(u"client_id"_s, clientId);
    query.addQueryItem(u"redirect_uri"_s, redirectUri);
    query.addQueryItem(u"response_type"_s, u"code"_s);
    query.addQueryItem(u"scope"_s, u"openid profile email offline_access"_s);
    query.addQueryItem(u"state"_s, state);
    query.addQueryItem(u"code_challenge"_s, QString::fromLatin1(challenge));
    query.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
    // OpenID Connect ties offline_access, and so the refresh token, to a consent prompt.
    query.addQueryItem(u"prompt"_s, u"consent"_s);
    url.setQuery(query);

    const QUrl callback = authorize(url, error);
    const QUrlQuery callbackQuery(callback);
    const QString code = callbackQuery.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    // A state other than the one sent means the callback answers another request, so its code is
    // not used.
    if (code.isEmpty() || callbackQuery.queryItemValue(u"state"_s) != state) {
        // A message from authorize() is kept. The query stays out of this one, as it can hold the
        // code.
        if (error && error->isEmpty())
            *error = u"no code in "_s + callback.toString(QUrl::RemoveQuery);
        return {};
    }
    // redirect_uri has to repeat the one of the authorisation request. The verifier goes in as it
    // is, because its alphabet needs no escaping.
    const QByteArray form = "grant_type=authorization_code&code=" + QUrl::toPercentEncoding(code)
        + "&redirect_uri=" + QUrl::toPercentEncoding(redirectUri) + "&client_id=" + QUrl::toPercentEncoding(clientId)
        + "&code_verifier=" + verifier;
    QByteArray body;
    const int status = request("POST", QUrl(m_issuer + u"/token"_s), form, &body);
    if (status != 200) {
        if (error)
            *error = u"code exchange: HTTP "_s + QString::number(status) + u' ' + QString::fromUtf8(body);
        return {};
    }
    return QJsonDocument::fromJson(body).object();
}

// The status is not looked at: without an answer, or with a body that is no JSON object, the
// result is an empty object.
QJsonObject OidcProviderFixture::jwks()
{
    QByteArray body;
    request("GET", QUrl(m_issuer + u"/jwks"_s), {}, &body);
    return QJsonDocument::fromJson(body).object();
}

bool OidcProviderFixture::revoke(const QString &token, const QString &clientId)
{
    const QByteArray form =
        "token=" + QUrl::toPercentEncoding(token) + "&client_id=" + QUrl::toPercentEncoding(clientId);
    return request("POST", QUrl(m_issuer + u"/token/revocation"_s), form, nullptr) == 200;
}

// An error status comes back together with its body instead of as a plain failure, so a test can
// tell why a refresh was refused.
int OidcProviderFixture::refreshDirectly(const QString &refreshToken, const QString &clientId, QByteArray *body)
{
    const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken)
        + "&client_id=" + QUrl::toPercentEncoding(clientId);
    return request("POST", QUrl(m_issuer + u"/token"_s), form, body);
}
