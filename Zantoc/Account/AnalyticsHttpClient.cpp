/*
 * Turns each event into a JSON object in one mutex-guarded queue and posts that queue in batches.
 * Callers append through enqueue(), which then posts a call to the object's own thread, where
 * either flush() runs or a timer is armed. One request is in flight at a time; its finished
 * handler puts failed events back and arms the timer again while anything is left. Without an
 * endpoint accepted by setup(), events are discarded, not kept for later.
 */
#include "Account/AnalyticsHttpClient.h"

#include "Platform/Clock.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {
QString newAnonymousId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
}

AnalyticsHttpClient::AnalyticsHttpClient(QNetworkAccessManager *network, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_clock(clock ? clock : Clock::shared())
    , m_anonymousId(newAnonymousId())
{
    m_distinctId = m_anonymousId;
}

AnalyticsHttpClient::~AnalyticsHttpClient() = default;

bool AnalyticsHttpClient::isUsable(const AnalyticsConfig &config)
{
    if (config.projectKey.isEmpty() || config.host.isEmpty())
        return false;
    const QUrl url(config.host, QUrl::StrictMode);
    // Only a bare origin passes, because setup() builds the endpoint by appending "/batch/" to
    // this text. A lone "/" as path is allowed and trimmed there.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!url.path().isEmpty() && url.path() != u"/"_s))
        return false;
    if (url.scheme() == u"https"_s)
        return true;
    // A host name leaves the address null and so not loopback, which is why "localhost" is
    // compared by name.
    const QHostAddress address(url.host());
    return url.scheme() == u"http"_s && (address.isLoopback() || url.host() == u"localhost"_s);
}

void AnalyticsHttpClient::setup(const AnalyticsConfig &config)
{
    QMutexLocker lock(&m_mutex);
    if (!isUsable(config)) {
        // An empty endpoint is the off switch that enqueue() and flush() test. Events already
        // queued stay where they are.
        m_endpoint.clear();
        return;
    }
    QString host = config.host;
    if (host.endsWith(u'/'))
        host.chop(1);
    m_endpoint = host + u"/batch/"_s;
    m_key = config.projectKey;
}

void AnalyticsHttpClient::registerSuperProperties(const QVariantMap &properties)
{
    QMutexLocker lock(&m_mutex);
    // Merges into the earlier set: a repeated key takes the new value, other keys stay.
    m_super.insert(properties);
}

void AnalyticsHttpClient::capture(const QString &event, const QVariantMap &properties)
{
    enqueue(event, properties);
}

void AnalyticsHttpClient::identify(const QString &distinctId, const QVariantMap &userProperties)
{
    QString anonymous;
    {
        // The lock ends with this block because enqueue() takes the same non-recursive mutex;
        // holding it across that call would deadlock.
        QMutexLocker lock(&m_mutex);
        anonymous = m_anonymousId;
        m_distinctId = distinctId;
    }
    QVariantMap properties{{u"$anon_distinct_id"_s, anonymous}};
    if (!userProperties.isEmpty())
        properties.insert(u"$set"_s, userProperties);
    enqueue(u"$identify"_s, properties);
}

void AnalyticsHttpClient::reset()
{
    QMutexLocker lock(&m_mutex);
    // A fresh id keeps later events apart from the earlier anonymous ones. Queued events keep the
    // old id, since it was copied into them when they were queued.
    m_anonymousId = newAnonymousId();
    m_distinctId = m_anonymousId;
}

void AnalyticsHttpClient::optOut()
{
    QMutexLocker lock(&m_mutex);
    m_optedOut = true;
    // A batch already posted is not recalled, but if it fails while the opt-out is on, the reply
    // handler does not put it back.
    m_queue = QJsonArray();
}

void AnalyticsHttpClient::optIn()
{
    QMutexLocker lock(&m_mutex);
    m_optedOut = false;
}

int AnalyticsHttpClient::queuedCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_queue.size());
}

QString AnalyticsHttpClient::distinctId() const
{
    QMutexLocker lock(&m_mutex);
    return m_distinctId;
}

void AnalyticsHttpClient::enqueue(const QString &event, const QVariantMap &properties)
{
    bool full = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_optedOut || m_endpoint.isEmpty())
            return;
        QVariantMap merged = m_super;
        // Inserted second, so an event's own property wins over a super property with the same
        // key.
        merged.insert(properties);
        m_queue.append(QJsonObject{
            {u"event"_s, event},
            {u"distinct_id"_s, m_distinctId},
            {u"timestamp"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {u"properties"_s, QJsonObject::fromVariantMap(merged)},
        });
        while (m_queue.size() > maxQueued)
            m_queue.removeFirst();
        // Decided under the lock: the 19th queued event arms the timer, the 20th asks for a flush.
        // If a request is in flight that flush does nothing, and the reply handler arms the timer
        // instead.
        full = m_queue.size() >= batchSize;
    }
    // Flushing and the timer belong to the client's own thread.
    QMetaObject::invokeMethod(
        this,
        [this, full] {
            if (full)
                flush();
            else
                armTimer();
        },
        Qt::QueuedConnection);
}

void AnalyticsHttpClient::armTimer()
{
    // The flag keeps at most one timer pending. It needs no mutex, since this method is called
    // from the queued call in enqueue() and from the reply handler, not on the capturing thread.
    if (m_timerArmed)
        return;
    m_timerArmed = true;
    m_clock->schedule(flushIntervalMs, this, [this] {
        m_timerArmed = false;
        flush();
    });
}

void AnalyticsHttpClient::flush()
{
    QJsonArray batch;
    QString endpoint;
    QString key;
    {
        QMutexLocker lock(&m_mutex);
        if (m_inFlight || m_queue.isEmpty() || m_endpoint.isEmpty())
            return;
        // Takes at most 100 events. With 250 queued, 150 wait until the reply handler has armed
        // the timer and it has run out.
        while (!m_queue.isEmpty() && batch.size() < 100) {
            batch.append(m_queue.first());
            m_queue.removeFirst();
        }
        m_inFlight = true;
        endpoint = m_endpoint;
        key = m_key;
    }
    QNetworkRequest request{QUrl(endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30'000);
    const QByteArray body =
        QJsonDocument(QJsonObject{{u"api_key"_s, key}, {u"batch"_s, batch}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->post(request, body);
    // The batch is captured by value because its events have already left the queue; this copy is
    // the only one to restore after a failure.
    connect(reply, &QNetworkReply::finished, this, [this, reply, batch] {
        reply->deleteLater();
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
        bool more = false;
        {
            QMutexLocker lock(&m_mutex);
            m_inFlight = false;
            // Transport failures and server errors are worth another try; a 4xx would fail again.
            if ((status == 0 || status >= 500) && !m_optedOut) {
                // Failed events are older than those queued meanwhile, so they go in front. With
                // 100 failed and 950 queued, the 50 oldest of the 1050 are dropped.
                QJsonArray requeued = batch;
                for (const QJsonValue &v : std::as_const(m_queue))
                    requeued.append(v);
                while (requeued.size() > maxQueued)
                    requeued.removeFirst();
                m_queue = requeued;
            }
            more = !m_queue.isEmpty();
        }
        // Emitted after the lock is released, so a directly connected slot can call queuedCount()
        // or capture() without deadlocking.
        Q_EMIT batchFinished(status, int(batch.size()));
        if (more)
            armTimer();
    });
}
