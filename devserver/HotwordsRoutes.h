#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>

class DevServer;

/**
 * @brief The vocabulary kept by a development server, in memory. Tests reach it through HotwordsRoutes::state().
 *
 * Scripted answers, per operation (op = list, add, delete, clear, import, export), through DevServer scenarios:
 * "hotwords.<op>.status" (int) with an optional "hotwords.<op>.body" (raw bytes) replace the normal answer;
 * "hotwords.unauthorizedOnce" (bool) answers the next vocabulary request with 401 and then clears itself.
 */
class HotwordsRouteState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /** Server entries: "id", "text", "createdAt", "updatedAt" (ms since 1970), newest first. */
    QList<QJsonObject> items;
    /** More entries than this are refused with 429. */
    int limit = 1000;

    void addText(const QString &id, const QString &text);
};

namespace HotwordsRoutes {
[[nodiscard]] HotwordsRouteState *state(DevServer &server);
}
