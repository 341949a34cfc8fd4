#pragma once

#include <QString>
#include <QVariantMap>

class AnalyticsClient;

/** @brief Every analytics event of the app goes through here to the installed AnalyticsClient. */
namespace AnalyticsTracker {

/** Sends one event; safe from any thread. Nothing is sent while no client is installed. */
void capture(const QString &event, const QVariantMap &properties = {});

/** Installs the client (ownership stays with the caller); nullptr drops events. */
void installClient(AnalyticsClient *client);
[[nodiscard]] AnalyticsClient *client();

} // namespace AnalyticsTracker
