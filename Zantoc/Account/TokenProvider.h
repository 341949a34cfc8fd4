#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

/**
 * @brief What API clients need of the sign-in manager: a bearer token that stays valid, and one forced refresh.
 *
 * Both tasks throw AuthError when no token can be had.
 */
class TokenProvider
{
public:
    virtual ~TokenProvider() = default;

    /** The stored token while it stays valid for more than 60 s; otherwise joins or starts the shared refresh. */
    virtual QCoro::Task<QString> validAccessToken() = 0;
    /** Joins or starts the shared refresh, tagged with trigger ("reactive_401" after an HTTP 401). */
    virtual QCoro::Task<QString> refreshAndGetToken(const QString &trigger) = 0;
    /** The current bearer token as it stands, expired or not; nullopt when none is stored. */
    [[nodiscard]] virtual std::optional<QString> storedAccessToken() const = 0;
};
