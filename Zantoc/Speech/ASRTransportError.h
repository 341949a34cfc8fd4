#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <exception>

/**
 * @brief The speech socket broke before the session's last event: refused, lost, timed out or closed.
 *
 * The code follows the URL-loading error codes the connection diagnostics are written for (-1004 cannot connect,
 * -1005 connection lost, -1001 timed out, -999 cancelled, ...), so the proxy-suspect rule reads the same on every
 * platform. The description is a fixed text: it never holds the socket address or its token.
 */
class ASRTransportError : public std::exception
{
public:
    static constexpr int Cancelled = -999;
    static constexpr int Unknown = -1;
    static constexpr int TimedOut = -1001;
    static constexpr int CannotFindHost = -1003;
    static constexpr int CannotConnectToHost = -1004;
    static constexpr int NetworkConnectionLost = -1005;
    static constexpr int NotConnectedToInternet = -1009;
    static constexpr int SecureConnectionFailed = -1200;
    static constexpr int ProxyConnectionFailed = 310;

    explicit ASRTransportError(int code = Unknown);
    /** Maps a socket error of the WebSocket library. */
    [[nodiscard]] static ASRTransportError fromSocketError(QAbstractSocket::SocketError error);

    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString domain() const;
    [[nodiscard]] QString description() const;
    /** The failure's message as callers show it (the description). */
    [[nodiscard]] QString message() const { return description(); }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const ASRTransportError &a, const ASRTransportError &b) { return a.m_code == b.m_code; }

private:
    int m_code;
    QByteArray m_what;
};
