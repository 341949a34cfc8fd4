/*
 * Reads one member of a JSON object into a typed variable. Each reader fetches the value, tests
 * its type and stores it only on success, so after a false return the output keeps its former
 * content. Failures go through mismatch(), which composes the message, and several reads can share
 * one error string.
 */
#include "Core/StrictJson.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace StrictJson {
namespace {

bool mismatch(const QString &key, const char *what, QString *error)
{
    // A message already in *error stays, so a chain of reads reports its first failure; error may
    // be null.
    if (error && error->isEmpty())
        *error = u"The data couldn't be read because \"%1\" %2."_s.arg(key, QLatin1String(what));
    return false;
}

bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // A double is exact for whole numbers up to 2^53; beyond that, neighbouring integers run
    // together. 3.0 gives 3, while 3.5 and 2^53 + 2 give nullopt.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.007199254740992e15)
        return std::nullopt;
    return qint64(d);
}

bool requiredString(const QJsonObject &object, const QString &key, QString &out, QString *error)
{
    const QJsonValue value = object.value(key);
    // QJsonObject::value() gives Undefined for a key that is not there, while an explicit null is
    // a value of the wrong type and "is not a string".
    if (!value.isString())
        return mismatch(key, value.isUndefined() ? "is missing" : "is not a string", error);
    out = value.toString();
    return true;
}

bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return mismatch(key, "is not a string", error);
    out = value.toString();
    return true;
}

bool requiredBool(const QJsonObject &object, const QString &key, bool &out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return mismatch(key, value.isUndefined() ? "is missing" : "is not a boolean", error);
    out = value.toBool();
    return true;
}

bool requiredInteger(const QJsonObject &object, const QString &key, qint64 &out, QString *error)
{
    const QJsonValue value = object.value(key);
    const auto number = integer(value);
    if (!number)
        return mismatch(key, value.isUndefined() ? "is missing" : "is not an integer", error);
    out = *number;
    return true;
}

bool optionalInteger(const QJsonObject &object, const QString &key, std::optional<qint64> &out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) {
        out.reset();
        return true;
    }
    const auto number = integer(value);
    if (!number)
        return mismatch(key, "is not an integer", error);
    out = *number;
    return true;
}

bool optionalStringList(const QJsonObject &object, const QString &key, std::optional<QStringList> &out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) {
        out.reset();
        return true;
    }
    if (!value.isArray())
        return mismatch(key, "is not an array", error);
    // Collected apart, so that a wrong item after good ones leaves out unchanged. An empty array
    // gives an empty list, not nullopt.
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return mismatch(key, "holds a value that is not a string", error);
        list.append(item.toString());
    }
    out = list;
    return true;
}

}
