/*
 * Turns one identity's JSON object into an IdentityDetail, all or nothing. The listed fields are
 * parsed first by IdentityIndexItem::fromJson, then the two optional arrays; the first invalid
 * part ends the parse with nullopt, so no half-filled detail reaches a caller.
 */
#include "Stores/IdentityDetail.h"

#include "Core/StrictJson.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {
// Sets the message only when none is there yet, so the more exact text from a nested parser wins
// over the general one given here. This relies on the caller passing in an empty string.
bool fail(const QString &text, QString *error)
{
    if (error && error->isEmpty())
        *error = text;
    return false;
}
}

std::optional<IdentityDetail> IdentityDetail::fromJson(const QJsonObject &object, QString *error)
{
    IdentityDetail detail;
    const auto item = IdentityIndexItem::fromJson(object, error);
    if (!item)
        return std::nullopt;
    detail.item = *item;

    const QJsonValue corrections = object.value(u"corrections"_s);
    if (!corrections.isUndefined() && !corrections.isNull()) {
        if (!corrections.isArray()) {
            fail(u"The data couldn't be read because \"corrections\" is not an array."_s, error);
            return std::nullopt;
        }
        for (const QJsonValue &value : corrections.toArray()) {
            const auto rule = value.isObject() ? CorrectionRule::fromJson(value.toObject(), error) : std::nullopt;
            if (!rule) {
                fail(u"The data couldn't be read because a correction rule is not valid."_s, error);
                return std::nullopt;
            }
            detail.corrections.append(*rule);
        }
    }

    const QJsonValue hotwords = object.value(u"hotwords"_s);
    // Missing or null leaves the optional unset, while [] goes through the loop with no entries
    // and stores an empty list.
    if (!hotwords.isUndefined() && !hotwords.isNull()) {
        if (!hotwords.isArray()) {
            fail(u"The data couldn't be read because \"hotwords\" is not an array."_s, error);
            return std::nullopt;
        }
        QList<HotwordEntry> entries;
        for (const QJsonValue &value : hotwords.toArray()) {
            const QJsonObject entryObject = value.toObject();
            HotwordEntry entry;
            // toObject() gives an empty object for a non-object value, so isObject() is tested
            // first.
            if (!value.isObject() || !StrictJson::requiredString(entryObject, u"text"_s, entry.text, error)
                || !StrictJson::optionalInteger(entryObject, u"weight"_s, entry.weight, error)
                || !StrictJson::optionalString(entryObject, u"lang"_s, entry.lang, error)) {
                fail(u"The data couldn't be read because a hotword is not valid."_s, error);
                return std::nullopt;
            }
            entries.append(entry);
        }
        detail.hotwords = entries;
    }
    return detail;
}
