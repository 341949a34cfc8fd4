/*
 * Converts a correction rule to and from a JSON object, giving no rule at all when a member is
 * refused.
 */
#include "Stores/CorrectionRule.h"

#include "Core/StrictJson.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

std::optional<CorrectionRule> CorrectionRule::fromJson(const QJsonObject &object, QString *error)
{
    CorrectionRule rule;
    if (!StrictJson::requiredString(object, u"correct"_s, rule.correct, error)
        || !StrictJson::optionalStringList(object, u"misheard"_s, rule.misheard, error)
        || !StrictJson::optionalString(object, u"note"_s, rule.note, error))
        return std::nullopt;
    return rule;
}

QJsonObject CorrectionRule::toJson() const
{
    QJsonObject object{{u"correct"_s, correct}};
    // Tests presence, not content: an empty list is written as [], so it stays distinct from an
    // absent one.
    if (misheard)
        object.insert(u"misheard"_s, QJsonArray::fromStringList(*misheard));
    if (note)
        object.insert(u"note"_s, *note);
    return object;
}
