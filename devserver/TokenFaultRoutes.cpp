// A scripted token endpoint, POST /oidc/token, for the faults a real identity provider will not produce on demand.
//
// Scenario "token.faults": a list of answers, one consumed per request, each a map with
//   "status" (int) and "body" (text) - answer with them;
//   "delayMs" (int)                  - answer that much later;
//   "hang" (bool)                    - never answer (a slow answer the client must time out);
//   "close" (bool)                   - drop the connection without an answer.
// When the list is empty the endpoint issues tokens like a provider with refresh-token rotation:
//   "token.expiresIn" (int, default 3600), "token.email", "token.sub" (claims of the ID token, defaults
//   "dev@zantoc.test" and "dev-user"), "token.omitRefreshToken" (bool), "token.omitEmail" (bool).
// The issued ID token is unsigned ("alg":"none"); only tests of the refresh logic use this endpoint.

#include "DevServer.h"
#include "DevServerRoutes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray issueTokens(DevServer &server, const QString &clientId, int serial)
{
    const qint64 expiresIn = server.scenario(u"token.expiresIn"_s, 3600).toLongLong();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims{{u"sub"_s, server.scenario(u"token.sub"_s, u"dev-user"_s).toString()},
                       {u"aud"_s, clientId},
                       {u"iat"_s, now},
                       {u"exp"_s, now + expiresIn},
                       {u"jti"_s, QString::number(serial)}};
    if (!server.scenario(u"token.omitEmail"_s, false).toBool())
        claims.insert(u"email"_s, server.scenario(u"token.email"_s, u"dev@zantoc.test"_s).toString());
    const QByteArray idToken = base64Url(R"({"alg":"none","typ":"JWT"})") + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".devsig";
    QJsonObject body{{u"id_token"_s, QString::fromLatin1(idToken)},
                     {u"access_token"_s, u"opaque-access-"_s + QString::number(serial)},
                     {u"expires_in"_s, expiresIn},
                     {u"token_type"_s, u"Bearer"_s},
                     {u"scope"_s, u"openid offline_access profile email"_s}};
    if (!server.scenario(u"token.omitRefreshToken"_s, false).toBool())
        body.insert(u"refresh_token"_s, u"dev-refresh-"_s + QString::number(serial));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void install(DevServer &server)
{
    auto serial = std::make_shared<int>(0);
    server.addRoute("POST", u"/oidc/token"_s, [&server, serial](const QHttpServerRequest &request, QTcpSocket *socket) {
        QVariantList faults = server.scenario(u"token.faults"_s).toList();
        if (!faults.isEmpty()) {
            const QVariantMap fault = faults.takeFirst().toMap();
            server.setScenario(u"token.faults"_s, faults.isEmpty() ? QVariant() : QVariant(faults));
            if (fault.value(u"hang"_s).toBool())
                return;
            if (fault.value(u"close"_s).toBool()) {
                socket->abort();
                return;
            }
            const int status = fault.value(u"status"_s, 500).toInt();
            const QByteArray body = fault.value(u"body"_s).toByteArray();
            const int delayMs = fault.value(u"delayMs"_s, 0).toInt();
            if (delayMs > 0)
                server.respondLater(request, socket, delayMs, status, body);
            else
                DevServer::respond(request, socket, status, body);
            return;
        }
        const QUrlQuery form(QString::fromUtf8(request.body()));
        DevServer::respond(request, socket, 200, issueTokens(server, form.queryItemValue(u"client_id"_s), ++*serial));
    });
}

} // namespace

void DevServerRoutes::installTokenFaults(DevServer &server)
{
    install(server);
}
