#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

/**
 * @brief Failures of a recognition session that the client itself decides, each with a fixed English message.
 * Thrown by ASRClient::waitForFinal; a broken socket throws TransportError instead.
 */
class ASRClientError : public std::exception
{
public:
    enum class Kind { ServerError, ConnectionFailed, Timeout };

    [[nodiscard]] static ASRClientError serverError(const QString &message) { return {Kind::ServerError, message}; }
    [[nodiscard]] static ASRClientError connectionFailed() { return {Kind::ConnectionFailed, {}}; }
    [[nodiscard]] static ASRClientError timeout() { return {Kind::Timeout, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    /** The server's text of a server error; empty for the other kinds. */
    [[nodiscard]] QString serverMessage() const { return m_serverMessage; }
    /** "ASR server error: <message>", "ASR connection failed" or "ASR result timeout". */
    [[nodiscard]] QString message() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const ASRClientError &a, const ASRClientError &b)
    {
        return a.m_kind == b.m_kind && a.m_serverMessage == b.m_serverMessage;
    }

private:
    ASRClientError(Kind kind, const QString &serverMessage);

    Kind m_kind;
    QString m_serverMessage;
    QByteArray m_what;
};
