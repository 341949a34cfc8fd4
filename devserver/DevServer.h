#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QVariantMap>

#include <functional>
#include <memory>

class QWebSocket;

/** One request as the server received it, for tests to inspect. */
struct RecordedRequest {
    QByteArray method;
    QString path; ///< raw path, percent-encoding kept ("/api/v1/hotwords/a%2Fb")
    QString query; ///< raw query, without "?"
    QHash<QByteArray, QByteArray> headers; ///< lower-case names
    QByteArray body;
    [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

/**
 * @brief The development API server: HTTP routes and WebSocket endpoints on one loopback port.
 *
 * The route modules (DevServerRoutes.h) add their routes in the constructor. Tests run it in-process, script it with
 * setScenario() and read what clients sent with requests(); the zantoc-devserver binary runs it for the app.
 */
class DevServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    /** A route handler answers through the responder helpers below; it may keep the socket to answer later. */
    using Handler = std::function<void(const QHttpServerRequest &request, QTcpSocket *socket)>;
    /** Decides a WebSocket upgrade: return true to accept; to refuse, answer with respond() and return false. */
    using UpgradeHandler = std::function<bool(const QHttpServerRequest &request, QTcpSocket *socket)>;
    /** Takes an accepted WebSocket (the server keeps ownership through the socket's parent). */
    using SocketHandler = std::function<void(QWebSocket *socket)>;
    /** Checks a bearer token; the default accepts any non-empty token. */
    using TokenValidator = std::function<bool(const QString &token)>;

    explicit DevServer(QObject *parent = nullptr);
    ~DevServer() override;

    /** Listens on address:port (port 0 picks a free one). Returns false when it cannot. */
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    [[nodiscard]] quint16 port() const { return m_port; }
    /** "http://127.0.0.1:<port>" */
    [[nodiscard]] QString origin() const;

    // Routes. A path ending in "/*" matches every path below it.
    void addRoute(const QByteArray &method, const QString &path, Handler handler);
    void addWebSocketRoute(const QString &path, UpgradeHandler upgrade, SocketHandler onSocket);

    // Bearer tokens.
    void setTokenValidator(TokenValidator validator);
    [[nodiscard]] bool isTokenAccepted(const QString &token) const;
    /** The token of "Authorization: Bearer <token>", or an empty text. */
    [[nodiscard]] static QString bearerToken(const QHttpServerRequest &request);
    /** True when the request carries an accepted bearer token; otherwise answers 401 and returns false. */
    bool requireBearer(const QHttpServerRequest &request, QTcpSocket *socket);

    // Scenarios: free-form switches route modules read ("speech.mode" = "silent", ...).
    void setScenario(const QString &key, const QVariant &value);
    [[nodiscard]] QVariant scenario(const QString &key, const QVariant &fallback = {}) const;
    void clearScenarios();

    // Recorder.
    [[nodiscard]] QList<RecordedRequest> requests() const;
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests();

    // Answers.
    static void respond(const QHttpServerRequest &request, QTcpSocket *socket, int status, const QByteArray &body,
                        const QByteArray &contentType = "application/json",
                        const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {});
    static void respondJson(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                            const QJsonDocument &json);
    /** Answers after delayMs unless the client went away first. */
    void respondLater(const QHttpServerRequest &request, QTcpSocket *socket, int delayMs, int status,
                      const QByteArray &body, const QByteArray &contentType = "application/json");

Q_SIGNALS:
    void requestRecorded(const QString &path);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    struct SocketRoute {
        QString path;
        UpgradeHandler upgrade;
        SocketHandler onSocket;
    };
    static bool matches(const QString &pattern, const QString &path);
    void takeWebSockets();

    quint16 m_port = 0;
    QList<Route> m_routes;
    QList<SocketRoute> m_socketRoutes;
    TokenValidator m_validator;
    QVariantMap m_scenarios;
    mutable QMutex m_recordMutex;
    QList<RecordedRequest> m_requests;
};
