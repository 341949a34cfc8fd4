// Account endpoints and the warm-up request: GET /, GET /auth/profile, POST /auth/logout.

#include "DevServer.h"
#include "DevServerRoutes.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Returns the claims of a token made of three dot-separated parts; just the middle part is read.
// Every failure gives an empty object, so the caller needs no error path and falls back to its
// defaults.
QJsonObject jwtPayload(const QString &token)
{
    const QList<QString> parts = token.split(u'.');
    if (parts.size() != 3)
        return {};
    // JWT parts are base64url without "=" padding. The abort flag makes a stray character fail the
    // decoding; without it such characters would be skipped and the rest decoded.
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QJsonDocument::fromJson(*decoded).object();
}

void install(DevServer &server)
{
    server.addRoute("GET", u"/"_s, [&server](const QHttpServerRequest &request, QTcpSocket *socket) {
        if (!server.requireBearer(request, socket))
            return;
        DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"status"_s, u"ok"_s}}));
    });

    // Profile: scripted with "profile.status" and "profile.body", else derived from the token's claims;
    // "profile.delayMs" answers that much later.
    server.addRoute("GET", u"/auth/profile"_s, [&server](const QHttpServerRequest &request, QTcpSocket *socket) {
        // On false the 401 is already written, so the handler must return at once or the socket
        // would get two answers.
        if (!server.requireBearer(request, socket))
            return;
        const int status = server.scenario(u"profile.status"_s, 200).toInt();
        const QVariant scripted = server.scenario(u"profile.body"_s);
        QByteArray body = scripted.toByteArray();
        if (!scripted.isValid()) {
            const QJsonObject claims = jwtPayload(DevServer::bearerToken(request));
            const QJsonObject profile{{u"email"_s, claims.value(u"email"_s).toString(u"dev@zantoc.test"_s)},
                                      {u"userId"_s, claims.value(u"sub"_s).toString(u"dev-user"_s)}};
            body = QJsonDocument(profile).toJson(QJsonDocument::Compact);
        }
        const int delayMs = server.scenario(u"profile.delayMs"_s, 0).toInt();
        if (delayMs > 0)
            server.respondLater(request, socket, delayMs, status, body);
        else
            DevServer::respond(request, socket, status, body);
    });

    server.addRoute("POST", u"/auth/logout"_s, [&server](const QHttpServerRequest &request, QTcpSocket *socket) {
        if (!server.requireBearer(request, socket))
            return;
        DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"success"_s, true}}));
    });
}

} // namespace

void DevServerRoutes::installAccount(DevServer &server)
{
    install(server);
}
