/*
 * Writes the session's settings as the JSON start message, with startMessage() wrapping the object
 * that startConfig() builds.
 */
#include "ASRSessionConfig.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

QJsonObject ASRSessionConfig::startConfig() const
{
    QJsonObject config{
        {u"language"_s, language},    {u"enableITN"_s, true},        {u"enablePunctuation"_s, true},
        {u"enableSmoothing"_s, true}, {u"sampleRate"_s, sampleRate}, {u"format"_s, format},
    };
    // An empty identifier is left out just like an absent one; the hotwords and identityId below
    // follow the same rule.
    if (vocabularyId && !vocabularyId->isEmpty())
        config.insert(u"vocabularyId"_s, *vocabularyId);
    if (hotwords && !hotwords->isEmpty())
        config.insert(u"hotwords"_s, QJsonArray::fromStringList(*hotwords));
    if (identityId && !identityId->isEmpty())
        config.insert(u"identityId"_s, *identityId);
    // An empty recording identifier is still sent: the server tells "no recording" from "unnamed recording".
    if (recordingId)
        config.insert(u"recordingId"_s, *recordingId);
    // This tests presence, not the value, so an explicit false is sent as well.
    if (retranscribe)
        config.insert(u"retranscribe"_s, *retranscribe);
    return config;
}

QByteArray ASRSessionConfig::startMessage() const
{
    const QJsonObject message{{u"type"_s, u"start"_s}, {u"config"_s, startConfig()}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
