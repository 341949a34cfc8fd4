#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

/**
 * @brief A settings domain: typed values under text keys.
 *
 * Values keep their JSON type across processes: a stored bool reads back as a bool, a number as a number, a text as
 * a text. Callers that want "a boolean or the default" check `value(key).typeId()` themselves.
 */
class SettingsSuite
{
public:
    virtual ~SettingsSuite() = default;

    [[nodiscard]] virtual QVariant value(const QString &key) const = 0;
    [[nodiscard]] virtual bool contains(const QString &key) const = 0;
    [[nodiscard]] virtual QStringList keys() const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    /** Writes pending changes to storage now. */
    virtual void sync() = 0;
};
