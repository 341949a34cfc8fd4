#pragma once

#include <QString>
#include <QVariantMap>

/** @brief How the analytics client is set up. The key and host are build settings; empty means "send nothing". */
struct AnalyticsConfig {
    QString projectKey;
    QString host;
    bool captureApplicationLifecycleEvents = true;
    bool captureScreenViews = false;
    bool personProfilesForIdentifiedOnly = true;
    bool captureErrors = true;
};

/**
 * @brief Where analytics events go: the product-analytics client behind AnalyticsTracker.
 *
 * Calls may come from any thread; a client that needs a particular thread marshals them itself. While opted out a
 * client sends nothing.
 */
class AnalyticsClient
{
public:
    virtual ~AnalyticsClient() = default;
    virtual void setup(const AnalyticsConfig &config) { Q_UNUSED(config); }
    /** Properties sent with every later event. */
    virtual void registerSuperProperties(const QVariantMap &properties) { Q_UNUSED(properties); }
    virtual void capture(const QString &event, const QVariantMap &properties) = 0;
    /** Later events belong to distinctId; userProperties describe that user. */
    virtual void identify(const QString &distinctId, const QVariantMap &userProperties = {})
    {
        Q_UNUSED(distinctId);
        Q_UNUSED(userProperties);
    }
    /** Forgets the identified user: later events are anonymous. */
    virtual void reset() { }
    virtual void optOut() { }
    virtual void optIn() { }
};
