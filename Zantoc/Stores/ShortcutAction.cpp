/*
 * Converts a shortcut action to and from a JSON object, using the same three keys both ways.
 * Reading is all or nothing: one missing or mistyped field rejects the whole action.
 */
#include "Stores/ShortcutAction.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        // One wrong element rejects the list: ["A", 1] gives nothing, not a shortened list.
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace

QJsonObject ShortcutAction::toJson() const
{
    return QJsonObject{
        {u"id"_s, id},
        {u"shortcuts"_s, QJsonArray::fromStringList(shortcuts)},
        {u"defaultShortcuts"_s, QJsonArray::fromStringList(defaultShortcuts)},
    };
}

std::optional<ShortcutAction> ShortcutAction::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(u"id"_s);
    const auto shortcuts = stringList(object.value(u"shortcuts"_s));
    const auto defaults = stringList(object.value(u"defaultShortcuts"_s));
    // A missing key reads as an undefined value and fails here too; an empty array is accepted.
    if (!id.isString() || !shortcuts || !defaults)
        return std::nullopt;
    return ShortcutAction{id.toString(), *shortcuts, *defaults};
}
