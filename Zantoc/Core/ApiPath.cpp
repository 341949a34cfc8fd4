/*
 * Escapes single path segments and joins an origin and a path into a checked URL.
 */
#include "Core/ApiPath.h"

namespace ApiPath {

QString segment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl requestUrl(const QString &origin, const QString &path)
{
    const QUrl url(origin + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    // Normalizing resolves dot segments, so "/a/../b" becomes "/b", differs from the original and
    // is refused.
    if (url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded) != url.path(QUrl::FullyEncoded))
        return {};
    return url;
}

}
