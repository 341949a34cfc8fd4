#pragma once

#include <QString>

#include <exception>

/**
 * @brief Sign-in and token failures, each with its fixed English message (what callers show or log).
 *
 * Thrown by the token getter and the sign-in flow; QCoro tasks carry it to the awaiting caller.
 */
class AuthError : public std::exception
{
public:
    enum class Kind { RefreshRejected, RefreshTransient, InvalidCallback, ExchangeFailed, NotAuthenticated };

    static AuthError refreshRejected(int status) { return AuthError(Kind::RefreshRejected, status, {}); }
    static AuthError refreshTransient(const QString &reason) { return AuthError(Kind::RefreshTransient, 0, reason); }
    static AuthError invalidCallback() { return AuthError(Kind::InvalidCallback, 0, {}); }
    static AuthError exchangeFailed() { return AuthError(Kind::ExchangeFailed, 0, {}); }
    static AuthError notAuthenticated() { return AuthError(Kind::NotAuthenticated, 0, {}); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    /** The HTTP status of a rejected refresh (400, 401, 403), or 0 when no refresh token was stored. */
    [[nodiscard]] int status() const { return m_status; }
    /** The reason of a transient failure ("urlerror_-1001", "http_500", "decode_200", ...). */
    [[nodiscard]] QString reason() const { return m_reason; }

    [[nodiscard]] QString message() const
    {
        switch (m_kind) {
        case Kind::RefreshRejected:
            return QStringLiteral("Token refresh rejected (must re-authenticate)");
        case Kind::RefreshTransient:
            return QStringLiteral("Token refresh failed transiently (will retry)");
        case Kind::InvalidCallback:
            return QStringLiteral("Invalid OAuth callback");
        case Kind::ExchangeFailed:
            return QStringLiteral("Token exchange failed");
        case Kind::NotAuthenticated:
            return QStringLiteral("Not authenticated");
        }
        return {};
    }

    const char *what() const noexcept override
    {
        switch (m_kind) {
        case Kind::RefreshRejected:
            return "Token refresh rejected (must re-authenticate)";
        case Kind::RefreshTransient:
            return "Token refresh failed transiently (will retry)";
        case Kind::InvalidCallback:
            return "Invalid OAuth callback";
        case Kind::ExchangeFailed:
            return "Token exchange failed";
        case Kind::NotAuthenticated:
            return "Not authenticated";
        }
        return "";
    }

private:
    AuthError(Kind kind, int status, QString reason)
        : m_kind(kind)
        , m_status(status)
        , m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    int m_status;
    QString m_reason;
};
