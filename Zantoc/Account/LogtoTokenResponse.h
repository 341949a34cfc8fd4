#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/**
 * @brief A successful answer of the identity service's token endpoint (code exchange and refresh).
 *
 * "id_token" (text) and "expires_in" (integer seconds) are required; the other keys are optional, and a key that is
 * present with JSON null counts as absent. A missing required key or a value of the wrong type fails the decoding;
 * unknown keys are ignored.
 */
struct LogtoTokenResponse {
    QString idToken;
    std::optional<QString> accessToken;
    /** Present (possibly empty) only when the answer had the key. */
    std::optional<QString> refreshToken;
    qint64 expiresIn = 0;
    std::optional<QString> tokenType;
    std::optional<QString> scope;

    /** Decodes a response body; nullopt when it is not a valid token response. */
    [[nodiscard]] static std::optional<LogtoTokenResponse> decode(const QByteArray &body);
};
