#pragma once

#include "Platform/SettingsSuite.h"

#include <QSettings>

#include <memory>

/**
 * @brief SettingsSuite stored as a JSON file in the XDG config folder, named after the suite ("<name>.json").
 *
 * A file that cannot be parsed reads as empty and is left untouched until the first write.
 */
class SettingsSuiteJson : public SettingsSuite
{
public:
    /** Opens "<XDG config>/<name>.json"; isValid() is false when the file cannot be used at all. */
    explicit SettingsSuiteJson(const QString &name);
    /** Opens the file at an explicit path. */
    static std::unique_ptr<SettingsSuiteJson> atPath(const QString &path);

    [[nodiscard]] bool isValid() const;
    [[nodiscard]] QString fileName() const;

    [[nodiscard]] QVariant value(const QString &key) const override;
    [[nodiscard]] bool contains(const QString &key) const override;
    [[nodiscard]] QStringList keys() const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    void sync() override;

    /** The registered QSettings format id for JSON files. */
    static QSettings::Format jsonFormat();

private:
    struct PathTag {
    };
    SettingsSuiteJson(const QString &path, PathTag);
    std::unique_ptr<QSettings> m_settings;
};
