/*
 * Compares vocabulary entries and converts them between memory and two JSON forms that measure
 * time differently. The cache form counts seconds from a 2001 reference and is both written and
 * read here, while server entries arrive as milliseconds since 1970 and are only read. Both
 * readers produce UTC times and return nothing when a field is missing or has the wrong type.
 */
#include "Stores/HotwordItem.h"

#include "Core/StrictJson.h"

#include <QJsonValue>
#include <QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const qint64 s_referenceMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();

}

bool operator==(const HotwordItem &a, const HotwordItem &b)
{
    if (a.id != b.id || a.createdAt != b.createdAt || a.updatedAt != b.updatedAt)
        return false;
    // Identical texts skip the two normalisations; otherwise "é" as one code point still equals
    // "e" followed by U+0301.
    if (a.text == b.text)
        return true;
    return a.text.normalized(QString::NormalizationForm_C) == b.text.normalized(QString::NormalizationForm_C);
}

double HotwordItem::referenceSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch() - s_referenceMs) / 1000.0;
}

QDateTime HotwordItem::fromReferenceSeconds(double seconds)
{
    // Rounds to the nearest millisecond, so a product just under a whole number is not cut down:
    // 1.5 gives 978307200000 + 1500.
    return QDateTime::fromMSecsSinceEpoch(s_referenceMs + qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

QJsonObject HotwordItem::toCacheJson() const
{
    return QJsonObject{{u"id"_s, id},
                       {u"text"_s, text},
                       {u"createdAt"_s, referenceSeconds(createdAt)},
                       {u"updatedAt"_s, referenceSeconds(updatedAt)}};
}

std::optional<HotwordItem> HotwordItem::fromCacheJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue text = object.value(u"text"_s);
    const QJsonValue created = object.value(u"createdAt"_s);
    const QJsonValue updated = object.value(u"updatedAt"_s);
    if (!id.isString() || !text.isString() || !created.isDouble() || !updated.isDouble())
        return std::nullopt;
    // llround() has no dependable result for infinity or NaN, so such times are refused before the
    // conversion.
    if (!std::isfinite(created.toDouble()) || !std::isfinite(updated.toDouble()))
        return std::nullopt;
    return HotwordItem{id.toString(), text.toString(), fromReferenceSeconds(created.toDouble()),
                       fromReferenceSeconds(updated.toDouble())};
}

std::optional<HotwordItem> HotwordItem::fromRemoteJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue text = object.value(u"text"_s);
    const auto created = StrictJson::integer(object.value(u"createdAt"_s));
    const auto updated = StrictJson::integer(object.value(u"updatedAt"_s));
    if (!id.isString() || !text.isString() || !created || !updated)
        return std::nullopt;
    return HotwordItem{id.toString(), text.toString(), QDateTime::fromMSecsSinceEpoch(*created, QTimeZone::utc()),
                       QDateTime::fromMSecsSinceEpoch(*updated, QTimeZone::utc())};
}
