#include "Shell/SingleInstance.h"

#include "Core/BuildChannel.h"
#include "Core/CrashLogger.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
const QString kTag = u"SingleInstance"_s;
const QByteArray kReopen = "reopen";
const QByteArray kQuit = "quit";
}

SingleInstance::SingleInstance(const QString &serverPath, QObject *parent)
    : QObject(parent)
    , m_path(serverPath)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    return dir + u"/zantoc-"_s + BuildChannel::currentText() + u".socket"_s;
}

QString SingleInstance::messageForArguments(const QStringList &arguments)
{
    if (arguments.size() > 1 && arguments.at(1) == quitArgument())
        return QString::fromLatin1(kQuit);
    return arguments.size() > 1 && !arguments.at(1).isEmpty() ? arguments.at(1) : QString::fromLatin1(kReopen);
}

QString SingleInstance::quitArgument()
{
    return u"--quit"_s;
}

bool SingleInstance::isQuit(const QString &message)
{
    return message == QLatin1String(kQuit);
}

bool SingleInstance::forward(const QString &serverPath, const QString &message, int timeoutMs)
{
    const QByteArray line = message.toUtf8() + '\n';
    QLocalSocket socket;
    socket.connectToServer(serverPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The running instance would drop a line this long, or one with a line break or NUL inside, anyway. Not sending
    // it still counts as handed over: the caller must leave the running instance alone rather than start as a
    // second one.
    QString refusal;
    if (line.size() > maxLineBytes + 1)
        refusal = u"longer than "_s + QString::number(maxLineBytes) + u" bytes"_s;
    else if (message.contains(u'\n') || message.contains(QChar(0)))
        refusal = u"holds a line break or NUL"_s;
    if (!refusal.isEmpty()) {
        CrashLogger::log(kTag, u"forward() — message not sent, "_s + refusal);
        CrashLogger::flush(); // the caller exits next
        socket.abort();
        return true;
    }
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (m_server && m_server->isListening())
        return true;
    // Ask first: with UserAccessOption Qt binds in a private folder and renames the socket into place, which would
    // silently take the path over from a running instance.
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            return false;
        }
    }
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxConnections);
    if (!m_server->listen(m_path) && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered: the file is left over from an instance that did not shut down cleanly.
        QLocalServer::removeServer(m_path);
        m_server->listen(m_path);
    }
    if (!m_server->isListening()) {
        CrashLogger::log(kTag, u"listen() — FAILED: "_s + m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections.size() >= maxConnections) {
            CrashLogger::log(kTag, u"connection dropped — too many open connections"_s);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.insert(socket, Connection{});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readMessage(socket);
            auto it = m_connections.find(socket);
            if (it != m_connections.end() && !it->done) {
                it->done = true;
                finishMessage(it->buffer);
            }
            m_connections.remove(socket);
            socket->deleteLater();
        });
        QTimer::singleShot(connectionTimeoutMs, socket, [this, socket] {
            auto it = m_connections.find(socket);
            if (it == m_connections.end() || it->done)
                return;
            CrashLogger::log(kTag, u"connection closed — no complete message within the time limit"_s);
            it->done = true;
            socket->abort();
        });
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->done) {
        if (socket->isOpen())
            socket->readAll();
        return;
    }
    it->buffer += socket->readAll();
    // Room for the message and its "\r\n" ending; whatever is longer is refused without reading further.
    if (it->buffer.size() <= maxLineBytes + 2)
        return;
    it->done = true;
    it->buffer.clear();
    CrashLogger::log(kTag, u"line dropped — longer than "_s + QString::number(maxLineBytes) + u" bytes"_s);
    socket->abort();
}

void SingleInstance::finishMessage(const QByteArray &received)
{
    // Nothing at all: a start that only checked whether an instance runs.
    if (received.isEmpty())
        return;
    QByteArray line = received;
    if (line.endsWith('\n'))
        line.chop(1);
    // One line per connection: a line break or NUL before the end would hide the rest of what was sent.
    if (line.contains('\n') || line.contains('\0')) {
        CrashLogger::log(kTag, u"line dropped — holds a line break or NUL before its end"_s);
        return;
    }
    deliver(line);
}

void SingleInstance::deliver(const QByteArray &raw)
{
    QByteArray line = raw;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > maxLineBytes) {
        CrashLogger::log(kTag, u"line dropped — longer than "_s + QString::number(maxLineBytes) + u" bytes"_s);
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(line);
    bool control = false;
    for (const QChar c : text)
        control = control || c.category() == QChar::Other_Control;
    if (text.isEmpty() || decoder.hasError() || control) {
        CrashLogger::log(kTag, u"line dropped — empty, not UTF-8 or with control characters"_s);
        return;
    }
    if (line == kReopen)
        Q_EMIT reopenRequested();
    else if (line == kQuit)
        Q_EMIT quitRequested();
    else
        Q_EMIT urlReceived(text);
}
