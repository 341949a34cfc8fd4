#pragma once

#include <QString>
#include <QVariantMap>

/** @brief Where analytics events go. The default client drops everything; a build may set up a real sender. */
class AnalyticsClient
{
public:
    virtual ~AnalyticsClient() = default;
    virtual void capture(const QString &event, const QVariantMap &properties) = 0;
    virtual void identify(const QString &distinctId) { Q_UNUSED(distinctId); }
    virtual void reset() {}
};
