#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

/**
 * @brief Strict reading of JSON members, as a typed decoder does it: a required member must be there with its type;
 * an optional member may be missing or null, and is otherwise held to its type. Every reader returns false on a
 * mismatch and, for the first one, names the member in *error.
 */
namespace StrictJson {
/** The whole number a JSON number holds, or nullopt for any other value (fractions, non-numbers, beyond 2^53). */
std::optional<qint64> integer(const QJsonValue &value);

bool requiredString(const QJsonObject &object, const QString &key, QString &out, QString *error);
bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *error);
bool requiredBool(const QJsonObject &object, const QString &key, bool &out, QString *error);
/** A JSON number holding a whole value. */
bool requiredInteger(const QJsonObject &object, const QString &key, qint64 &out, QString *error);
bool optionalInteger(const QJsonObject &object, const QString &key, std::optional<qint64> &out, QString *error);
bool optionalStringList(const QJsonObject &object, const QString &key, std::optional<QStringList> &out, QString *error);
}
