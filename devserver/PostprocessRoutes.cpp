// Post-processing endpoint: POST /api/v1/llm/postprocess.
//
// Default answer: {"choices":[{"message":{"role":"assistant","content":<text>}}]} where <text> is the request's
// "text" with its correction rules applied (every misheard form replaced by the correct one).
//
// Scenarios (DevServer::setScenario):
//   "postprocess.unauthorized"  int   answer 401 to that many requests, counting down
//   "postprocess.shape"         text  "choices" (default), "result", "resultAfterEmptyChoices",
//                                     "resultAfterNumberContent", "whitespace", "emptyObject", "array", "notJson",
//                                     "nonUtf8", "unexpectedKeys"
//   "postprocess.status"        int   status of the answer (default 200)
//   "postprocess.body"          bytes exact body, replacing the shape
//   "postprocess.delayMs"       int   answer only after this delay (a hang past a client's limit)

#include "PostprocessRoutes.h"

#include "DevServer.h"
#include "DevServerRoutes.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

// Rules run in order, each on the result of the one before: with a→b followed by b→c, "a" ends as
// "c". Matching is case-sensitive and ignores word borders, so a form "art" also changes "party".
// A rule without "correct" deletes its forms.
QString PostprocessRoutes::applyCorrections(QString text, const QJsonArray &corrections)
{
    for (const QJsonValue &value : corrections) {
        const QJsonObject rule = value.toObject();
        const QString correct = rule.value(u"correct"_s).toString();
        for (const QJsonValue &misheard : rule.value(u"misheard"_s).toArray()) {
            const QString form = misheard.toString();
            // Replacing an empty string would insert the correct form around every character.
            if (!form.isEmpty())
                text.replace(form, correct);
        }
    }
    return text;
}

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An unset or unknown shape falls through to the last line, the normal choices answer.
QByteArray shapedBody(const QString &shape, const QString &text)
{
    const QJsonObject choice{{u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, text}}}};
    if (shape == u"result"_s)
        return compact({{u"result"_s, QJsonObject{{u"text"_s, text}}}});
    // The padding around the text shows whether a client trims what it takes from "result".
    if (shape == u"resultAfterEmptyChoices"_s)
        return compact(
            {{u"choices"_s, QJsonArray()}, {u"result"_s, QJsonObject{{u"text"_s, u"  "_s + text + u"\n"_s}}}});
    // Here the choice exists but its content is a number, so only "result" holds usable text.
    if (shape == u"resultAfterNumberContent"_s)
        return compact({{u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, 7}}}}}},
                        {u"result"_s, QJsonObject{{u"text"_s, text}}}});
    if (shape == u"whitespace"_s)
        return compact(
            {{u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, u" \n\t "_s}}}}}}});
    if (shape == u"emptyObject"_s)
        return "{}";
    // Gives [{"x":1}], which is valid JSON whose root is not an object.
    if (shape == u"array"_s)
        return compact({{u"x"_s, 1}}).prepend('[').append(']');
    if (shape == u"notJson"_s)
        return "this is not JSON";
    // The bytes 0xff and 0xfe never occur in UTF-8, while the JSON around them is well formed.
    if (shape == u"nonUtf8"_s)
        return QByteArray("{\"error\":\"bad \xff\xfe bytes\"}");
    if (shape == u"unexpectedKeys"_s)
        return compact({{u"output"_s, text}, {u"usage"_s, 12}});
    return compact({{u"choices"_s, QJsonArray{choice}}});
}

// Scenarios are read inside the handler, at each request, so a test can change them between two
// requests without installing the route again.
void install(DevServer &server)
{
    server.addRoute(
        "POST", u"/api/v1/llm/postprocess"_s, [&server](const QHttpServerRequest &request, QTcpSocket *socket) {
            const int unauthorized = server.scenario(u"postprocess.unauthorized"_s).toInt();
            // Runs before the bearer check, so even an accepted token gets 401. A value of 2
            // refuses two requests and lets the third go on.
            if (unauthorized > 0) {
                server.setScenario(u"postprocess.unauthorized"_s, unauthorized - 1);
                DevServer::respond(request, socket, 401, R"({"error":"token expired"})");
                return;
            }
            if (!server.requireBearer(request, socket))
                return;

            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
            const QJsonObject body = document.object();
            // Only the type of "text" is checked: an empty string is accepted and answered, a
            // missing or numeric one gets 400.
            if (error.error != QJsonParseError::NoError || !document.isObject() || !body.value(u"text"_s).isString()) {
                DevServer::respond(request, socket, 400, R"({"error":"text required"})");
                return;
            }
            // Without a "corrections" array there are no rules and the text comes back unchanged.
            const QString text = PostprocessRoutes::applyCorrections(body.value(u"text"_s).toString(),
                                                                     body.value(u"corrections"_s).toArray());

            // Applies to scripted bodies and shapes alike, so an error status can carry a normal
            // answer.
            const int status = server.scenario(u"postprocess.status"_s, 200).toInt();
            const QVariant scripted = server.scenario(u"postprocess.body"_s);
            // Tests for a set value rather than for content, so a scripted empty body is sent as
            // an empty body.
            const QByteArray answer = scripted.isValid()
                ? scripted.toByteArray()
                : shapedBody(server.scenario(u"postprocess.shape"_s).toString(), text);
            const int delayMs = server.scenario(u"postprocess.delayMs"_s).toInt();
            if (delayMs > 0)
                server.respondLater(request, socket, delayMs, status, answer);
            else
                DevServer::respond(request, socket, status, answer);
        });
}

}

void DevServerRoutes::installPostprocess(DevServer &server)
{
    install(server);
}
