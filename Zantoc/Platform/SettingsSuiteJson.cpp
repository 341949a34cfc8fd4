/*
 * Keeps a suite's values in a QSettings object whose file format is JSON, through a reader and a
 * writer registered with QSettings. Both ways of opening end in the path constructor, and the
 * accessors pass their calls on to m_settings. With an empty path m_settings stays null: reads
 * then give empty results and writes do nothing.
 */
#include "Platform/SettingsSuiteJson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// Keys are stored flat: "zantoc.webhook.url" stays one key, never a group. QSettings splits keys at "/" only.
bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    // An empty or blank file counts as having no settings, not as a format error.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false; // QSettings then reports FormatError and keeps the file as it is
    const QVariantMap values = doc.object().toVariantMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QString configFolder()
{
    // The generic location carries no application name, so the file lies directly in the config
    // folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace

QSettings::Format SettingsSuiteJson::jsonFormat()
{
    // A static local, since each registerFormat() call takes one of the few custom format slots of
    // QSettings; all suites share this id.
    static const QSettings::Format format = QSettings::registerFormat(u"json"_s, readJson, writeJson);
    return format;
}

SettingsSuiteJson::SettingsSuiteJson(const QString &name)
    : SettingsSuiteJson(configFolder() + u'/' + name + u".json"_s, PathTag{})
{
}

SettingsSuiteJson::SettingsSuiteJson(const QString &path, PathTag)
{
    if (!path.isEmpty()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_settings = std::make_unique<QSettings>(path, jsonFormat());
        // Keeps lookups to this one file.
        m_settings->setFallbacksEnabled(false);
    }
}

std::unique_ptr<SettingsSuiteJson> SettingsSuiteJson::atPath(const QString &path)
{
    return std::unique_ptr<SettingsSuiteJson>(new SettingsSuiteJson(path, PathTag{}));
}

bool SettingsSuiteJson::isValid() const
{
    // Only an access error makes the suite invalid; a file that failed to parse still counts as
    // valid.
    return m_settings && m_settings->status() != QSettings::AccessError;
}

QString SettingsSuiteJson::fileName() const
{
    return m_settings ? m_settings->fileName() : QString();
}

QVariant SettingsSuiteJson::value(const QString &key) const
{
    return m_settings ? m_settings->value(key) : QVariant();
}

bool SettingsSuiteJson::contains(const QString &key) const
{
    return m_settings && m_settings->contains(key);
}

QStringList SettingsSuiteJson::keys() const
{
    return m_settings ? m_settings->allKeys() : QStringList();
}

void SettingsSuiteJson::setValue(const QString &key, const QVariant &value)
{
    if (m_settings)
        m_settings->setValue(key, value);
}

void SettingsSuiteJson::remove(const QString &key)
{
    if (m_settings)
        m_settings->remove(key);
}

void SettingsSuiteJson::sync()
{
    // Besides writing, QSettings also takes in changes other processes made to the file.
    if (m_settings)
        m_settings->sync();
}
