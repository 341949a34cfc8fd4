#pragma once

#include <QNetworkReply>
#include <QString>

/**
 * @brief Fixed user-facing texts for transport failures of API requests.
 *
 * QNetworkReply::errorString() embeds the full URL (user info included), so it is never shown or logged.
 */
namespace NetworkErrorText {
[[nodiscard]] QString describe(QNetworkReply::NetworkError error);
/** No bearer token is stored: nothing was sent. */
[[nodiscard]] QString userAuthenticationRequired();
/** The request URL could not be formed. */
[[nodiscard]] QString badUrl();
}
