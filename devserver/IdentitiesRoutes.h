#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>

class DevServer;

/**
 * @brief The identities a development server offers, in memory. Tests reach them through IdentitiesRoutes::state().
 *
 * Each entry is a full detail object ("id", "label", "enabled", "updatedAt", optional "description",
 * "correctionCount", "vocabularyId", "corrections", "hotwords"); the list shows each one's listed keys only.
 * Scripted answers: "identities.list.status" / "identities.list.body" and "identities.detail.status" /
 * "identities.detail.body" (raw bytes) replace the normal answer.
 */
class IdentitiesRouteState : public QObject
{
    Q_OBJECT
public:
    explicit IdentitiesRouteState(QObject *parent = nullptr);

    QList<QJsonObject> identities;

    /** The three sample identities: "general-tech" (complete), "doctor" (optional keys missing), "lawyer" (disabled).
     */
    void reset();
};

namespace IdentitiesRoutes {
[[nodiscard]] IdentitiesRouteState *state(DevServer &server);
/** The listed form of a detail object: only the index keys it has. */
[[nodiscard]] QJsonObject listed(const QJsonObject &detail);
}
