#include "Account/LogtoTokenResponse.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Absent and null give an empty optional; any other non-string fails.
bool optionalText(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

std::optional<LogtoTokenResponse> LogtoTokenResponse::decode(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    LogtoTokenResponse response;
    const QJsonValue idToken = object.value(u"id_token"_s);
    if (!idToken.isString())
        return std::nullopt;
    response.idToken = idToken.toString();

    // An integer: a JSON number without a fraction that fits in 64 bits.
    const QJsonValue expiresIn = object.value(u"expires_in"_s);
    if (!expiresIn.isDouble())
        return std::nullopt;
    const double seconds = expiresIn.toDouble();
    if (!std::isfinite(seconds) || std::trunc(seconds) != seconds || std::fabs(seconds) > 9.0e15)
        return std::nullopt;
    response.expiresIn = qint64(seconds);

    if (!optionalText(object, u"access_token"_s, response.accessToken)
        || !optionalText(object, u"refresh_token"_s, response.refreshToken)
        || !optionalText(object, u"token_type"_s, response.tokenType)
        || !optionalText(object, u"scope"_s, response.scope))
        return std::nullopt;
    return response;
}
