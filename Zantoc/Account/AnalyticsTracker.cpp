#include "Account/AnalyticsTracker.h"

#include "Account/AnalyticsClient.h"

#include <atomic>

namespace AnalyticsTracker {
namespace {
std::atomic<AnalyticsClient *> s_client = nullptr;
}

void capture(const QString &event, const QVariantMap &properties)
{
    if (AnalyticsClient *c = s_client.load())
        c->capture(event, properties);
}

void installClient(AnalyticsClient *c)
{
    s_client.store(c);
}

AnalyticsClient *client()
{
    return s_client.load();
}

} // namespace AnalyticsTracker
