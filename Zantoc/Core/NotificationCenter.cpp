#include "Core/NotificationCenter.h"

NotificationCenter *NotificationCenter::shared()
{
    static auto *center = new NotificationCenter;
    return center;
}

void NotificationCenter::post(const QString &name, const QVariantMap &info)
{
    Q_EMIT posted(name, info);
}
