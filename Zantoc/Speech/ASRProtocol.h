#pragma once

#include "Speech/ASREvent.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

/** @brief What one received event means for the session (see ASRProtocol::interpret). */
struct ASREventEffects {
    /** The server's "started": the upstream recogniser is connected. */
    bool ready = false;
    /** Non-empty text of a "result" event, with its last marker. */
    std::optional<QString> partialText;
    bool partialIsLast = false;
    /** The session's count of result events after this event. */
    qint64 resultEventsCount = 0;
    /** True when this was the last event; then exactly one of finalText and serverError is set. */
    bool settled = false;
    std::optional<QString> finalText;
    std::optional<QString> serverError;
};

/** @brief The speech socket's address, fixed messages and event rules. */
namespace ASRProtocol {

inline constexpr QLatin1StringView socketPath{"/api/v1/asr/proxy"};

/**
 * The socket address for an API origin: "wss" for an "https" origin, "ws" for anything else; the query holds the
 * token (and the recording identifier when given, even an empty one). No value when no URL results.
 */
[[nodiscard]] std::optional<QUrl> socketUrl(const QString &origin, const QString &token,
                                            const std::optional<QString> &recordingId = std::nullopt);

/** {"type":"finish"} */
[[nodiscard]] QByteArray finishMessage();

/** Applies one decoded event to a session whose result-event count is `resultEventsCount`. */
[[nodiscard]] ASREventEffects interpret(const ASREvent &event, qint64 resultEventsCount);

} // namespace ASRProtocol
