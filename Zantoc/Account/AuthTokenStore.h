#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

/**
 * @brief The signed-in state on disk: "auth-tokens.json" in the app's data folder, one JSON object of strings.
 *
 * Keys: "access_token" (the bearer token, which is the identity service's ID token), "refresh_token",
 * "token_expiry" (ISO 8601 UTC, whole seconds, "Z"), "email", "user_id". Every write is a merge done by the caller
 * (read, change, writeAll), so keys this app does not know survive.
 *
 * The file is owner-only (0600, also its temporary file) in a folder created 0700, and is replaced in one step
 * through "auth-tokens.json.tmp" and rename(), so a reader sees the old or the new file, never a missing or
 * half-written one. No operation throws; failures go to the sign-in log, never with a token in them.
 */
class AuthTokenStore
{
public:
    using TokenMap = QMap<QString, QString>;

    /** The store at the build channel's default location (AuthTokenStore::defaultFilePath()). */
    AuthTokenStore();
    explicit AuthTokenStore(QString filePath);

    // The file's keys; nothing else in the app spells them.
    [[nodiscard]] static QString accessTokenKey() { return QStringLiteral("access_token"); }
    [[nodiscard]] static QString refreshTokenKey() { return QStringLiteral("refresh_token"); }
    [[nodiscard]] static QString tokenExpiryKey() { return QStringLiteral("token_expiry"); }
    [[nodiscard]] static QString emailKey() { return QStringLiteral("email"); }
    [[nodiscard]] static QString userIdKey() { return QStringLiteral("user_id"); }

    /** The data folder of the build channel + "/auth-tokens.json". Computed on every call; creates nothing. */
    [[nodiscard]] static QString defaultFilePath();
    [[nodiscard]] QString filePath() const { return m_filePath; }

    /**
     * The file's contents. Empty when the file is missing, cannot be read, is not a JSON object, or has any value
     * that is not a string.
     */
    [[nodiscard]] TokenMap readAll() const;
    /** Replaces the file with exactly map. Returns false (after logging) when the file could not be replaced. */
    bool writeAll(const TokenMap &map) const;
    /** Deletes the file; a missing file is fine. */
    void clearAll() const;

    /**
     * map with the token keys merged in: "access_token", "refresh_token" and "token_expiry" = now + lifetime;
     * "email" and "user_id" only when given (absent values leave the keys as they were).
     */
    [[nodiscard]] static TokenMap withTokens(TokenMap map, const QString &bearer, const QString &refreshToken,
                                             qint64 lifetimeSeconds, const std::optional<QString> &email,
                                             const std::optional<QString> &userId, const QDateTime &now);
    /**
     * Writes map and logs "saveTokensToFile() — saved", or "saveTokensToFile() — save failed" after the reason.
     * Returns whether the file was written.
     */
    bool saveTokens(const TokenMap &map) const;
    /** saveTokens(withTokens(readAll(), ...)). */
    bool saveTokensToFile(const QString &bearer, const QString &refreshToken, qint64 lifetimeSeconds,
                          const std::optional<QString> &email, const std::optional<QString> &userId,
                          const QDateTime &now) const;

    /** "2026-03-01T09:15:42Z": UTC, whole seconds. */
    [[nodiscard]] static QString formatExpiry(const QDateTime &moment);
    /**
     * Parses an ISO 8601 internet date-time with whole seconds and a "Z" or "+hh:mm" zone; anything else (no zone,
     * fractions, garbage) is nullopt.
     */
    [[nodiscard]] static std::optional<QDateTime> parseExpiry(const QString &text);

private:
    QString m_filePath;
};
