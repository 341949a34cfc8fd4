#pragma once

#include "ProcessGuard.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

/**
 * @brief The real OpenID Connect provider of tests/oidc (npm oidc-provider, pinned) on 127.0.0.1, on any free port
 * unless Options names one; a fresh provider each start unless Options names a state folder.
 *
 * start() installs the provider when needed (tests/oidc/install.sh into workDir, unless sourceDir is installed), runs
 * "bin/node server.mjs" (the Node.js the install chose), reads the issuer it prints and keeps the process until
 * stop() or destruction (stopped by pid).
 * Interactions are completed automatically for one fixed account, so authorize() turns an authorisation URL into
 * the app's callback URL by following redirects with a cookie jar, as a browser would.
 */
class OidcProviderFixture
{
public:
    struct Options {
        QString clientId = QStringLiteral("zantocdevclient000001");
        QString betaClientId;
        int tokenTtlSeconds = 3600;
        QString accountEmail = QStringLiteral("tester@example.test");
        QString accountId = QStringLiteral("test-user-0001");
        /** 0: any free port. */
        quint16 port = 0;
        /** A folder keeping the provider's keys and grants across restarts, as the run command's does; empty: none. */
        QString stateDir;
    };

    /** sourceDir: tests/oidc of the source tree; workDir: a folder in the build tree for the installed copy. */
    OidcProviderFixture(QString sourceDir, QString workDir);
    ~OidcProviderFixture();

    bool start(const Options &options, QString *error = nullptr);
    bool start(QString *error = nullptr) { return start(Options{}, error); }
    void stop();

    /** "http://127.0.0.1:<port>/oidc" */
    [[nodiscard]] QString issuer() const { return m_issuer; }
    /** "http://127.0.0.1:<port>": the identity service origin the app appends "/oidc/..." to. */
    [[nodiscard]] QString origin() const;

    /** Follows an authorisation URL through the automatic interactions; returns the redirect (callback) URL. */
    QUrl authorize(const QUrl &authorizationUrl, QString *error = nullptr);
    /**
     * A whole sign-in as the app does it (PKCE S256, prompt=consent, the app's scopes, code exchange). Returns the
     * token response, or an empty object.
     */
    QJsonObject signIn(const QString &clientId, const QString &redirectUri, QString *error = nullptr);
    /** The provider's signing keys. */
    QJsonObject jwks();
    /** Revokes a token (refresh token: the whole grant). */
    bool revoke(const QString &token, const QString &clientId);
    /** POSTs a refresh grant directly; returns the HTTP status and fills body. */
    int refreshDirectly(const QString &refreshToken, const QString &clientId, QByteArray *body = nullptr);

private:
    bool ensureInstalled(QString *directory, QString *error);
    int request(const QByteArray &verb, const QUrl &url, const QByteArray &body, QByteArray *responseBody,
                QUrl *location = nullptr);

    QString m_sourceDir;
    QString m_workDir;
    QString m_issuer;
    ProcessGuard m_process;
    QNetworkAccessManager *m_network = nullptr;
};
