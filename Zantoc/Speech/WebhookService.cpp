/*
 * Sends a finished dictation to the URL the user has set and lets a webhook be tried out with a
 * sample text. send() reads the settings, checks URL and method, renders the body and passes it to
 * sendAttempt(), which repeats failed attempts after growing pauses; sendTest() takes its values
 * as arguments and tries once. Both go through exchange(), which makes one HTTP request under a
 * time limit. Running replies and pauses are kept in m_replies and m_pauses, so the destructor can
 * end them and let the waiting coroutines finish.
 */
#include "Speech/WebhookService.h"

#include "Account/TransportError.h"
#include "Core/BuildChannel.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <QCoroNetworkReply>

#include <charconv>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<WebhookService> s_shared{"WebhookService::shared()"};

// RFC 9110 token characters: anything else in a method would reach the wire as it stands (CR/LF included).
bool isTokenChar(QChar c)
{
    // Checked before the narrowing below, which would otherwise turn U+0141 into 0x41, an accepted
    // "A".
    if (c.unicode() > 0x7e)
        return false;
    const char ch = char(c.unicode());
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(ch);
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}
}

WebhookService::WebhookService(SettingsSuite *defaults, QNetworkAccessManager *network, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_network(network)
    , m_clock(clock)
{
}

WebhookService::~WebhookService()
{
    // Each one resumes its send right here, which then ends instead of trying again.
    m_closing = true;
    // The list is emptied before the loop, so code resumed by resolve() cannot change what is
    // being walked. m_closing has to be set by then, or a resumed send would start another
    // attempt.
    for (const Pause &pause : std::exchange(m_pauses, {})) {
        m_clock->cancel(pause.timer);
        if (const std::shared_ptr<OneShot<>> shot = pause.shot.lock())
            shot->resolve();
    }
    for (const QPointer<QNetworkReply> &reply : std::exchange(m_replies, {})) {
        if (reply && reply->isRunning())
            reply->abort();
    }
    s_shared.uninstall(this);
}

WebhookService *WebhookService::shared()
{
    return s_shared.find();
}

void WebhookService::install(WebhookService *service)
{
    s_shared.install(service);
}

QString WebhookService::jsonEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'\\':
            out += u"\\\\"_s;
            break;
        case u'"':
            out += u"\\\""_s;
            break;
        case u'\n':
            out += u"\\n"_s;
            break;
        case u'\r':
            out += u"\\r"_s;
            break;
        case u'\t':
            out += u"\\t"_s;
            break;
        default:
            if (isControl(c))
                out += u"\\u"_s + QString::number(c, 16).rightJustified(4, u'0');
            else
                out += ch;
        }
    }
    return out;
}

// Converts to UTC and drops the milliseconds, so 14:05:09.730 at two hours ahead of UTC ends in
// T12:05:09Z.
QString WebhookService::isoTimestamp(const QDateTime &timestamp)
{
    QDateTime utc = timestamp.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

QString WebhookService::formatDuration(double seconds)
{
    // std::to_chars ignores the locale, so the decimal separator stays a point, as JSON needs:
    // 3.456 gives 3.46. A number too long for the buffer reports an error and becomes 0.00.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
    if (result.ec != std::errc())
        return u"0.00"_s;
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString WebhookService::renderBody(const QString &bodyTemplate, const WebhookPayload &payload)
{
    return renderTemplate(bodyTemplate,
                          {
                              {u"{{text}}"_s, jsonEscape(payload.text)},
                              {u"{{rawText}}"_s, jsonEscape(payload.rawText)},
                              {u"{{timestamp}}"_s, isoTimestamp(payload.timestamp)},
                              {u"{{duration}}"_s, formatDuration(payload.duration)},
                              {u"{{recordingMode}}"_s, jsonEscape(payload.recordingMode)},
                          });
}

QString WebhookService::renderTestBody(const QString &bodyTemplate, const QString &sampleText,
                                       const QDateTime &timestamp, const QString &sessionId)
{
    // The placeholders differ from renderBody(): {{sessionId}} is replaced here alone and
    // {{recordingMode}} there alone; in the other body they stay as literal text.
    return renderTemplate(bodyTemplate,
                          {
                              {u"{{text}}"_s, jsonEscape(sampleText)},
                              {u"{{rawText}}"_s, jsonEscape(sampleText)},
                              {u"{{timestamp}}"_s, isoTimestamp(timestamp)},
                              {u"{{duration}}"_s, u"3.5"_s},
                              {u"{{sessionId}}"_s, jsonEscape(sessionId)},
                          });
}

// Goes through the template once from left to right and does not look again at inserted values, so
// a dictated "{{rawText}}" stays plain text.
QString WebhookService::renderTemplate(const QString &bodyTemplate, const QList<std::pair<QString, QString>> &values)
{
    QString out;
    out.reserve(bodyTemplate.size());
    qsizetype pos = 0;
    while (pos < bodyTemplate.size()) {
        const qsizetype open = bodyTemplate.indexOf(u"{{"_s, pos);
        if (open < 0)
            break;
        bool replaced = false;
        for (const auto &[placeholder, value] : values) {
            if (QStringView(bodyTemplate).mid(open).startsWith(placeholder)) {
                out += QStringView(bodyTemplate).mid(pos, open - pos);
                out += value;
                pos = open + placeholder.size();
                replaced = true;
                break;
            }
        }
        // Unknown braces move on by one character, not two, so an overlapping placeholder is still
        // found: in "{{{text}}" the first brace is copied, then "{{text}}" matches at index 1.
        if (!replaced) {
            out += QStringView(bodyTemplate).mid(pos, open + 1 - pos);
            pos = open + 1;
        }
    }
    out += QStringView(bodyTemplate).mid(pos);
    return out;
}

QString WebhookService::urlProblem(const QString &url)
{
    // StrictMode refuses malformed characters instead of repairing them; send() and sendTest()
    // parse in the same mode, so the URL checked here is the one requested.
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid())
        return u"The webhook URL is not a valid URL."_s;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return u"The webhook URL must start with http:// or https://."_s;
    if (parsed.host().isEmpty())
        return u"The webhook URL has no host."_s;
    return {};
}

QString WebhookService::methodProblem(const QString &method)
{
    // all_of() is true for an empty range, so emptiness needs its own test. What passes is pure
    // ASCII, which makes the callers' toLatin1() lossless.
    if (method.isEmpty() || !std::all_of(method.begin(), method.end(), isTokenChar))
        return u"The webhook method must be a single word such as POST, PUT or PATCH."_s;
    return {};
}

QByteArray WebhookService::userAgent()
{
    const QByteArray product = BuildChannel::current() == BuildChannel::Channel::Beta ? "Zantoc (Beta)" : "Zantoc";
    return product + "-Webhook/1.0";
}

QCoro::Task<> WebhookService::send(WebhookPayload payload)
{
    // Only a stored boolean true turns sending on; a missing value or the string "true" leaves it
    // off without a signal.
    const QVariant enabled = m_defaults->value(enabledKey);
    if (enabled.typeId() != QMetaType::Bool || !enabled.toBool())
        co_return;
    const QVariant urlValue = m_defaults->value(urlKey);
    const QString urlText = urlValue.typeId() == QMetaType::QString ? urlValue.toString() : QString();
    if (urlText.isEmpty())
        co_return;
    if (const QString problem = urlProblem(urlText); !problem.isEmpty()) {
        Q_EMIT sendRefused(problem);
        co_return;
    }
    const QVariant methodValue = m_defaults->value(methodKey);
    // The default stands in for a missing or non-string value; a stored empty string is kept and
    // then refused by methodProblem().
    const QString method = methodValue.typeId() == QMetaType::QString ? methodValue.toString() : defaultMethod;
    if (const QString problem = methodProblem(method); !problem.isEmpty()) {
        Q_EMIT sendRefused(problem);
        co_return;
    }
    const QVariant templateValue = m_defaults->value(bodyTemplateKey);
    const QString bodyTemplate =
        templateValue.typeId() == QMetaType::QString ? templateValue.toString() : defaultBodyTemplate;

    const QString body = renderBody(bodyTemplate, payload);
    co_await sendAttempt(QUrl(urlText, QUrl::StrictMode), method.toLatin1(), body.toUtf8(), 1);
}

QCoro::Task<> WebhookService::sendAttempt(QUrl url, QByteArray method, QByteArray body, int attempt)
{
    QPointer<WebhookService> self(this);
    const Outcome outcome = co_await attemptOnce(url, method, body);
    if (!self)
        co_return;
    // Retries cover transport failures and 5xx answers; a delivered request, a 4xx and a reply
    // that is not HTTP end the send.
    const bool retry = outcome == Outcome::TransportFailure || outcome == Outcome::ServerError;
    if (!retry || attempt >= maxAttempts || m_closing)
        co_return;
    auto pause = std::make_shared<OneShot<>>();
    // The pause doubles with the attempt number: 1000 << 1 is 2000 ms after the first attempt,
    // 1000 << 2 is 4000 ms after the second. The entry in m_pauses lets the destructor wake this
    // coroutine early.
    m_pauses.push_back({pause, m_clock->schedule(qint64(1000) << attempt, this, [pause] { pause->resolve(); })});
    co_await *pause;
    // While the destructor body runs, self is still set, so m_closing is needed to stop here; once
    // the object is gone, self guards the members.
    if (!self || m_closing)
        co_return;
    std::erase_if(m_pauses, [&pause](const Pause &p) { return p.shot.lock() == pause; });
    co_await sendAttempt(url, method, body, attempt + 1);
}

QCoro::Task<WebhookService::Exchange> WebhookService::exchange(QUrl url, QByteArray method, QByteArray body,
                                                               qint64 timeoutMs)
{
    Exchange result;
    // Only http and https reach the network, so no local file can be written by the request.
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http"_s && scheme != u"https"_s) || !methodProblem(QString::fromLatin1(method)).isEmpty())
        co_return result;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    // A 3xx counts as delivered; following it would resend the dictated text to wherever the redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QNetworkReply *reply = method == "GET" ? m_network->sendCustomRequest(request, method)
                                           : m_network->sendCustomRequest(request, method, body);
    QPointer<QNetworkReply> guard(reply);
    m_replies.removeAll(nullptr);
    m_replies.append(guard);
    // Aborting makes the awaited reply finish, so the wait below ends at the limit; with no status
    // received, attemptOnce() treats that as a transport failure.
    const Clock::TimerId timer = m_clock->schedule(timeoutMs, reply, [guard] {
        if (guard && guard->isRunning())
            guard->abort();
    });
    if (reply->isRunning())
        co_await reply;
    m_clock->cancel(timer);
    // The reply may have been destroyed during the wait; it must not be touched then, so a
    // cancelled operation without a status is reported.
    if (!guard) {
        result.error = QNetworkReply::OperationCanceledError;
        co_return result;
    }
    reply->deleteLater();
    result.error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    co_return result;
}

QCoro::Task<WebhookService::Outcome> WebhookService::attemptOnce(QUrl url, QByteArray method, QByteArray body)
{
    const Exchange result = co_await exchange(url, method, body, requestTimeoutMs);
    // The status is looked at before the error, because Qt also reports 4xx and 5xx answers as
    // errors; 302 is Delivered, 404 ClientError and 503 ServerError.
    if (!result.status)
        co_return result.error != QNetworkReply::NoError ? Outcome::TransportFailure : Outcome::NotHttp;
    const int code = *result.status;
    if (code < 400)
        co_return Outcome::Delivered;
    if (code < 500)
        co_return Outcome::ClientError;
    co_return Outcome::ServerError;
}

QCoro::Task<WebhookService::TestResult> WebhookService::sendTest(QString url, QString method, QString bodyTemplate,
                                                                 QString sampleText)
{
    TestResult result;
    if (!urlProblem(url).isEmpty()) {
        result.kind = TestResult::Kind::InvalidUrl;
        co_return result;
    }
    if (!methodProblem(method).isEmpty()) {
        result.kind = TestResult::Kind::InvalidMethod;
        co_return result;
    }
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString body = renderTestBody(bodyTemplate, sampleText, m_clock->now(), sessionId);
    const Exchange answer =
        co_await exchange(QUrl(url, QUrl::StrictMode), method.toLatin1(), body.toUtf8(), testTimeoutMs);
    // A status of any value, even 500, counts as an answer: kind keeps its default and the caller
    // sees the number. A description is set just for transport failures.
    if (answer.status) {
        result.status = *answer.status;
    } else if (answer.error != QNetworkReply::NoError) {
        result.kind = TestResult::Kind::TransportFailure;
        result.description = TransportError::fromNetworkError(answer.error).description();
    }
    co_return result;
}
