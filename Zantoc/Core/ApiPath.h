#pragma once

#include <QString>
#include <QUrl>

/** @brief Building request URLs from outside values. */
namespace ApiPath {
/** An identifier as one percent-encoded path segment: "/", "?", "#", "%" and the rest are escaped. */
[[nodiscard]] QString segment(const QString &value);
/**
 * origin + path as a URL, or an invalid URL when it cannot be formed or when dot segments would move it elsewhere
 * (an identifier "." or ".." stays dots in any encoding, and the network stack resolves them).
 */
[[nodiscard]] QUrl requestUrl(const QString &origin, const QString &path);
}
