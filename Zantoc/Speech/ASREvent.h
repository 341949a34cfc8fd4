#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

/** @brief One utterance of a recognition result (decoded, not used by the app). */
struct ASRUtterance {
    QString text;
    std::optional<bool> definite;
    std::optional<qint64> startTime;
    std::optional<qint64> endTime;

    friend bool operator==(const ASRUtterance &, const ASRUtterance &) = default;
};

/** @brief The "result" object of an event. */
struct ASREventResult {
    std::optional<QString> text;
    std::optional<QList<ASRUtterance>> utterances;

    friend bool operator==(const ASREventResult &, const ASREventResult &) = default;
};

/** @brief The "meta" object of an event. */
struct ASREventMeta {
    std::optional<qint64> resultEventsCount;

    friend bool operator==(const ASREventMeta &, const ASREventMeta &) = default;
};

/**
 * @brief One JSON text message from the recognition server.
 *
 * decode() is strict: a message that is not UTF-8 JSON, has no string "type", or holds a value of the wrong JSON
 * type anywhere in the known keys (an utterance without "text" included) is not an event. A JSON null counts as an
 * absent key; unknown keys are ignored.
 */
struct ASREvent {
    QString type;
    std::optional<bool> isLastPackage;
    std::optional<ASREventResult> result;
    std::optional<QString> error;
    std::optional<QString> provider;
    std::optional<ASREventMeta> meta;

    [[nodiscard]] static std::optional<ASREvent> decode(const QByteArray &utf8Json);

    friend bool operator==(const ASREvent &, const ASREvent &) = default;
};
