/*
 * Reads one identity from JSON, stopping at the first field that StrictJson rejects; the partly
 * filled item is then dropped.
 */
#include "Stores/IdentityIndexItem.h"

#include "Core/StrictJson.h"

using namespace Qt::StringLiterals;

std::optional<IdentityIndexItem> IdentityIndexItem::fromJson(const QJsonObject &object, QString *error)
{
    IdentityIndexItem item;
    // Read into an optional because the count may be missing or null; both become 0 below, while a
    // count of the wrong kind fails the whole item.
    std::optional<qint64> correctionCount;
    if (!StrictJson::requiredString(object, u"id"_s, item.id, error)
        || !StrictJson::requiredString(object, u"label"_s, item.label, error)
        || !StrictJson::optionalString(object, u"description"_s, item.description, error)
        || !StrictJson::requiredBool(object, u"enabled"_s, item.enabled, error)
        || !StrictJson::requiredInteger(object, u"updatedAt"_s, item.updatedAt, error)
        || !StrictJson::optionalInteger(object, u"correctionCount"_s, correctionCount, error)
        || !StrictJson::optionalString(object, u"vocabularyId"_s, item.vocabularyId, error))
        return std::nullopt;
    item.correctionCount = correctionCount.value_or(0);
    return item;
}
