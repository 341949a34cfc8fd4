#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

/**
 * @brief The configuration of one recognition session, sent to the server in the start message.
 *
 * Optional fields that are absent are left out of the message; see startConfig() for which empty values are
 * left out too.
 */
struct ASRSessionConfig {
    QString language;
    qint64 sampleRate = 16000;
    QString format = QStringLiteral("pcm");
    std::optional<QString> vocabularyId;
    std::optional<QStringList> hotwords;
    std::optional<QString> identityId;
    std::optional<QString> recordingId;
    std::optional<bool> retranscribe;

    /** The "config" object of the start message. */
    [[nodiscard]] QJsonObject startConfig() const;
    /** The whole start message, compact UTF-8 JSON: {"type":"start","config":{...}}. */
    [[nodiscard]] QByteArray startMessage() const;

    friend bool operator==(const ASRSessionConfig &, const ASRSessionConfig &) = default;
};
