/*
 * Turns the name of a kind into an origin that fails, paired with the error code and text expected
 * for it. A data-driven test calls addRows() in its data function and ofRow() in its body, and the
 * column "peer" carries the kind between them. A kind that matches no branch leaves origin empty
 * and code at 0.
 */
#include "FailingSpeechPeer.h"

#include "Account/TransportError.h"

#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

FailingSpeechPeer::FailingSpeechPeer(const QString &kind)
{
    if (kind == u"refused"_s) {
        QTcpServer closed; // closed again when it goes: nothing listens on its port
        // Port 0 lets the system pick a free port, which serverPort() knows only once listen() has
        // succeeded.
        if (closed.listen(QHostAddress::LocalHost, 0))
            origin = u"http://127.0.0.1:"_s + QString::number(closed.serverPort());
        code = TransportError::CannotConnectToHost;
        description = u"Could not connect to the server."_s;
    } else if (kind == u"handshake"_s) {
        server = std::make_unique<DevServer>();
        server->setScenario(u"speech.mode"_s, u"refuse"_s);
        if (server->listen())
            origin = server->origin();
        code = TransportError::BadServerResponse;
        description = u"bad server response"_s;
    } else if (kind == u"unresolvable"_s) {
        origin = u"http://zantoc-speech.invalid"_s;
        code = TransportError::CannotFindHost;
        description = u"A server with the specified hostname could not be found."_s;
    }
}

void FailingSpeechPeer::addRows()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("refused port") << u"refused"_s;
    QTest::newRow("upgrade answered with 503") << u"handshake"_s;
    QTest::newRow("name that does not resolve") << u"unresolvable"_s;
}

FailingSpeechPeer FailingSpeechPeer::ofRow()
{
    // QFETCH looks the column up by the variable's name, so "peer" must match addRows(), and a
    // data row must be current.
    QFETCH(QString, peer);
    return FailingSpeechPeer(peer);
}
