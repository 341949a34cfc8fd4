#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

/** @brief One action ("dictation" or "translate") with the shortcut texts that trigger it and its built-in ones. */
struct ShortcutAction {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QStringList shortcuts MEMBER shortcuts)
    Q_PROPERTY(QStringList defaultShortcuts MEMBER defaultShortcuts CONSTANT)

public:
    QString id;
    QStringList shortcuts;
    QStringList defaultShortcuts;

    [[nodiscard]] QJsonObject toJson() const;
    /** Nothing unless the value is an object with "id", "shortcuts" and "defaultShortcuts" of the right types. */
    [[nodiscard]] static std::optional<ShortcutAction> fromJson(const QJsonValue &value);

    friend bool operator==(const ShortcutAction &, const ShortcutAction &) = default;
};

Q_DECLARE_METATYPE(ShortcutAction)
