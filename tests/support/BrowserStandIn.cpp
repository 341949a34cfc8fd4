/*
 * Requests one URL after another, each in a nested event loop, and takes the next from the
 * Location header until the scheme is no longer http(s). A failure returns an empty URL and leaves
 * its reason in m_error, which each call clears first. Cookies and the visited list carry over
 * between calls.
 */
#include "BrowserStandIn.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>

using namespace Qt::StringLiterals;

BrowserStandIn::BrowserStandIn()
{
    m_network.setCookieJar(new QNetworkCookieJar(&m_network));
}

QUrl BrowserStandIn::followToCallback(const QUrl &start, int maxHops, int timeoutMs)
{
    m_error.clear();
    QUrl url = start;
    for (int hop = 0; hop < maxHops; ++hop) {
        if (url.scheme() != u"http"_s && url.scheme() != u"https"_s)
            return url;
        if (!QHostAddress(url.host()).isLoopback()) {
            m_error = u"refusing to leave loopback: "_s + url.host();
            return {};
        }
        m_visited.append(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Either the reply or the timer ends the loop; isFinished() then tells which. With the
        // loop as context, a timer still pending is dropped with it.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (!reply->isFinished()) {
            reply->abort();
            reply->deleteLater();
            m_error = u"no answer from "_s + url.toString(QUrl::RemoveQuery);
            return {};
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        if (status < 300 || status > 399 || location.isEmpty()) {
            m_error = u"stopped at HTTP "_s + QString::number(status) + u" from "_s + url.toString(QUrl::RemoveQuery)
                + u": "_s + QString::fromUtf8(body.left(300));
            return {};
        }
        url = url.resolved(QUrl::fromEncoded(location));
    }
    m_error = u"too many redirects"_s;
    return {};
}
