/*
 * Accepts connections on the loopback interface, collects the bytes of each socket in m_buffers
 * until a whole request is there, records it in m_requests and answers with the next entry of
 * m_script. requestReceived() is emitted after the request is stored and the answer, if there is
 * one, has been queued. Call listen() before url() or port(), since the port is not known earlier.
 */
#include "WebhookReceiver.h"

#include "Platform/Clock.h"

#include <QDateTime>
#include <QTcpSocket>

WebhookReceiver::WebhookReceiver(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_startMs(QDateTime::currentMSecsSinceEpoch())
{
    connect(&m_server, &QTcpServer::newConnection, this, &WebhookReceiver::onNewConnection);
}

WebhookReceiver::~WebhookReceiver()
{
    // Sockets delete themselves after disconnecting, which turns their QPointer null; those still
    // open, such as the ones left hanging, are aborted here.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_held)) {
        if (socket)
            socket->abort();
    }
}

bool WebhookReceiver::listen()
{
    // Port 0 lets the system pick a free port, so receivers running side by side do not collide.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString WebhookReceiver::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port()) + path;
}

void WebhookReceiver::onNewConnection()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_held.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void WebhookReceiver::onReadyRead(QTcpSocket *socket)
{
    // TCP may deliver a request in pieces or several at once: an incomplete one stays in the
    // buffer for the next readyRead, and the loop takes out each complete one.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        request.requestLine = lines.value(0).chopped(lines.value(0).endsWith('\r') ? 1 : 0);
        const QList<QByteArray> parts = request.requestLine.split(' ');
        request.method = parts.value(0);
        request.target = parts.value(1);
        // Without a Content-Length, or with one that is not a number, the length is 0 and the body
        // is recorded as empty.
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            request.headerLines.append(line);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.insert(name, value);
            if (name == "content-length")
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": with headerEnd at 100 and a length of 20, 124
        // bytes are needed.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        request.arrivalMs = m_clock ? m_clock->monotonicMs() : QDateTime::currentMSecsSinceEpoch() - m_startMs;
        m_requests.append(request);

        const Answer answer = m_script.isEmpty() ? Answer{} : m_script.takeFirst();
        if (!answer.hang) {
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
            if (!answer.location.isEmpty())
                response += "Location: " + answer.location + "\r\n";
            response += "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            socket->write(response);
            socket->disconnectFromHost();
        }
        Q_EMIT requestReceived();
    }
}
