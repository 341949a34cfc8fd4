// Vocabulary endpoints: GET/POST /api/v1/hotwords, DELETE /api/v1/hotwords/<id>, DELETE /api/v1/hotwords/all,
// POST /api/v1/hotwords/import, GET /api/v1/hotwords/export.

#include "HotwordsRoutes.h"

#include "DevServer.h"
#include "DevServerRoutes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

// Prepends to keep the list newest first. It checks neither duplicates nor the limit; the add and
// import routes do that before calling it.
void HotwordsRouteState::addText(const QString &id, const QString &text)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    items.prepend(QJsonObject{{u"id"_s, id}, {u"text"_s, text}, {u"createdAt"_s, now}, {u"updatedAt"_s, now}});
}

namespace HotwordsRoutes {
// Finds the state by the object name and parent that install() gives it, so both places must keep
// the same name. The server owns the result.
HotwordsRouteState *state(DevServer &server)
{
    return server.findChild<HotwordsRouteState *>(u"hotwordsState"_s, Qt::FindDirectChildrenOnly);
}
}

namespace {

// Also used to cut the id out of a delete path, so routes and parsing stay in step.
const QString s_prefix = u"/api/v1/hotwords"_s;

QJsonObject errorBody(const QString &text)
{
    return QJsonObject{{u"error"_s, text}};
}

// Compares exactly, so "Qt" and "qt" count as two entries. It scans the whole list on each call.
bool hasText(const HotwordsRouteState &state, const QString &text)
{
    return std::any_of(state.items.begin(), state.items.end(),
                       [&](const QJsonObject &item) { return item.value(u"text"_s).toString() == text; });
}

// Common gate of every vocabulary route: the scripted 401, the bearer check, then a scripted answer for op.
bool gate(DevServer &server, const QString &op, const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Comes before the bearer check, so even an accepted token gets this 401, as when a token has
    // just expired. The flag is cleared before answering, so a retry goes through.
    if (server.scenario(u"hotwords.unauthorizedOnce"_s).toBool()) {
        server.setScenario(u"hotwords.unauthorizedOnce"_s, {});
        DevServer::respondJson(request, socket, 401, QJsonDocument(errorBody(u"token expired"_s)));
        return false;
    }
    if (!server.requireBearer(request, socket))
        return false;
    // The key is built from op: "add" reads "hotwords.add.status". A body scripted without a
    // status has no effect.
    const QVariant status = server.scenario(u"hotwords."_s + op + u".status"_s);
    if (status.isValid()) {
        const QVariant body = server.scenario(u"hotwords."_s + op + u".body"_s);
        const int code = status.toInt();
        QByteArray bytes;
        // A scripted body is used even when empty. Without one, status 503 sends the "scripted
        // failure" error and status 204 sends an empty body.
        if (body.isValid())
            bytes = body.toByteArray();
        else if (code >= 400)
            bytes = QJsonDocument(errorBody(u"scripted failure"_s)).toJson(QJsonDocument::Compact);
        DevServer::respond(request, socket, code, bytes);
        return false;
    }
    return true;
}

// Returns nullopt for malformed JSON and for valid JSON that is not an object, which keeps both
// apart from an empty object "{}".
std::optional<QJsonObject> requestObject(const QHttpServerRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

void install(DevServer &server)
{
    // The server is the parent and also holds the handlers, so the pointer they capture stays
    // valid whenever they run.
    auto *state = new HotwordsRouteState(&server);
    state->setObjectName(u"hotwordsState"_s);

    server.addRoute("GET", s_prefix, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
        // False means gate() has already answered, so each handler must return without touching
        // the state.
        if (!gate(server, u"list"_s, request, socket))
            return;
        QJsonArray items;
        for (const QJsonObject &item : std::as_const(state->items))
            items.append(item);
        DevServer::respondJson(request, socket, 200,
                               QJsonDocument(QJsonObject{{u"items"_s, items}, {u"total"_s, items.size()}}));
    });

    server.addRoute("POST", s_prefix, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
        if (!gate(server, u"add"_s, request, socket))
            return;
        const auto body = requestObject(request);
        if (!body || !body->value(u"items"_s).isArray()) {
            DevServer::respondJson(request, socket, 400, QJsonDocument(errorBody(u"items required"_s)));
            return;
        }
        QJsonArray duplicates;
        QJsonArray added;
        // Entries are stored one by one, and a 400 or 429 partway keeps the earlier ones. With
        // limit 1000 and 999 stored, two new texts store the first and answer 429 for the second.
        for (const QJsonValue &value : body->value(u"items"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString text = entry.value(u"text"_s).toString();
            // A value that is not an object becomes an empty one and fails here too.
            if (!entry.value(u"id"_s).isString() || text.isEmpty()) {
                DevServer::respondJson(request, socket, 400, QJsonDocument(errorBody(u"id and text required"_s)));
                return;
            }
            // Checked before the limit, so a known text is reported as a duplicate even when the
            // list is full. Texts added earlier in the same request count as well.
            if (hasText(*state, text)) {
                duplicates.append(text);
                continue;
            }
            if (state->items.size() >= state->limit) {
                DevServer::respondJson(request, socket, 429, QJsonDocument(errorBody(u"vocabulary is full"_s)));
                return;
            }
            state->addText(entry.value(u"id"_s).toString(), text);
            // addText() has just prepended the entry, so first() is the new one with its
            // timestamps. The answer lists entries in request order, the opposite of the stored
            // order.
            added.append(state->items.first());
        }
        DevServer::respondJson(request, socket, 200,
                               QJsonDocument(QJsonObject{{u"items"_s, added}, {u"duplicates"_s, duplicates}}));
    });

    // Exact paths beat the "/*" pattern, so "all", "import" and "export" never reach the delete-by-id route.
    server.addRoute(
        "DELETE", s_prefix + u"/all"_s, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
            if (!gate(server, u"clear"_s, request, socket))
                return;
            // Read before clear(), which would leave 0 to report.
            const qsizetype deleted = state->items.size();
            state->items.clear();
            DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"deleted"_s, deleted}}));
        });

    server.addRoute(
        "DELETE", s_prefix + u"/*"_s, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
            if (!gate(server, u"delete"_s, request, socket))
                return;
            // Cut from the encoded path and decoded afterwards: "/api/v1/hotwords/a%2Fb" gives raw
            // "a%2Fb" and id "a/b". Decoding first would make that slash look like a separator.
            const QString raw = request.url().path(QUrl::FullyEncoded).mid(s_prefix.size() + 1);
            if (raw.isEmpty() || raw.contains(u'/')) {
                DevServer::respondJson(request, socket, 404, QJsonDocument(errorBody(u"not found"_s)));
                return;
            }
            const QString id = QUrl::fromPercentEncoding(raw.toLatin1());
            // Adding keeps texts unique, not ids. If two entries share an id, the search from the
            // front removes the newer one.
            const auto it = std::find_if(state->items.begin(), state->items.end(),
                                         [&](const QJsonObject &item) { return item.value(u"id"_s).toString() == id; });
            if (it == state->items.end()) {
                DevServer::respondJson(request, socket, 404, QJsonDocument(errorBody(u"not found"_s)));
                return;
            }
            state->items.erase(it);
            DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"deleted"_s, 1}}));
        });

    server.addRoute(
        "POST", s_prefix + u"/import"_s, [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
            if (!gate(server, u"import"_s, request, socket))
                return;
            const auto body = requestObject(request);
            if (!body || !body->value(u"items"_s).isArray()) {
                DevServer::respondJson(request, socket, 400, QJsonDocument(errorBody(u"items required"_s)));
                return;
            }
            int imported = 0;
            int skipped = 0;
            for (const QJsonValue &value : body->value(u"items"_s).toArray()) {
                // Import takes plain strings, not the objects the add route expects. Any other
                // JSON type becomes an empty text and is skipped.
                const QString text = value.toString();
                // Import never fails on a single entry; it counts it as skipped and goes on. With
                // limit 1000 and 998 stored, five new texts give imported 2 and skipped 3.
                if (text.isEmpty() || hasText(*state, text) || state->items.size() >= state->limit) {
                    ++skipped;
                    continue;
                }
                // Imported texts bring no id, so one is made here. Without braces it fits into a
                // delete path unescaped.
                state->addText(QUuid::createUuid().toString(QUuid::WithoutBraces), text);
                ++imported;
            }
            DevServer::respondJson(request, socket, 200,
                                   QJsonDocument(QJsonObject{{u"imported"_s, imported}, {u"skipped"_s, skipped}}));
        });

    server.addRoute("GET", s_prefix + u"/export"_s,
                    [&server, state](const QHttpServerRequest &request, QTcpSocket *socket) {
                        if (!gate(server, u"export"_s, request, socket))
                            return;
                        // Sends bare strings, the form the import route accepts. The order is
                        // newest first, so importing a, b into an empty list exports b, a.
                        QJsonArray texts;
                        for (const QJsonObject &item : std::as_const(state->items))
                            texts.append(item.value(u"text"_s));
                        DevServer::respondJson(request, socket, 200, QJsonDocument(QJsonObject{{u"items"_s, texts}}));
                    });
}

}

void DevServerRoutes::installHotwords(DevServer &server)
{
    install(server);
}
