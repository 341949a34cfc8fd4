#pragma once

#include <QString>

#include <exception>

/**
 * @brief A request that ended without an HTTP answer. urlErrorCode follows ApiSession::urlErrorCode (-1001 time-out,
 * -1004 refused, -1009 offline, ...); the description never holds the URL.
 */
class TransportError : public std::exception
{
public:
    TransportError(int urlErrorCode, QString description)
        : m_code(urlErrorCode)
        , m_description(std::move(description))
        , m_what(m_description.toUtf8())
    {
    }
    [[nodiscard]] int urlErrorCode() const { return m_code; }
    [[nodiscard]] QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_description;
    QByteArray m_what;
};
