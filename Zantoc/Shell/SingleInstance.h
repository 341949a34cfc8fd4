#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

/**
 * @brief One running app per user and channel. A second start hands its URL (or "reopen", or "quit" when started
 * with --quit) to the running instance over a local socket in XDG_RUNTIME_DIR and exits.
 *
 * The socket is created with QLocalServer::UserAccessOption (owner only). Each connection carries one message: one
 * line of at most maxLineBytes bytes, UTF-8 without control characters, which the sender ends by closing the
 * connection (a final "\n" before that is allowed). A message with a line break or NUL before its end, or that breaks
 * another rule, is dropped and logged, and forward() refuses to send one. A connection not closed within
 * connectionTimeoutMs is dropped.
 */
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxLineBytes = 4096;
    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int maxConnections = 8;

    explicit SingleInstance(const QString &serverPath = defaultServerPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    /** "$XDG_RUNTIME_DIR/zantoc-<channel>.socket". */
    [[nodiscard]] static QString defaultServerPath();
    /**
     * The line a start with these arguments sends: "quit" for quitArgument(), otherwise the first argument (the URL),
     * or "reopen" without one.
     */
    [[nodiscard]] static QString messageForArguments(const QStringList &arguments);
    /** "--quit": the desktop entry's Quit action starts the app with it to end the running instance. */
    [[nodiscard]] static QString quitArgument();
    /** Whether the message asks the running instance to quit (a start with it never becomes the instance). */
    [[nodiscard]] static bool isQuit(const QString &message);
    /**
     * Hands message to the instance listening at serverPath. True when an instance answered there: the message was
     * delivered, or it was longer than maxLineBytes or held a line break or NUL and was not sent (the running
     * instance would refuse it). False when no instance answered.
     */
    static bool forward(const QString &serverPath, const QString &message, int timeoutMs = 3000);

    /**
     * Becomes the running instance. False when another instance answers at the path; a stale socket file left by a
     * crashed instance is replaced.
     */
    bool listen();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] QString serverPath() const { return m_path; }

Q_SIGNALS:
    void urlReceived(const QString &url);
    void reopenRequested();
    void quitRequested();

private:
    void acceptConnections();
    void readMessage(QLocalSocket *socket);
    void finishMessage(const QByteArray &received);
    void deliver(const QByteArray &line);

    struct Connection {
        QByteArray buffer;
        bool done = false;
    };

    QString m_path;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, Connection> m_connections;
};
