/*
 * Passes each post on as one posted() signal for all names; the filtering by name happens in the
 * lambda that observe() connects.
 */
#include "Core/NotificationCenter.h"

#include "Platform/SharedInstance.h"

namespace {
constinit SharedInstance<NotificationCenter> s_shared{"NotificationCenter::shared()"};
}

NotificationCenter::~NotificationCenter()
{
    s_shared.uninstall(this);
}

NotificationCenter *NotificationCenter::shared()
{
    return s_shared.get();
}

void NotificationCenter::install(NotificationCenter *center)
{
    s_shared.install(center);
}

void NotificationCenter::post(const QString &name, const QVariantMap &info)
{
    Q_EMIT posted(name, info);
}
