// Identity endpoints: GET /api/v1/identities and GET /api/v1/identities/<id>, answers under "data".

#include "IdentitiesRoutes.h"

#include "DevServer.h"
#include "DevServerRoutes.h"

#include <QJsonArray>
#include <QUrl>

using namespace Qt::StringLiterals;

// Fills the list at once, so a new server answers with these identities without any setup.
IdentitiesRouteState::IdentitiesRouteState(QObject *parent)
    : QObject(parent)
{
    reset();
}

// Replaces the whole list, dropping any changes made to it. The entries differ in their optional
// keys: "doctor" has no description or correctionCount, and "general-tech" alone has corrections
// and hotwords.
void IdentitiesRouteState::reset()
{
    identities = {
        QJsonObject{{u"id"_s, u"general-tech"_s},
                    {u"label"_s, u"General Tech"_s},
                    {u"description"_s, u"Software and IT vocabulary"_s},
                    {u"enabled"_s, true},
                    {u"updatedAt"_s, qint64(1767225600000)},
                    {u"correctionCount"_s, 2},
                    {u"vocabularyId"_s, u"vocab-tech-1"_s},
                    {u"corrections"_s,
                     QJsonArray{QJsonObject{{u"correct"_s, u"Kubernetes"_s},
                                            {u"misheard"_s, QJsonArray{u"cooper netties"_s, u"cube nets"_s}},
                                            {u"note"_s, u"container platform"_s}},
                                QJsonObject{{u"correct"_s, u"PostgreSQL"_s}}}},
                    {u"hotwords"_s,
                     QJsonArray{QJsonObject{{u"text"_s, u"Kubernetes"_s}, {u"weight"_s, 5}, {u"lang"_s, u"en"_s}},
                                QJsonObject{{u"text"_s, u"gRPC"_s}}}}},
        QJsonObject{{u"id"_s, u"doctor"_s},
                    {u"label"_s, u"Doctor"_s},
                    {u"enabled"_s, true},
                    {u"updatedAt"_s, qint64(1767225600000)}},
        QJsonObject{{u"id"_s, u"lawyer"_s},
                    {u"label"_s, u"Lawyer"_s},
                    {u"description"_s, u"Legal terms"_s},
                    {u"enabled"_s, false},
                    {u"updatedAt"_s, qint64(1767225600000)},
                    {u"correctionCount"_s, 0}},
    };
}

namespace IdentitiesRoutes {

// Relies on the object name and direct parent set in install(); changing either there makes this
// return null.
IdentitiesRouteState *state(DevServer &server)
{
    return server.findChild<IdentitiesRouteState *>(u"identitiesState"_s, Qt::FindDirectChildrenOnly);
}

// Builds the short form used by the list route from a full entry. Keys outside this set, such as
// corrections and hotwords, are sent by the detail route alone, so a new key must be added here to
// appear in the list.
QJsonObject listed(const QJsonObject &detail)
{
    static const QStringList keys = {u"id"_s,        u"label"_s,           u"description"_s, u"enabled"_s,
                                     u"updatedAt"_s, u"correctionCount"_s, u"vocabularyId"_s};
    QJsonObject item;
    for (const QString &key : keys) {
        // A missing key stays missing instead of turning into null: "doctor" gives just id, label,
        // enabled and updatedAt.
        if (detail.contains(key))
            item.insert(key, detail.value(key));
    }
    return item;
}

}

namespace {

const QString s_prefix = u"/api/v1/identities"_s;

// Returns true when it has answered, so the caller must stop. The status switches the scripting
// on; a scripted body alone changes nothing.
bool scripted(DevServer &server, const QString &op, const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QVariant status = server.scenario(u"identities."_s + op + u".status"_s);
    if (!status.isValid())
        return false;
    const QVariant body = server.scenario(u"identities."_s + op + u".body"_s);
    const int code = status.toInt();
    QByteArray bytes = body.isValid() ? body.toByteArray() : QByteArray();
    // The default error text is used just when no body was scripted. Status 500 alone sends it,
    // while 500 with a scripted empty body sends nothing.
    if (!body.isValid() && code >= 400)
        bytes = R"({"error":"scripted failure"})";
    DevServer::respond(request, socket, code, bytes);
    return true;
}

void install(DevServer &server)
{
    // Parented to the server, which keeps the pointer captured by both handlers valid while they
    // can run.
    auto *state = new IdentitiesRouteState(&server);
    state->setObjectName(u"identitiesState"_s);

    server.addRoute("GET", s_prefix, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
        // The order matters: the token is checked first, and a rejected one stops the expression
        // before scripted() could write a second answer.
        if (!server.requireBearer(request, socket) || scripted(server, u"list"_s, request, socket))
            return;
        QJsonArray data;
        // Disabled identities are listed too; clients tell them apart by "enabled".
        for (const QJsonObject &detail : std::as_const(state->identities))
            data.append(IdentitiesRoutes::listed(detail));
        DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"data"_s, data}}));
    });

    server.addRoute("GET", s_prefix + u"/*"_s, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
        if (!server.requireBearer(request, socket) || scripted(server, u"detail"_s, request, socket))
            return;
        // Works on the encoded path, skipping the prefix and its slash, so an encoded slash in an
        // id survives until the id is decoded.
        const QString raw = request.url().path(QUrl::FullyEncoded).mid(s_prefix.size() + 1);
        const QString id = QUrl::fromPercentEncoding(raw.toLatin1());
        for (const QJsonObject &detail : std::as_const(state->identities)) {
            // A path with a further segment, such as "general-tech/x", matches no entry and ends
            // in the 404 below. The slash test uses raw because the decoded id may rightly contain
            // one.
            if (!raw.contains(u'/') && detail.value(u"id"_s).toString() == id) {
                DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"data"_s, detail}}));
                return;
            }
        }
        DevServer::respondJson(request, socket, 404, QJsonDocument(QJsonObject{{u"error"_s, u"not found"_s}}));
    });
}

}

void DevServerRoutes::installIdentities(DevServer &server)
{
    install(server);
}
