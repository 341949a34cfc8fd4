/*
 * Keeps the language that text is translated into and builds the English instruction for it. The
 * constructor takes the stored code or derives one from the locale; setTargetLanguage() changes it
 * in memory and signals, while storeTargetLanguage() also writes it to the settings. The prompt is
 * built from the code on request, so it follows the latest assignment.
 */
#include "Speech/TranslateSettings.h"

#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<TranslateSettings> s_shared{"TranslateSettings::shared()"};

QString languageName(const QString &code)
{
    static const QList<std::pair<QString, QString>> names = {
        {u"en"_s, u"English"_s},  {u"zh-CN"_s, u"Simplified Chinese"_s},
        {u"ja"_s, u"Japanese"_s}, {u"ko"_s, u"Korean"_s},
        {u"fr"_s, u"French"_s},   {u"de"_s, u"German"_s},
        {u"es"_s, u"Spanish"_s},
    };
    for (const auto &[key, name] : names) {
        if (key == code)
            return name;
    }
    // An unlisted code, such as "it", or an empty one ends up as English, so a language added to
    // languageOptions() needs its name here too.
    return u"English"_s;
}
}

TranslateSettings::TranslateSettings(SettingsSuite *defaults, const QLocale &locale, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const QVariant stored = m_defaults ? m_defaults->value(settingsKey) : QVariant();
    // A missing value or one of another type falls back to the locale, but a stored string is
    // taken as it is, without a check against languageOptions().
    if (stored.typeId() == QMetaType::QString)
        m_targetLanguage = stored.toString();
    else
        m_targetLanguage = defaultTarget(locale);
}

TranslateSettings *TranslateSettings::shared()
{
    return s_shared.get();
}

void TranslateSettings::install(TranslateSettings *settings)
{
    s_shared.install(settings);
}

void TranslateSettings::setTargetLanguage(const QString &language)
{
    if (language == m_targetLanguage)
        return;
    m_targetLanguage = language;
    Q_EMIT targetLanguageChanged();
}

void TranslateSettings::storeTargetLanguage(const QString &language)
{
    // Signals before the write, so a directly connected slot that reads the settings still sees
    // the old value; the write happens even when the target is unchanged.
    setTargetLanguage(language);
    if (m_defaults)
        m_defaults->setValue(settingsKey, language);
}

QString TranslateSettings::translationPrompt() const
{
    return translationPrompt(m_targetLanguage);
}

QString TranslateSettings::translationPrompt(const QString &targetLanguage)
{
    if (targetLanguage == u"auto"_s) {
        return u"If the text is in Chinese, translate to English.\n"
               u"If the text is in English, translate to Chinese.\n"
               u"Otherwise, translate to English."_s;
    }
    const QString name = languageName(targetLanguage);
    return u"Translate the result into "_s + name + u". If the input is already in "_s + name + u", keep it as-is."_s;
}

const QList<TranslateLanguageOption> &TranslateSettings::languageOptions()
{
    static const QList<TranslateLanguageOption> options = {
        {u"auto"_s, u"Auto"_s}, {u"en"_s, u"English"_s},  {u"zh-CN"_s, u"中文（简体）"_s}, {u"ja"_s, u"日本語"_s},
        {u"ko"_s, u"한국어"_s}, {u"fr"_s, u"Français"_s}, {u"de"_s, u"Deutsch"_s},         {u"es"_s, u"Español"_s},
    };
    return options;
}

QVariantList TranslateSettings::languageOptionsForQml() const
{
    QVariantList list;
    for (const TranslateLanguageOption &option : languageOptions())
        list.append(QVariantMap{{u"id"_s, option.id}, {u"label"_s, option.label}});
    return list;
}

QString TranslateSettings::defaultTarget(const QLocale &locale)
{
    // The C locale and "any language" carry no language code of their own; they count as English.
    QString code;
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage)
        code = QLocale::languageToCode(locale.language());
    if (code.isEmpty())
        code = u"en"_s;
    // A "zh_TW" locale gives "zh" and so "en"; "de_DE" gives "de" and so "zh-CN", as does the C
    // locale through "en".
    return code.startsWith(u"zh"_s) ? u"en"_s : u"zh-CN"_s;
}
