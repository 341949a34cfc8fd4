/*
 * Turns the body of a token answer into a typed struct, or into nothing when any part of it fails
 * the checks.
 */
#include "Account/LogtoTokenResponse.h"

#include "Core/StrictJson.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

std::optional<LogtoTokenResponse> LogtoTokenResponse::decode(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON is not enough: an array such as [] parses without error but has no keys to read.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    LogtoTokenResponse response;
    // The chain stops at the first key that fails, and the partly filled response is dropped, so
    // callers never see one.
    if (!StrictJson::requiredString(object, u"id_token"_s, response.idToken, nullptr)
        || !StrictJson::requiredInteger(object, u"expires_in"_s, response.expiresIn, nullptr)
        || !StrictJson::optionalString(object, u"access_token"_s, response.accessToken, nullptr)
        || !StrictJson::optionalString(object, u"refresh_token"_s, response.refreshToken, nullptr)
        || !StrictJson::optionalString(object, u"token_type"_s, response.tokenType, nullptr)
        || !StrictJson::optionalString(object, u"scope"_s, response.scope, nullptr))
        return std::nullopt;
    return response;
}
