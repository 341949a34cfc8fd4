#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class Clock;
class QTcpSocket;

/**
 * @brief A webhook endpoint for tests: a raw HTTP/1.1 listener on 127.0.0.1 (port chosen at run time) that records
 * each request as it arrived on the wire and answers from a script.
 *
 * Each request takes the next scripted answer; once the script is used up every request gets 200. A Hang answer
 * keeps the connection open and silent until the client gives up.
 */
class WebhookReceiver : public QObject
{
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        bool hang = false;
        QByteArray location; ///< sent as "Location" when not empty
    };
    struct Request {
        QByteArray requestLine; ///< exactly as received, without CRLF
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; ///< lower-case names
        QList<QByteArray> headerLines; ///< every header line as received
        QByteArray body;
        qint64 arrivalMs = 0; ///< monotonicMs() of the clock given, or of a real timer
        [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    /** clock stamps arrivals (a FakeClock in tests of retry timing); without one a real timer does. */
    explicit WebhookReceiver(Clock *clock = nullptr, QObject *parent = nullptr);
    ~WebhookReceiver() override;

    [[nodiscard]] bool listen();
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    /** "http://127.0.0.1:<port>" + path */
    [[nodiscard]] QString url(const QString &path = QStringLiteral("/hook")) const;

    void script(const QList<Answer> &answers) { m_script = answers; }
    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }

Q_SIGNALS:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    Clock *m_clock;
    qint64 m_startMs;
    QList<Answer> m_script;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
};
