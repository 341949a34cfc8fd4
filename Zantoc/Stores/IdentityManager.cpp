/*
 * Keeps the enabled identities, the active id and a cache of details keyed by id, and derives the
 * dictation values from these three. A list fetch replaces the list, drops an active id that is no
 * longer listed, falls back to a default and then loads the active detail. Switching stores the
 * new id at once and queues a detail fetch when the cache has none. Both fetches are coroutines on
 * the manager, so they check that it still exists after each wait.
 */
#include "Stores/IdentityManager.h"

#include "Account/AnalyticsTracker.h"
#include "Core/ApiPath.h"
#include "Core/CrashLogger.h"
#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constinit SharedInstance<IdentityManager> s_shared{"IdentityManager::shared()"};
const QString s_tag = u"IdentityManager"_s;
const QString s_errorSeparator = u" \u2014 error: "_s;

enum class DataOutcome { Missing, Value, Undecodable };

// The reply's "data": Missing when the body is not an object or has no "data" (ends silently); Undecodable when
// "data" is there but neither an array nor an object.
DataOutcome readData(const QByteArray &body, QJsonValue &data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return DataOutcome::Missing;
    const QJsonObject object = doc.object();
    // An explicit null counts as present: {"data":null} ends as Undecodable, {} as Missing.
    if (!object.contains(u"data"_s))
        return DataOutcome::Missing;
    data = object.value(u"data"_s);
    if (!data.isArray() && !data.isObject())
        return DataOutcome::Undecodable;
    return DataOutcome::Value;
}

}

IdentityManager::IdentityManager(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // translate() returns the key itself when it finds no translation, which is how localizedLabel
    // recognises a missing one.
    if (!m_deps.localize) {
        m_deps.localize = [](const QString &key) {
            return QCoreApplication::translate("IdentityManager", key.toUtf8().constData());
        };
    }
    if (m_deps.settings) {
        const QVariant stored = m_deps.settings->value(settingsKey());
        // Goes through the normal setter, which writes the same value back. The connections below
        // are not made yet, so restoring emits no derivedValuesChanged.
        if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
            setActiveIdentityId(stored.toString());
    }
    // The derived getters read the list, the active id and the cache, so a change to one of them
    // has to reach their bindings.
    connect(this, &IdentityManager::availableIdentitiesChanged, this, &IdentityManager::derivedValuesChanged);
    connect(this, &IdentityManager::activeIdentityIdChanged, this, &IdentityManager::derivedValuesChanged);
    connect(this, &IdentityManager::identityCacheChanged, this, &IdentityManager::derivedValuesChanged);
}

IdentityManager::~IdentityManager()
{
    s_shared.uninstall(this);
}

IdentityManager *IdentityManager::shared()
{
    return s_shared.find();
}

void IdentityManager::install(IdentityManager *manager)
{
    s_shared.install(manager);
}

QString IdentityManager::settingsKey() const
{
    return u"zantoc.active_identity_id."_s + m_deps.channel;
}

void IdentityManager::printLine(const QString &line)
{
    // Written in one call with its newline and flushed, so the line shows up at once even when
    // standard output is buffered.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void IdentityManager::setActiveIdentityId(const std::optional<QString> &id)
{
    // Having no identity removes the key instead of storing an empty string. Settings are written
    // before the signal below, so listeners find the stored and the in-memory id in step.
    if (m_deps.settings) {
        if (id)
            m_deps.settings->setValue(settingsKey(), *id);
        else
            m_deps.settings->remove(settingsKey());
        m_deps.settings->sync();
    }
    if (m_activeId == id)
        return;
    m_activeId = id;
    Q_EMIT activeIdentityIdChanged();
}

void IdentityManager::setActiveIdentityIdText(const QString &id)
{
    // Only sets the id: unlike switchIdentity, this sends no event and starts no detail fetch.
    setActiveIdentityId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void IdentityManager::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void IdentityManager::setAvailableIdentities(const QList<IdentityIndexItem> &items)
{
    m_available = items;
    Q_EMIT availableIdentitiesChanged();
}

void IdentityManager::storeDetail(const QString &id, const IdentityDetail &detail)
{
    m_cache.insert(id, detail);
    Q_EMIT identityCacheChanged();
}

QVariantList IdentityManager::availableIdentitiesForQml() const
{
    QVariantList list;
    for (const IdentityIndexItem &item : m_available)
        list.append(QVariant::fromValue(item));
    return list;
}

ApiSession::Request IdentityManager::request(const QUrl &url)
{
    ApiSession::Request request;
    request.request = QNetworkRequest(url);
    // A token kept valid; an HTTP 401 takes no refresh here.
    request.bearer = ApiSession::Bearer::Valid;
    request.requestTimeoutMs = 60000;
    return request;
}

QCoro::Task<> IdentityManager::fetchAvailableIdentities()
{
    // The manager can be destroyed while a reply is pending; after each co_await, self must be
    // tested before a member is touched.
    QPointer<IdentityManager> self(this);
    const QUrl url = ApiPath::requestUrl(m_deps.apiOrigin, u"/api/v1/identities"_s);
    if (!url.isValid() || !m_deps.api)
        co_return;
    ApiSession::Request listRequest = request(url);
    // Only once a token is in hand: without one nothing is sent and nothing starts loading.
    listRequest.beforeSend = [self] {
        if (!self)
            return;
        CrashLogger::log(s_tag, u"fetchAvailableIdentities start"_s);
        self->setIsLoading(true);
    };
    QCoro::Task<ApiResponse> sending = m_deps.api->send(std::move(listRequest));
    const ApiResponse reply = co_await sending;
    // An authentication error without an HTTP answer ends quietly, with isLoading left alone.
    if (!self || (!reply.isHttp() && reply.authError))
        co_return;

    // Uses this, so it may be called only once self has been checked. The previous list stays in
    // place.
    const auto fail = [this](const QString &description) {
        CrashLogger::log(s_tag, u"fetchAvailableIdentities failed"_s + s_errorSeparator + description);
        printLine(u"[IdentityManager] Failed to fetch identities: "_s + description);
        setIsLoading(false);
    };
    if (!reply.isHttp()) {
        fail(reply.errorDescription);
        co_return;
    }
    QJsonValue data;
    const DataOutcome outcome = reply.status == 200 ? readData(reply.body, data) : DataOutcome::Missing;
    if (reply.status != 200 || outcome == DataOutcome::Missing) {
        // 401 included: identity requests take no refresh.
        setIsLoading(false);
        co_return;
    }
    // readData also accepts an object, but a list must be an array.
    if (outcome == DataOutcome::Undecodable || !data.isArray()) {
        fail(u"The data couldn't be read because it isn't in the correct format."_s);
        co_return;
    }
    QList<IdentityIndexItem> items;
    const QJsonArray array = data.toArray();
    // Items are gathered locally, so one bad entry rejects the reply without touching the current
    // list. Disabled entries are parsed before being left out, so a malformed one fails the reply
    // too.
    for (const QJsonValue &value : array) {
        QString error;
        const auto item = value.isObject() ? IdentityIndexItem::fromJson(value.toObject(), &error) : std::nullopt;
        if (!item) {
            fail(error.isEmpty() ? u"The data couldn't be read because it isn't in the correct format."_s : error);
            co_return;
        }
        if (item->enabled)
            items.append(*item);
    }

    // The list must be replaced first, because listedItem searches it. With a stored id that is
    // gone or disabled, the id is cleared and then "general-tech" becomes active if listed; as no
    // identity is active at that moment, no switch event is sent.
    setAvailableIdentities(items);
    if (m_activeId && !listedItem(*m_activeId))
        setActiveIdentityId(std::nullopt);
    if (!m_activeId && listedItem(u"general-tech"_s))
        switchIdentity(u"general-tech"_s);
    // Awaited, so isLoading stays true until the active detail has arrived or failed. A failed
    // detail does not undo the new list.
    if (m_activeId && !m_cache.contains(*m_activeId)) {
        co_await fetchIdentityDetail(*m_activeId);
        if (!self)
            co_return;
    }
    CrashLogger::log(s_tag, u"fetchAvailableIdentities done, count=%1"_s.arg(m_available.size()));
    setIsLoading(false);
}

// Takes the id by value: it lives in the coroutine frame, so the reference held by fail stays
// valid across the wait. The result is cached under this id even if another identity has become
// active meanwhile.
QCoro::Task<> IdentityManager::fetchIdentityDetail(QString id)
{
    QPointer<IdentityManager> self(this);
    // The identifier becomes one percent-encoded path segment, never more of the path.
    const QUrl url = ApiPath::requestUrl(m_deps.apiOrigin, u"/api/v1/identities/"_s + ApiPath::segment(id));
    if (!url.isValid() || !m_deps.api)
        co_return;
    QCoro::Task<ApiResponse> sending = m_deps.api->send(request(url));
    const ApiResponse reply = co_await sending;
    if (!self || (!reply.isHttp() && reply.authError))
        co_return;

    const auto fail = [&id](const QString &description) {
        CrashLogger::log(s_tag, u"fetchIdentityDetail failed id="_s + id + s_errorSeparator + description);
        printLine(u"[IdentityManager] Failed to fetch identity "_s + id + u": "_s + description);
    };
    if (!reply.isHttp()) {
        fail(reply.errorDescription);
        co_return;
    }
    QJsonValue data;
    const DataOutcome outcome = reply.status == 200 ? readData(reply.body, data) : DataOutcome::Missing;
    // Another status or a missing "data" ends without a log line, and a detail cached earlier
    // stays.
    if (reply.status != 200 || outcome == DataOutcome::Missing)
        co_return;
    QString error;
    // An array passes readData but is no detail; error then stays empty and the general message is
    // used.
    const auto detail = (outcome == DataOutcome::Value && data.isObject())
        ? IdentityDetail::fromJson(data.toObject(), &error)
        : std::nullopt;
    if (!detail) {
        fail(error.isEmpty() ? u"The data couldn't be read because it isn't in the correct format."_s : error);
        co_return;
    }
    storeDetail(id, *detail);
    CrashLogger::log(s_tag, u"fetchIdentityDetail ok id="_s + id);
}

void IdentityManager::switchIdentity(const QString &id)
{
    switchIdentity(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void IdentityManager::switchIdentity(const std::optional<QString> &id)
{
    if (!id) {
        setActiveIdentityId(std::nullopt);
        return;
    }
    // Must run before the id is overwritten. Going from "a" to "b" sends one event with "b";
    // choosing "a" again, or choosing from none, sends nothing.
    if (m_activeId && *m_activeId != *id)
        AnalyticsTracker::trackIdentitySwitched(*id);
    setActiveIdentityId(id);
    if (!m_cache.contains(*id)) {
        // Copied because the queued call runs after this method has returned, when the caller's id
        // may be gone. With this as context, Qt drops the call if the manager is destroyed first.
        const QString target = *id;
        QMetaObject::invokeMethod(
            this, [this, target] { fetchIdentityDetail(target); }, Qt::QueuedConnection);
    }
}

// The pointer leads into m_available and is valid only until that list is replaced, so use it at
// once and do not keep it across a co_await.
const IdentityIndexItem *IdentityManager::listedItem(const QString &id) const
{
    for (const IdentityIndexItem &item : m_available) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

std::optional<QString> IdentityManager::activeIdentityLabel() const
{
    if (!m_activeId)
        return std::nullopt;
    const IdentityIndexItem *item = listedItem(*m_activeId);
    // An id restored from settings has no list entry before the first fetch; the id itself then
    // serves as the label.
    return item ? item->label : *m_activeId;
}

std::optional<QString> IdentityManager::activeIdentityDescription() const
{
    if (!m_activeId)
        return std::nullopt;
    // A cached detail takes precedence even when it has no description; the list is asked only
    // when nothing is cached.
    const auto cached = m_cache.constFind(*m_activeId);
    if (cached != m_cache.constEnd())
        return cached->item.description;
    const IdentityIndexItem *item = listedItem(*m_activeId);
    return item ? item->description : std::nullopt;
}

std::optional<QString> IdentityManager::activeVocabularyId() const
{
    if (!m_activeId)
        return std::nullopt;
    const auto cached = m_cache.constFind(*m_activeId);
    if (cached != m_cache.constEnd())
        return cached->item.vocabularyId;
    const IdentityIndexItem *item = listedItem(*m_activeId);
    return item ? item->vocabularyId : std::nullopt;
}

// Corrections come only with a detail, so the result is empty until the active one has been
// cached.
QList<CorrectionRule> IdentityManager::activeCorrections() const
{
    if (!m_activeId)
        return {};
    const auto cached = m_cache.constFind(*m_activeId);
    return cached != m_cache.constEnd() ? cached->corrections : QList<CorrectionRule>();
}

QStringList IdentityManager::activeHotwordTexts() const
{
    QStringList texts;
    if (!m_activeId)
        return texts;
    const auto cached = m_cache.constFind(*m_activeId);
    // An absent hotword list and an empty one look the same to the caller here.
    if (cached == m_cache.constEnd() || !cached->hotwords)
        return texts;
    for (const IdentityDetail::HotwordEntry &entry : *cached->hotwords)
        texts.append(entry.text);
    return texts;
}

std::optional<QString> IdentityManager::activeIdentityDisplayName() const
{
    if (!m_activeId)
        return std::nullopt;
    const IdentityIndexItem *item = listedItem(*m_activeId);
    return localizedLabel(*m_activeId, item ? item->label : *m_activeId);
}

QString IdentityManager::localizedLabel(const QString &id, const QString &label) const
{
    const QString key = u"identity."_s + id;
    const QString translated = m_deps.localize(key);
    // For "general-tech" the key is "identity.general-tech"; getting that same text back means
    // there is no translation, and the given label is used.
    return translated == key ? label : translated;
}
