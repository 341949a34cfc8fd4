/*
 * Turns a recognised text and its surroundings into one compact JSON POST and the server's answer
 * into a trimmed string. postprocess() builds the body, sends it through the session, sorts out
 * sign-in and transport failures, and leaves any HTTP answer to readReply(), which throws or
 * returns the text. postprocessWithin() wraps that same path in a time limit and links a second
 * cancel token to it. Nothing is kept between calls, so separate requests share only the origin,
 * the session and the output hook.
 */
#include "Speech/LLMPostprocess.h"

#include "Account/ApiSession.h"
#include "Platform/SharedInstance.h"
#include "Speech/LLMPostprocessError.h"
#include "Speech/TimeLimit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QUrl>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<LLMPostprocess> s_shared{"LLMPostprocess::shared()"};

const QString s_path = u"/api/v1/llm/postprocess"_s;

QJsonObject contextObject(const PostprocessContext &context)
{
    // Fields present but empty are sent as empty strings; absent ones leave no key. The bundle
    // identifier travels only with a name: without appName it is dropped, and a name without it
    // sends "bundleId" as "".
    QJsonObject object;
    if (context.appName)
        object.insert(
            u"app"_s,
            QJsonObject{{u"name"_s, *context.appName}, {u"bundleId"_s, context.bundleId.value_or(QString())}});
    if (context.windowTitle)
        object.insert(u"windowTitle"_s, *context.windowTitle);
    if (context.url)
        object.insert(u"url"_s, *context.url);
    if (context.selectedText)
        object.insert(u"selectedText"_s, *context.selectedText);
    return object;
}

QJsonObject correctionObject(const CorrectionRule &rule)
{
    QJsonObject object{{u"correct"_s, rule.correct}};
    if (rule.misheard && !rule.misheard->isEmpty())
        object.insert(u"misheard"_s, QJsonArray::fromStringList(*rule.misheard));
    if (rule.note && !rule.note->isEmpty())
        object.insert(u"note"_s, *rule.note);
    return object;
}

// The reply as text; a body that is not valid UTF-8 reads as "<non-utf8>".
std::optional<QString> decodeUtf8(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end of the body count as an error; a stateful
    // decoder would hold it back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString keyList(const QJsonObject &object)
{
    // Names only, no values, so the log shows a reply's shape without its content: {"a":1,"b":2}
    // gives ["a", "b"].
    QStringList quoted;
    for (const QString &key : object.keys())
        quoted.append(u'"' + key + u'"');
    return u'[' + quoted.join(u", "_s) + u']';
}
}

LLMPostprocess::LLMPostprocess(QString apiOrigin, ApiSession *api)
    : m_origin(std::move(apiOrigin))
    , m_api(api)
{
}

LLMPostprocess *LLMPostprocess::shared()
{
    return s_shared.find();
}

void LLMPostprocess::install(LLMPostprocess *client)
{
    s_shared.install(client);
}

std::optional<QString> LLMPostprocess::identityContext(const std::optional<QString> &label,
                                                       const std::optional<QString> &description)
{
    // A description without a label is dropped, since the label is what the text starts with.
    if (!label)
        return std::nullopt;
    if (description)
        return *label + u" — "_s + *description;
    return *label;
}

QByteArray LLMPostprocess::serializeBody(const Request &request)
{
    QJsonObject body;
    body.insert(u"text"_s, request.text);
    // readReply() parses the body as one JSON document, so the answer has to arrive whole.
    body.insert(u"stream"_s, false);
    body.insert(
        u"config"_s,
        QJsonObject{
            {u"mode"_s, u"clean"_s},
            {u"voiceMode"_s, request.voiceMode},
            {u"features"_s,
             QJsonObject{
                 {u"correction"_s, true}, {u"formatting"_s, true}, {u"hotwords"_s, true}, {u"rewrite"_s, false}}},
        });
    // Unlike the optional texts further down, this one and the translation instruction are sent
    // even when empty; only an absent value omits the key.
    if (request.speechLanguage)
        body.insert(u"speechLanguage"_s, *request.speechLanguage);
    if (request.translationInstruction)
        body.insert(u"translationInstruction"_s, *request.translationInstruction);
    if (request.context) {
        const QJsonObject context = contextObject(*request.context);
        // A context whose fields are all absent gives an empty object and is left out, as if there
        // were no context.
        if (!context.isEmpty())
            body.insert(u"context"_s, context);
    }
    // An absent list and an empty one produce the same body: no key at all.
    if (request.corrections && !request.corrections->isEmpty()) {
        QJsonArray corrections;
        for (const CorrectionRule &rule : *request.corrections)
            corrections.append(correctionObject(rule));
        body.insert(u"corrections"_s, corrections);
    }
    if (request.hotwords && !request.hotwords->isEmpty())
        body.insert(u"hotwords"_s, QJsonArray::fromStringList(*request.hotwords));
    if (request.identityContext && !request.identityContext->isEmpty())
        body.insert(u"identityContext"_s, *request.identityContext);
    if (request.identityId && !request.identityId->isEmpty())
        body.insert(u"identityId"_s, *request.identityId);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Both parameters are taken by value because the coroutine suspends: request.voiceMode is still
// read after the reply arrives, when a caller's own object may be gone.
QCoro::Task<QString> LLMPostprocess::postprocess(Request request, CancelToken cancel)
{
    ApiSession::Request post;
    // The path begins with a slash, so the origin must not end in one.
    post.request = QNetworkRequest(QUrl(m_origin + s_path));
    post.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    post.verb = "POST";
    post.body = serializeBody(request);
    post.bearer = ApiSession::Bearer::Valid;
    post.refreshOn401 = true;
    post.requestTimeoutMs = requestTimeoutMs;
    post.cancel = cancel;
    QCoro::Task<ApiResponse> sending = m_api->send(std::move(post));
    const ApiResponse response = co_await sending;

    if (response.refreshedAfter401)
        print(u"[LLMPostprocess] HTTP 401 — refreshing token and retrying once"_s);
    // No token to be had, or the refresh after a 401 failed.
    if (response.authError)
        throw *response.authError;
    if (!response.isHttp())
        throw response.transportError();
    co_return readReply(response, request.voiceMode);
}

QCoro::Task<QString> LLMPostprocess::postprocessWithin(Clock *clock, qint64 limitMs, Request request, CancelToken stop)
{
    // The callback is registered inside the operation but removed out here, so both sides share
    // this slot. It stays empty if the operation is never started.
    const auto registration = std::make_shared<std::optional<CancelToken::Registration>>();
    // Named before it is awaited (Platform/OneShot.h says why).
    TimeLimit::Operation operation = [this, request, stop, registration](CancelToken cancel) {
        *registration = stop.onCancel([cancel] { cancel.cancel(); });
        return postprocess(request, cancel);
    };
    QCoro::Task<QString> race = TimeLimit::withTimeout(clock, limitMs, std::move(operation));
    // Runs on return and on throw alike. A stop token that outlives many calls, as one held for a
    // service's lifetime does, would otherwise gather a callback from each.
    const auto forget = qScopeGuard([stop, registration] {
        if (*registration)
            stop.removeCallback(**registration);
    });
    const QString text = co_await race;
    co_return text;
}

QString LLMPostprocess::readReply(const ApiResponse &response, const QString &voiceMode) const
{
    const std::optional<QString> decoded = decodeUtf8(response.body);
    const QString bodyText = decoded.value_or(u"<non-utf8>"_s);
    QString shown = bodyText.left(printedBodyLength);
    // The cut counts UTF-16 units and may split a pair: an emoji at units 499 and 500 (from 0)
    // loses its second half, so the first goes too and 499 units are printed.
    if (!shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    print(u"[LLMPostprocess] HTTP "_s + QString::number(response.status) + u", voiceMode="_s + voiceMode + u", body="_s
          + shown);

    // Checked before the decoding, so an error page that is not UTF-8 still reports its status,
    // with the placeholder as its body.
    if (response.status >= 400)
        throw LLMPostprocessError::httpError(response.status, bodyText);
    if (!decoded)
        throw LLMPostprocessError::decodingError();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    // An empty body fails to parse and ends here too, as does a top-level array.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw LLMPostprocessError::decodingError();
    const QJsonObject object = document.object();

    // A JSON escape can name half a surrogate pair: such a text is as unreadable as a body that is not UTF-8, and
    // would paste as question marks.
    const auto readable = [](const QJsonValue &value) {
        const QString text = value.toString().trimmed();
        if (!QStringView(text).isValidUtf16())
            throw LLMPostprocessError::decodingError();
        return text;
    };
    const QJsonArray choices = object.value(u"choices"_s).toArray();
    // One element that is not an object rules out the whole array: [{...}, null] falls through to
    // "result". It is also true for an empty array, hence the separate isEmpty() test.
    const bool allObjects =
        std::all_of(choices.begin(), choices.end(), [](const QJsonValue &v) { return v.isObject(); });
    if (!choices.isEmpty() && allObjects) {
        // Missing or mistyped steps yield empty values rather than errors, so the isString() test
        // covers the whole chain. An empty string counts as an answer and does not fall back to
        // "result".
        const QJsonValue content = choices.first().toObject().value(u"message"_s).toObject().value(u"content"_s);
        if (content.isString())
            return readable(content);
    }
    const QJsonValue text = object.value(u"result"_s).toObject().value(u"text"_s);
    if (text.isString())
        return readable(text);

    print(u"[LLMPostprocess] Unexpected response structure: "_s + keyList(object));
    throw LLMPostprocessError::decodingError();
}

void LLMPostprocess::print(const QString &line) const
{
    if (m_output) {
        m_output(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    // Written by length and flushed at once, so a line appears promptly even when standard output
    // is a pipe.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
