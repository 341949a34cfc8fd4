/*
 * Records each incoming request and passes it to the handler registered for its method and path.
 * The constructor fills the route tables through the route modules, and handleRequest() searches
 * them: plain requests go to one handler, while WebSocket upgrades are first decided by a route
 * and later delivered as sockets through takeWebSockets(). Handlers answer through the respond
 * helpers and can read the scenarios and the token validator, which are state shared by all
 * routes. The recorded requests are guarded by a mutex.
 */
#include "DevServer.h"

#include "DevServerRoutes.h"

#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <vector>

using namespace Qt::StringLiterals;

namespace {
/**
 * Delayed responders not answered yet. A responder whose socket is gone must be neither written nor destroyed (Qt 6.4
 * touches the dead socket), so one whose client went away, or whose server went first, stays here for the rest of
 * the process.
 */
std::vector<QHttpServerResponder *> &delayedResponders()
{
    // Allocated once and never deleted, so the list stays usable until the process ends and no
    // exit-time destructor runs on it.
    static auto *responders = new std::vector<QHttpServerResponder *>;
    return *responders;
}

// Gives the upper-case text that routes are registered with. handleRequest() compares it exactly,
// so a route added as "get" would not match.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}
}

DevServer::DevServer(QObject *parent)
    : QAbstractHttpServer(parent)
{
    // A validator must be set for requireBearer() to let anything through, since an empty one
    // rejects every token.
    m_validator = [](const QString &token) { return !token.isEmpty(); };
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &DevServer::takeWebSockets);
    // Modules append to the route tables in this order, which decides between equal matches: the
    // route added first wins.
    DevServerRoutes::installAccount(*this);
    DevServerRoutes::installHotwords(*this);
    DevServerRoutes::installIdentities(*this);
    DevServerRoutes::installPostprocess(*this);
    DevServerRoutes::installSpeech(*this);
    DevServerRoutes::installTokenFaults(*this);
    DevServerRoutes::installWebsite(*this);
}

DevServer::~DevServer() = default;

bool DevServer::listen(const QHostAddress &address, quint16 port)
{
    // The base class returns the port really bound, or 0 on failure. With port 0 requested, m_port
    // therefore holds the port that was picked.
    m_port = QAbstractHttpServer::listen(address, port);
    return m_port != 0;
}

// Useful once listen() has succeeded; until then the port in the text is 0.
QString DevServer::origin() const
{
    return u"http://127.0.0.1:"_s + QString::number(m_port);
}

void DevServer::addRoute(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.append({method, path, std::move(handler)});
}

void DevServer::addWebSocketRoute(const QString &path, UpgradeHandler upgrade, SocketHandler onSocket)
{
    m_socketRoutes.append({path, std::move(upgrade), std::move(onSocket)});
}

void DevServer::setTokenValidator(TokenValidator validator)
{
    m_validator = std::move(validator);
}

bool DevServer::isTokenAccepted(const QString &token) const
{
    // Calling an empty std::function throws, so it is tested first and counts as a rejection.
    return m_validator && m_validator(token);
}

QString DevServer::bearerToken(const QHttpServerRequest &request)
{
    const QByteArray value = request.value("Authorization");
    // The scheme is matched with exact case and one space. "Bearer abc" gives "abc" because the
    // prefix is 7 characters long; other schemes give an empty text, which the default validator
    // rejects.
    if (!value.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(value.mid(7));
}

bool DevServer::requireBearer(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (isTokenAccepted(bearerToken(request)))
        return true;
    respond(request, socket, 401, R"({"error":"unauthorized"})");
    return false;
}

// An invalid value removes the key, so scenario() returns its fallback again. Route handlers use
// this to switch off one-shot scenarios.
void DevServer::setScenario(const QString &key, const QVariant &value)
{
    if (value.isValid())
        m_scenarios.insert(key, value);
    else
        m_scenarios.remove(key);
}

QVariant DevServer::scenario(const QString &key, const QVariant &fallback) const
{
    return m_scenarios.value(key, fallback);
}

void DevServer::clearScenarios()
{
    m_scenarios.clear();
}

QList<RecordedRequest> DevServer::requests() const
{
    // The lock covers the copy, so the caller gets a snapshot that later requests do not change.
    QMutexLocker lock(&m_recordMutex);
    return m_requests;
}

QList<RecordedRequest> DevServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> result;
    // Loops over a snapshot from requests() instead of locking here; the mutex is not recursive,
    // so taking it around that call would deadlock.
    for (const RecordedRequest &r : requests()) {
        if (matches(path, r.path))
            result.append(r);
    }
    return result;
}

void DevServer::clearRequests()
{
    QMutexLocker lock(&m_recordMutex);
    m_requests.clear();
}

void DevServer::respond(const QHttpServerRequest &request, QTcpSocket *socket, int status, const QByteArray &body,
                        const QByteArray &contentType, const QList<QPair<QByteArray, QByteArray>> &extraHeaders)
{
    // The responder writes straight to the socket, so the order is fixed: status line, headers,
    // body. Content-Length comes from the body's size, so extraHeaders should not carry one.
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    if (!contentType.isEmpty())
        responder.writeHeader("Content-Type", contentType);
    for (const auto &[name, value] : extraHeaders)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
}

void DevServer::respondJson(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                            const QJsonDocument &json)
{
    respond(request, socket, status, json.toJson(QJsonDocument::Compact));
}

void DevServer::respondLater(const QHttpServerRequest &request, QTcpSocket *socket, int delayMs, int status,
                             const QByteArray &body, const QByteArray &contentType)
{
    // Lives on the heap because it must outlast this call. It is made now, while the request is at
    // hand, and the timer captures the other values by copy.
    auto *responder = new QHttpServerResponder(makeResponder(request, socket));
    delayedResponders().push_back(responder);
    QPointer<QTcpSocket> guard(socket);
    // With this as context, the timer does not fire after the server is destroyed. The guard turns
    // null when the socket is deleted, and the state check covers a socket that still exists but
    // is no longer connected.
    QTimer::singleShot(delayMs, this, [responder, guard, status, body, contentType] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        responder->writeStatusLine(QHttpServerResponder::StatusCode(status));
        responder->writeHeader("Content-Type", contentType);
        responder->writeHeader("Content-Length", QByteArray::number(body.size()));
        responder->writeBody(body);
        // Leaves the list before it is deleted, so the list never holds a dangling pointer.
        std::erase(delayedResponders(), responder);
        delete responder;
    });
}

bool DevServer::matches(const QString &pattern, const QString &path)
{
    if (pattern.endsWith(u"/*"_s))
        return path.startsWith(pattern.chopped(1));
    return pattern == path;
}

bool DevServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest record;
    record.method = methodName(request.method());
    // Kept encoded so that "%2F" inside an id stays distinct from a path separator when routes are
    // matched.
    record.path = request.url().path(QUrl::FullyEncoded);
    record.query = request.url().query(QUrl::FullyEncoded);
    for (const auto &[name, value] : request.headers())
        record.headers.insert(name.toLower(), value);
    record.body = request.body();
    {
        // The inner scope releases the lock before the signal is emitted. A directly connected
        // slot can then call requests() without deadlocking.
        QMutexLocker lock(&m_recordMutex);
        m_requests.append(record);
    }
    Q_EMIT requestRecorded(record.path);

    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // The first matching route decides; unlike the HTTP lookup below, exact paths get no
        // preference here.
        for (const SocketRoute &route : std::as_const(m_socketRoutes)) {
            if (matches(route.path, record.path)) {
                // Qt upgrades the connection only when this returns true; a refusal keeps its HTTP answer.
                return route.upgrade(request, socket);
            }
        }
        respond(request, socket, 404, R"({"error":"not found"})");
        return true;
    }

    // Points into m_routes, so the list must not change until the chosen handler has returned.
    const Route *best = nullptr;
    for (const Route &route : std::as_const(m_routes)) {
        if (route.method == record.method && matches(route.path, record.path)) {
            // An exact path beats a "/*" pattern.
            if (!best || (best->path.endsWith(u"/*"_s) && !route.path.endsWith(u"/*"_s)))
                best = &route;
        }
    }
    // False makes the base class call missingHandler(). A known path with an unregistered method
    // thus gets 404, not 405.
    if (!best)
        return false;
    best->handler(request, socket);
    return true;
}

void DevServer::takeWebSockets()
{
    // Drains the whole queue, since several connections may be waiting when the slot runs.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = nextPendingWebSocketConnection();
        if (!owned)
            continue;
        // Ownership moves from the unique_ptr to the server as parent. The socket is deleted after
        // it disconnects, or together with the server.
        QWebSocket *socket = owned.release();
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // The upgrade decision is not carried over to the socket, so the route is looked up again.
        // The same encoding and first-match order as in handleRequest() must be used to reach the
        // same route.
        const QString path = socket->requestUrl().path(QUrl::FullyEncoded);
        bool handled = false;
        for (const SocketRoute &route : std::as_const(m_socketRoutes)) {
            if (matches(route.path, path)) {
                route.onSocket(socket);
                handled = true;
                break;
            }
        }
        if (!handled)
            socket->close();
    }
}

void DevServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    respond(request, socket, 404, R"({"error":"not found"})");
}
