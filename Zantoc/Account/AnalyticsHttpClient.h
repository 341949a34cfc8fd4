#pragma once

#include "Account/AnalyticsClient.h"

#include <QJsonArray>
#include <QMutex>
#include <QObject>
#include <QPointer>

class Clock;
class QNetworkAccessManager;

/**
 * @brief The build-time analytics sender: queues events and posts them in batches as JSON to
 * "<host>/batch/" ({"api_key": key, "batch": [{"event", "distinct_id", "timestamp", "properties"}]}).
 *
 * Used only when the build sets a project key and an https ingestion host (isUsable()). Events are flushed when
 * batchSize are queued or every flushIntervalMs; a batch that fails in transport or with a 5xx goes back to the front
 * of the queue, which holds at most maxQueued events (the oldest are dropped). Opting out drops the queue.
 * Callable from any thread; the network work runs on the thread the client lives on.
 */
class AnalyticsHttpClient : public QObject, public AnalyticsClient
{
    Q_OBJECT
public:
    static constexpr int batchSize = 20;
    static constexpr int maxQueued = 1000;
    static constexpr qint64 flushIntervalMs = 30'000;

    explicit AnalyticsHttpClient(QNetworkAccessManager *network = nullptr, Clock *clock = nullptr,
                                 QObject *parent = nullptr);
    ~AnalyticsHttpClient() override;

    /** A key and an https host (http only on loopback) without path, query or user info. */
    [[nodiscard]] static bool isUsable(const AnalyticsConfig &config);

    void setup(const AnalyticsConfig &config) override;
    void registerSuperProperties(const QVariantMap &properties) override;
    void capture(const QString &event, const QVariantMap &properties) override;
    void identify(const QString &distinctId, const QVariantMap &userProperties) override;
    void reset() override;
    void optOut() override;
    void optIn() override;

    [[nodiscard]] int queuedCount() const;
    [[nodiscard]] QString distinctId() const;

public Q_SLOTS:
    /** Posts the next batch now (no-op while one is in flight or nothing is queued). */
    void flush();

Q_SIGNALS:
    /** A batch was answered (status, or 0 for a transport failure). */
    void batchFinished(int status, int eventCount);

private:
    void enqueue(const QString &event, const QVariantMap &properties);
    void armTimer();

    QNetworkAccessManager *m_network;
    Clock *m_clock;
    mutable QMutex m_mutex;
    QString m_endpoint;
    QString m_key;
    QVariantMap m_super;
    QString m_distinctId;
    QString m_anonymousId;
    QJsonArray m_queue;
    bool m_optedOut = false;
    bool m_inFlight = false;
    bool m_timerArmed = false;
};
