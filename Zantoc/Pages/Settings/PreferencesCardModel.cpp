#include "Pages/Settings/PreferencesCardModel.h"

#include "Account/AnalyticsTracker.h"
#include "Core/ConfigStore.h"
#include "Core/LanguageManager.h"
#include "Core/SettingsSuites.h"
#include "Speech/TranslateSettings.h"

#include <QCoreApplication>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {
QVariantMap option(const QString &id, const QString &label)
{
    return QVariantMap{{u"id"_s, id}, {u"label"_s, label}};
}
}

PreferencesCardModel::PreferencesCardModel(QObject *parent)
    : QObject(parent)
    , m_config(ConfigStore::shared())
    , m_translate(TranslateSettings::shared())
{
    const QVariant optedOut =
        AnalyticsTracker::defaults() ? AnalyticsTracker::defaults()->value(u"analytics.optedOut"_s) : QVariant();
    m_analyticsOptedOut = optedOut.typeId() == QMetaType::Bool && optedOut.toBool();
    if (m_config) {
        connect(m_config, &ConfigStore::uiLanguageChanged, this, &PreferencesCardModel::uiLanguageChanged);
        connect(m_config, &ConfigStore::asrLanguageChanged, this, &PreferencesCardModel::speechLanguageChanged);
        connect(m_config, &ConfigStore::copyToClipboardChanged, this, &PreferencesCardModel::copyToClipboardChanged);
    }
    if (m_translate)
        connect(m_translate, &TranslateSettings::targetLanguageChanged, this,
                &PreferencesCardModel::translationTargetChanged);
}

QString PreferencesCardModel::appearanceFor(const std::optional<QString> &interfaceStyle)
{
    if (!interfaceStyle)
        return u"system"_s;
    return *interfaceStyle == u"Dark"_s ? u"dark"_s : u"light"_s;
}

std::optional<QString> PreferencesCardModel::storedInterfaceStyle()
{
    const QVariant value = SettingsSuites::standard()->value(appearanceKey);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString PreferencesCardModel::uiLanguage() const
{
    return m_config ? m_config->uiLanguage() : QString();
}

QString PreferencesCardModel::speechLanguage() const
{
    return m_config ? m_config->asrLanguage() : QString();
}

QString PreferencesCardModel::translationTarget() const
{
    return m_translate ? m_translate->targetLanguage() : QString();
}

bool PreferencesCardModel::copyToClipboard() const
{
    return !m_config || m_config->copyToClipboard();
}

QVariantList PreferencesCardModel::uiLanguageOptions()
{
    // Built on each call: the translated entries follow a change of the display language.
    const QVariantList options{
        option(QString(), tr("System")),
        option(u"en"_s, u"English"_s),
        option(u"zh-Hans"_s, u"\u7B80\u4F53\u4E2D\u6587"_s),
        option(u"ja"_s, u"\u65E5\u672C\u8A9E"_s),
    };
    return options;
}

QVariantList PreferencesCardModel::speechLanguageOptions()
{
    const QVariantList options{
        option(u"zh-CN"_s, tr("Chinese (Mandarin)")),
        option(u"en"_s, tr("English")),
        option(u"ja"_s, tr("Japanese")),
        option(u"ko"_s, tr("Korean")),
        option(u"yue"_s, tr("Cantonese")),
    };
    return options;
}

QVariantList PreferencesCardModel::translationTargetOptions()
{
    QVariantList list;
    for (const TranslateLanguageOption &entry : TranslateSettings::languageOptions())
        list.append(option(entry.id, entry.label));
    return list;
}

void PreferencesCardModel::applyAppearance(const QString &appearance)
{
    SettingsSuite *standard = SettingsSuites::standard();
    const QString before = this->appearance();
    if (appearance == u"dark"_s)
        standard->setValue(appearanceKey, u"Dark"_s);
    else if (appearance == u"light"_s)
        standard->setValue(appearanceKey, u"Light"_s);
    else
        standard->remove(appearanceKey);
    standard->sync();
    if (this->appearance() != before)
        Q_EMIT appearanceChanged();
}

void PreferencesCardModel::setUILanguage(const QString &code)
{
    if (m_config) {
        m_config->setUiLanguage(code);
        m_config->defaults()->setValue(u"zantoc.uiLanguage"_s, code);
        m_config->defaults()->sync();
    }
    LanguageManager::shared()->setLanguage(code);
}

void PreferencesCardModel::setSpeechLanguage(const QString &code)
{
    if (!m_config)
        return;
    m_config->setAsrLanguage(code);
    m_config->defaults()->setValue(u"zantoc.asrLanguage"_s, code);
    m_config->defaults()->sync();
}

void PreferencesCardModel::setTranslationTarget(const QString &code)
{
    if (!m_translate)
        return;
    m_translate->storeTargetLanguage(code);
    SettingsSuites::appGroup()->sync();
}

void PreferencesCardModel::setCopyToClipboard(bool value)
{
    if (m_config)
        m_config->setCopyToClipboard(value);
}

void PreferencesCardModel::setShareUsageData(bool share)
{
    if (m_analyticsOptedOut == !share)
        return;
    m_analyticsOptedOut = !share;
    AnalyticsTracker::setOptedOut(!share);
    Q_EMIT shareUsageDataChanged();
}
