#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

/**
 * @brief Checks an ID token the way the API server does: RS256 signature against the identity provider's keys
 * (JWKS), "exp" still ahead, "aud" equal to (or containing) the expected audience and, when set, "iss".
 */
class JwtValidator
{
public:
    /** keys: a JWKS document ({"keys":[{"kty":"RSA","kid":...,"n":...,"e":...}]}). */
    JwtValidator(const QJsonObject &jwks, QString audience, QString issuer = {});
    /** Accepts a token whose audience is any of audiences (the production and the beta client). */
    JwtValidator(const QJsonObject &jwks, QStringList audiences, QString issuer = {});
    ~JwtValidator();
    JwtValidator(JwtValidator &&) noexcept;
    JwtValidator &operator=(JwtValidator &&) noexcept;

    /** Number of usable RSA keys. */
    [[nodiscard]] int keyCount() const;

    /** Whether token is valid at nowSeconds (seconds since 1970); reason says why not. */
    [[nodiscard]] bool validate(const QString &token, qint64 nowSeconds, QString *reason = nullptr) const;

    /** A DevServer token validator using the wall clock plus offsetSeconds (tests move time forward). */
    [[nodiscard]] std::function<bool(const QString &)> asTokenValidator(qint64 offsetSeconds = 0) const;

private:
    struct Keys;
    std::shared_ptr<Keys> m_keys;
    QStringList m_audiences;
    QString m_issuer;
};
