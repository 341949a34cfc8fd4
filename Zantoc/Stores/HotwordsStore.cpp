/*
 * Keeps the hotword list in memory, in step with a server and a JSON cache file. Construction
 * loads the cache and may queue a fetch; changes go to the server first and reach the list and the
 * cache after an accepted answer. Requests run through performRequest(), which reduces an answer
 * to a failure text or an HTTP status with a body. List, loading flag and error text change
 * through setters that emit a signal when the value differs. The store can be destroyed while a
 * coroutine waits, so each one checks a guarded pointer before touching members again.
 */
#include "Stores/HotwordsStore.h"
#include "Core/TextRules.h"
#include "Platform/SharedInstance.h"

#include "Account/ApiSession.h"
#include "Core/ApiPath.h"
#include "Core/CrashLogger.h"
#include "Core/PrivateFolder.h"
#include "Core/StrictJson.h"
#include "Platform/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

constinit SharedInstance<HotwordsStore> s_shared{"HotwordsStore::shared()"};

const QString s_tag = u"HotwordsStore"_s;
const QString s_errorSeparator = u" \u2014 error: "_s;

// Up to 500 bytes of a body for a log line; invalidFallback when those bytes are not valid UTF-8.
QString bodyPrefix(const QByteArray &body, const QString &invalidFallback)
{
    // Stateless makes a character cut in two at byte 500 count as an error instead of being held
    // back for a next call, so a long body of valid UTF-8 can also give the fallback.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body.left(500));
    if (decoder.hasError())
        return invalidFallback;
    return text;
}

std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

}

// The path is built from m_deps because deps has already been moved from; this needs m_deps to be
// declared before m_fileURL, since members are initialised in declaration order. A missing clock
// is replaced by the shared one, as add() and scheduleErrorClear() use it without a check.
HotwordsStore::HotwordsStore(Dependencies deps, bool startFetch, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_fileURL(makeFileURL(m_deps.dataFolder))
{
    if (!m_deps.clock)
        m_deps.clock = Clock::shared();
    loadLocalCache();
    // Queued, so the fetch starts from the event loop, when the caller has had a chance to connect
    // to the signals. With this as the context, the call is dropped if the store is destroyed
    // first.
    if (startFetch)
        QMetaObject::invokeMethod(
            this, [this] { fetch(); }, Qt::QueuedConnection);
}

HotwordsStore::~HotwordsStore()
{
    s_shared.uninstall(this);
}

HotwordsStore *HotwordsStore::shared()
{
    return s_shared.find();
}

void HotwordsStore::install(HotwordsStore *store)
{
    s_shared.install(store);
}

QString HotwordsStore::makeFileURL(const QString &dataFolder)
{
    return dataFolder + u"/Hotwords/hotwords.json"_s;
}

QStringList HotwordsStore::hotwordTexts() const
{
    QStringList texts;
    texts.reserve(m_hotwords.size());
    for (const HotwordItem &item : m_hotwords)
        texts.append(item.text);
    return texts;
}

QVariantList HotwordsStore::hotwordsForQml() const
{
    QVariantList list;
    list.reserve(m_hotwords.size());
    for (const HotwordItem &item : m_hotwords)
        list.append(QVariant::fromValue(item));
    return list;
}

void HotwordsStore::setHotwords(const QList<HotwordItem> &hotwords)
{
    // The comparison covers the order and uses the items' own equality, so a list that differs
    // only in Unicode normalisation keeps the old texts and emits nothing.
    if (m_hotwords == hotwords)
        return;
    m_hotwords = hotwords;
    Q_EMIT hotwordsChanged();
}

void HotwordsStore::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void HotwordsStore::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void HotwordsStore::log(const QString &message) const
{
    CrashLogger::log(s_tag, message);
}

QString HotwordsStore::normalize(const QString &text)
{
    // White space as the vocabulary defines it: tab, LF, FF, CR and the Unicode separators (Zs, Zl, Zp). Not
    // QRegularExpression's \s, which also takes VT and NEL.
    static const QRegularExpression whitespaceRun(u"[\\t\\n\\f\\r\\p{Z}]+"_s);
    // Trimming comes before the collapse of inner runs: "foo", a tab, a line feed and "bar" become
    // "foo bar". The duplicate and length checks work on this form.
    QString result = trimmedSpacesAndTabs(text);
    result.replace(whitespaceRun, u" "_s);
    return result;
}

void HotwordsStore::loadLocalCache()
{
    log(u"loadLocalCache() start"_s);
    // Any failure, including the missing file of a first run, is logged and leaves an empty list
    // rather than part of one.
    const auto fail = [this](const QString &description) {
        log(u"loadLocalCache() failed (starting fresh)"_s + s_errorSeparator + description);
        setHotwords({});
    };

    QFile file(m_fileURL);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(file.errorString());
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        fail(parseError.errorString());
        return;
    }
    if (!doc.isArray()) {
        fail(u"The data couldn't be read because it isn't in the correct format."_s);
        return;
    }
    QList<HotwordItem> items;
    const QJsonArray array = doc.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // One unreadable entry rejects the whole file: with a wrong field in the second of three
        // entries, the message names entry 1 and none is kept.
        const auto item = array.at(i).isObject() ? HotwordItem::fromCacheJson(array.at(i).toObject()) : std::nullopt;
        if (!item) {
            fail(u"The data couldn't be read because entry %1 is missing or has a wrong field."_s.arg(i));
            return;
        }
        items.append(*item);
    }
    // Newest update first, which is also where add() puts a new item; the stable sort keeps the
    // file's order among equal times.
    std::stable_sort(items.begin(), items.end(),
                     [](const HotwordItem &a, const HotwordItem &b) { return a.updatedAt > b.updatedAt; });
    setHotwords(items);
    log(u"loadLocalCache() ok, count=%1"_s.arg(items.size()));
}

void HotwordsStore::saveLocalCache()
{
    const auto fail = [this](const QString &description) {
        log(u"saveLocalCache() failed"_s + s_errorSeparator + description);
    };
    if (!PrivateFolder::ensure(QFileInfo(m_fileURL).absolutePath())) {
        fail(u"could not create the folder"_s);
        return;
    }
    QJsonArray array;
    for (const HotwordItem &item : std::as_const(m_hotwords))
        array.append(item.toCacheJson());

    // QSaveFile writes to a temporary file and replaces the cache on commit(). Returning without a
    // commit discards that file and leaves the previous cache in place, while the list in memory
    // keeps its new content.
    QSaveFile file(m_fileURL);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(file.errorString());
        return;
    }
    // Set before the write, so access is narrowed to the owner while the file is still empty.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // Flushed before commit(), which in Qt 6.4 puts the file in place even when that last flush fails: a full disk
    // would otherwise leave a cut cache over the whole one.
    if (file.write(json) != json.size() || !file.flush() || !file.commit())
        fail(file.errorString());
}

// Accepts only an "error" member that is a string; otherwise callers fall back with value_or() to
// a text that carries the HTTP status.
std::optional<QString> HotwordsStore::serverErrorMessage(const QByteArray &body)
{
    const auto object = jsonObject(body);
    if (!object)
        return std::nullopt;
    const QJsonValue error = object->value(u"error"_s);
    if (!error.isString())
        return std::nullopt;
    return error.toString();
}

// The stored bearer token is read afresh at every request; its expiry plays no part here.
QCoro::Task<HotwordsStore::Response> HotwordsStore::performRequest(QByteArray method, QString path,
                                                                   std::optional<QJsonObject> body)
{
    QPointer<HotwordsStore> self(this);
    Response response;
    // Without a session the call ends as a failed transport, so callers handle it on the same path
    // as a network error.
    if (!m_deps.api) {
        response.failed = true;
        response.errorDescription = TransportError::describe(TransportError::BadURL);
        co_return response;
    }
    ApiSession::Request request;
    request.request = QNetworkRequest(ApiPath::requestUrl(m_deps.apiOrigin, path));
    request.verb = method;
    request.bearer = ApiSession::Bearer::Stored;
    request.refreshOn401 = true;
    request.requestTimeoutMs = 60000;
    if (body) {
        request.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    QCoro::Task<ApiResponse> sending = m_deps.api->send(std::move(request));
    const ApiResponse answer = co_await sending;
    // The store is gone, so neither log() nor m_deps may be used; callers test their own pointer
    // before they read this unfilled response.
    if (!self)
        co_return response;

    if (answer.refreshedAfter401) {
        log(QString::fromLatin1(method) + u' ' + path + u" got 401, refreshing token..."_s);
        if (answer.authError)
            log(u"token refresh failed"_s + s_errorSeparator + answer.authError->message());
    }
    // An HTTP error status such as 404 still counts as an answer, not as a failure: callers judge
    // the status themselves.
    if (answer.isHttp()) {
        response.isHttp = true;
        response.status = answer.status;
        response.body = answer.body;
    } else {
        response.failed = true;
        response.errorDescription = answer.errorDescription;
    }
    co_return response;
}

// Replaces the list only when a 200 answer decodes completely. A transport failure or an
// unreadable answer is logged and keeps the present list; another HTTP status also sets an error
// text that is cleared later. A missing isAuthenticated callback counts as signed out, and then
// nothing is requested.
QCoro::Task<> HotwordsStore::fetch()
{
    QPointer<HotwordsStore> self(this);
    if (!m_deps.isAuthenticated || !m_deps.isAuthenticated())
        co_return;
    setIsLoading(true);
    const Response response = co_await performRequest("GET", u"/api/v1/hotwords"_s, std::nullopt);
    if (!self)
        co_return;

    if (response.failed) {
        log(u"fetch() failed"_s + s_errorSeparator + response.errorDescription);
    } else if (!response.isHttp) {
        log(u"fetch() no HTTP response"_s);
    } else if (response.status == 200) {
        // HotwordsListResponse: "items" (array of remote entries) and "total" (integer), both required.
        QList<HotwordItem> items;
        QString decodeError;
        const auto object = jsonObject(response.body);
        if (!object) {
            decodeError = u"The data couldn't be read because it isn't in the correct format."_s;
        } else if (!object->value(u"items"_s).isArray()) {
            decodeError = u"The data couldn't be read because \"items\" is missing or not an array."_s;
        } else if (!StrictJson::integer(object->value(u"total"_s))) {
            decodeError = u"The data couldn't be read because \"total\" is missing or not an integer."_s;
        } else {
            const QJsonArray array = object->value(u"items"_s).toArray();
            for (qsizetype i = 0; i < array.size(); ++i) {
                const auto item =
                    array.at(i).isObject() ? HotwordItem::fromRemoteJson(array.at(i).toObject()) : std::nullopt;
                if (!item) {
                    decodeError =
                        u"The data couldn't be read because item %1 is missing or has a wrong field."_s.arg(i);
                    break;
                }
                items.append(*item);
            }
        }
        if (!decodeError.isEmpty()) {
            log(u"fetch() failed"_s + s_errorSeparator + decodeError);
        } else {
            setHotwords(items);
            saveLocalCache();
            setError(std::nullopt);
            log(u"fetch() ok, count=%1"_s.arg(items.size()));
        }
    } else {
        log(u"fetch() HTTP %1 body="_s.arg(response.status) + bodyPrefix(response.body, QString()));
        const QString text =
            serverErrorMessage(response.body).value_or(u"Failed to load hotwords (HTTP %1)"_s.arg(response.status));
        setError(text);
        scheduleErrorClear(text);
    }
    // Comes last, once list and error are final, so a listener to the loading flag sees the result
    // of this fetch.
    setIsLoading(false);
}

// Checks the text locally, registers it with the server and changes the list only after that. The
// text is taken by value because the coroutine can outlive the caller's argument once it suspends.
QCoro::Task<HotwordsStore::AddResult> HotwordsStore::add(QString text)
{
    QPointer<HotwordsStore> self(this);
    AddResult result;
    const QString normalized = normalize(text);
    if (normalized.isEmpty()) {
        result.kind = AddResult::Kind::Empty;
        co_return result;
    }
    if (characterCount(normalized) > maxLength) {
        result.kind = AddResult::Kind::TooLong;
        co_return result;
    }
    for (const HotwordItem &item : std::as_const(m_hotwords)) {
        // The direct comparison spares the normalisation; the second one finds canonically equal
        // texts, such as é written as one code point or as e plus U+0301. Case still matters.
        if (item.text == normalized
            || item.text.normalized(QString::NormalizationForm_C)
                == normalized.normalized(QString::NormalizationForm_C)) {
            result.kind = AddResult::Kind::Duplicate;
            co_return result;
        }
    }

    // The identifier is created here, sent along and kept in the local item, so deleteHotword()
    // can name the entry to the server without a fetch in between.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QJsonObject body{{u"items"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"text"_s, normalized}}}}};
    const Response response = co_await performRequest("POST", u"/api/v1/hotwords"_s, body);
    if (!self) {
        result.kind = AddResult::Kind::NetworkError;
        co_return result;
    }

    if (response.failed) {
        result.kind = AddResult::Kind::NetworkError;
        result.message = response.errorDescription;
        co_return result;
    }
    // Tested before the general branch, since 429 is also at least 400 and would otherwise get the
    // server's or the generic text.
    if (response.isHttp && response.status == 429) {
        result.kind = AddResult::Kind::NetworkError;
        result.message = u"Hotword limit reached"_s;
        co_return result;
    }
    if (response.isHttp && response.status >= 400) {
        result.kind = AddResult::Kind::NetworkError;
        result.message = serverErrorMessage(response.body).value_or(u"Server error (%1)"_s.arg(response.status));
        co_return result;
    }
    // Catches duplicates that the local list did not show. A non-empty "duplicates" array made of
    // strings alone means Duplicate; an empty one, a mixed one or a body without it counts as
    // added.
    if (const auto object = jsonObject(response.body)) {
        const QJsonValue duplicates = object->value(u"duplicates"_s);
        if (duplicates.isArray() && !duplicates.toArray().isEmpty()) {
            const QJsonArray array = duplicates.toArray();
            const bool allStrings =
                std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
            if (allStrings) {
                result.kind = AddResult::Kind::Duplicate;
                co_return result;
            }
        }
    }

    const QDateTime now = m_deps.clock->now();
    HotwordItem item{id, normalized, now, now};
    // A copy is needed: setHotwords() compares its argument with m_hotwords, so a list edited in
    // place would look unchanged and emit no signal.
    QList<HotwordItem> updated = m_hotwords;
    updated.prepend(item);
    setHotwords(updated);
    saveLocalCache();
    result.kind = AddResult::Kind::Ok;
    result.item = item;
    co_return result;
}

QCoro::Task<> HotwordsStore::deleteHotword(QString id)
{
    QPointer<HotwordsStore> self(this);
    const Response response =
        co_await performRequest("DELETE", u"/api/v1/hotwords/"_s + ApiPath::segment(id), std::nullopt);
    if (!self)
        co_return;
    if (response.failed) {
        const QString text = u"Failed to delete: "_s + response.errorDescription;
        setError(text);
        scheduleErrorClear(text);
        co_return;
    }
    if (response.isHttp && response.status <= 299) {
        // Filtering the list as it is now, not as it was before the request, keeps changes made
        // during the wait.
        QList<HotwordItem> remaining;
        for (const HotwordItem &item : std::as_const(m_hotwords)) {
            if (item.id != id)
                remaining.append(item);
        }
        setHotwords(remaining);
        saveLocalCache();
    }
}

QCoro::Task<HotwordsStore::ClearResult> HotwordsStore::clearAll()
{
    QPointer<HotwordsStore> self(this);
    // Counted before the request as the fallback for an answer without an integer "deleted": with
    // 7 items and an empty body, the result reports 7.
    const int before = int(m_hotwords.size());
    const Response response = co_await performRequest("DELETE", u"/api/v1/hotwords/all"_s, std::nullopt);
    ClearResult result;
    if (!self)
        co_return result;
    if (response.failed) {
        result.error = response.errorDescription;
        co_return result;
    }
    if (response.isHttp && response.status <= 299) {
        result.success = true;
        result.deleted = before;
        if (const auto object = jsonObject(response.body)) {
            if (const auto deleted = StrictJson::integer(object->value(u"deleted"_s)))
                result.deleted = int(*deleted);
        }
        setHotwords({});
        saveLocalCache();
        co_return result;
    }
    const int status = response.isHttp ? response.status : 0;
    result.error = serverErrorMessage(response.body).value_or(u"Server error (HTTP %1)"_s.arg(status));
    co_return result;
}

// Sends the valid lines in one request and reports counts. Once something is kept, dropped lines
// do not enter the failed count: of 5 lines with 2 blank, a network failure reports 3, whereas 5
// unusable lines report 5 and send nothing.
QCoro::Task<HotwordsStore::ImportResult> HotwordsStore::importTexts(QStringList texts)
{
    QPointer<HotwordsStore> self(this);
    ImportResult result;
    QStringList kept;
    for (QString text : texts) {
        // A line read from a CRLF file still carries its CR, which would otherwise become a trailing space.
        if (text.endsWith(u'\r'))
            text.chop(1);
        const QString normalized = normalize(text);
        if (!normalized.isEmpty() && characterCount(normalized) <= maxLength)
            kept.append(normalized);
    }
    if (kept.isEmpty()) {
        result.failed = int(texts.size());
        result.errorMessage = u"No valid hotwords found in file"_s;
        co_return result;
    }

    const QJsonObject body{{u"items"_s, QJsonArray::fromStringList(kept)}};
    const Response response = co_await performRequest("POST", u"/api/v1/hotwords/import"_s, body);
    if (!self) {
        result.failed = int(kept.size());
        co_return result;
    }
    if (response.failed) {
        result.failed = int(kept.size());
        result.errorMessage = response.errorDescription;
        co_return result;
    }
    if (!response.isHttp) {
        result.failed = int(kept.size());
        result.errorMessage = u"No response from server"_s;
        co_return result;
    }
    log(u"import response status=%1 body="_s.arg(response.status) + bodyPrefix(response.body, u"nil"_s));
    const auto object = jsonObject(response.body);
    if (response.status > 299 || !object) {
        result.failed = int(kept.size());
        result.errorMessage =
            serverErrorMessage(response.body).value_or(u"Server error (HTTP %1)"_s.arg(response.status));
        co_return result;
    }
    result.added = int(StrictJson::integer(object->value(u"imported"_s)).value_or(0));
    result.skipped = int(StrictJson::integer(object->value(u"skipped"_s)).value_or(0));
    // The answer is read for its counts only, so the new items reach the list through a fetch.
    // Nothing after it touches a member, so self needs no second test.
    if (result.added > 0)
        co_await fetch();
    co_return result;
}

// Prefers the server's texts and falls back to the local list on anything else: a failed request,
// a status other than 200, or items that are not all strings. An empty array from the server is a
// valid answer and gives an empty list.
QCoro::Task<QStringList> HotwordsStore::exportTexts()
{
    QPointer<HotwordsStore> self(this);
    const Response response = co_await performRequest("GET", u"/api/v1/hotwords/export"_s, std::nullopt);
    if (!self)
        co_return QStringList();
    if (response.isHttp && response.status == 200) {
        if (const auto object = jsonObject(response.body)) {
            const QJsonValue items = object->value(u"items"_s);
            if (items.isArray()) {
                const QJsonArray array = items.toArray();
                QStringList texts;
                bool allStrings = true;
                for (const QJsonValue &value : array) {
                    if (!value.isString()) {
                        allStrings = false;
                        break;
                    }
                    texts.append(value.toString());
                }
                if (allStrings)
                    co_return texts;
            }
        }
    }
    co_return hotwordTexts();
}

// Expects the text just given to setError(): after 3000 ms it is compared with the error then
// shown, so a newer message B survives the timer of an older message A.
void HotwordsStore::scheduleErrorClear(const QString &text)
{
    // Each text has its own timer; only the one of the text still shown clears it.
    m_deps.clock->schedule(3000, this, [this, text] { clearErrorIfUnchanged(text); });
}

void HotwordsStore::clearErrorIfUnchanged(const QString &text)
{
    // An optional without a value never equals a text, so an error already cleared is left alone.
    if (m_error == text)
        setError(std::nullopt);
}
