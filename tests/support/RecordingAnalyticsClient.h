#pragma once

#include "Account/AnalyticsClient.h"

#include <QList>
#include <QPair>

/** @brief Keeps every captured analytics event for inspection. */
class RecordingAnalyticsClient : public AnalyticsClient
{
public:
    QList<QPair<QString, QVariantMap>> events;
    void capture(const QString &event, const QVariantMap &properties) override { events.append({event, properties}); }
};
