#pragma once

#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>

/**
 * @brief What a browser does during sign-in, without a browser: follows the authorisation URL through the identity
 * provider's redirects (keeping its cookies) until a Location leaves http(s), and returns that URL.
 *
 * Redirects are followed by hand (GET, cookie jar), so the custom-scheme Location is seen rather than followed.
 * Only loopback hosts are contacted.
 */
class BrowserStandIn
{
public:
    BrowserStandIn();

    /** The first non-http(s) Location reached from start, or an empty URL (see error()) when none was. */
    QUrl followToCallback(const QUrl &start, int maxHops = 20, int timeoutMs = 20000);

    [[nodiscard]] QString error() const { return m_error; }
    /** Every URL requested, in order. */
    [[nodiscard]] QList<QUrl> visited() const { return m_visited; }

private:
    QNetworkAccessManager m_network;
    QString m_error;
    QList<QUrl> m_visited;
};
