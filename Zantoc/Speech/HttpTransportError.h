#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <string>

/**
 * @brief A request that ended without an HTTP answer: no connection, a time-out, or a cancellation.
 *
 * The message is a fixed description of the error code, never Qt's error string (which embeds the URL and any
 * credentials in it).
 */
class HttpTransportError : public std::exception
{
public:
    HttpTransportError(QNetworkReply::NetworkError code, bool cancelled);

    [[nodiscard]] QNetworkReply::NetworkError code() const { return m_code; }
    /** True when the caller cancelled the request (a lost race), not the network. */
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
    [[nodiscard]] QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QNetworkReply::NetworkError m_code;
    bool m_cancelled;
    QString m_message;
    std::string m_what;
};
