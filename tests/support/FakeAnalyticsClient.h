#pragma once

#include "Account/AnalyticsClient.h"

#include <QList>
#include <QMutex>
#include <QStringList>

/**
 * @brief Records every call the app makes on its analytics client, in order. Thread-safe.
 *
 * calls() lists operation names ("setup", "registerSuperProperties", "capture:<event>", "identify", "reset",
 * "optOut", "optIn"); events() lists the captured events; sent() only those captured while not opted out.
 */
class FakeAnalyticsClient : public AnalyticsClient
{
public:
    struct Event {
        QString name;
        QVariantMap properties;
        bool whileOptedOut = false;
    };
    struct Identify {
        QString distinctId;
        QVariantMap userProperties;
    };

    /** Installs itself in AnalyticsTracker and uninstalls on destruction. */
    FakeAnalyticsClient();
    ~FakeAnalyticsClient() override;

    void setup(const AnalyticsConfig &config) override;
    void registerSuperProperties(const QVariantMap &properties) override;
    void capture(const QString &event, const QVariantMap &properties) override;
    void identify(const QString &distinctId, const QVariantMap &userProperties) override;
    void reset() override;
    void optOut() override;
    void optIn() override;

    [[nodiscard]] QStringList calls() const;
    [[nodiscard]] QList<Event> events() const;
    [[nodiscard]] QList<Event> sent() const;
    /** Captured events named name. */
    [[nodiscard]] QList<Event> eventsNamed(const QString &name) const;
    [[nodiscard]] QList<Identify> identifies() const;
    [[nodiscard]] QVariantMap superProperties() const;
    [[nodiscard]] bool isOptedOut() const;
    [[nodiscard]] int setupCount() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    QList<Event> m_events;
    QList<Identify> m_identifies;
    QVariantMap m_super;
    bool m_optedOut = false;
    int m_setups = 0;
};
