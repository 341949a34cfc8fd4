#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include <optional>

class ConfigStore;
class TranslateSettings;

/**
 * @brief The preferences card: appearance, display language, speech language, translation target, clipboard
 * behaviour and usage-data sharing. Every choice is written to its settings key at once.
 */
class PreferencesCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** "system", "light" or "dark", from "AppleInterfaceStyle" in the standard settings. */
    Q_PROPERTY(QString appearance READ appearance NOTIFY appearanceChanged)
    /** The stored "AppleInterfaceStyle" ("Dark", "Light"), or an empty text when none is stored. */
    Q_PROPERTY(QString interfaceStyle READ interfaceStyle NOTIFY appearanceChanged)
    Q_PROPERTY(QString uiLanguage READ uiLanguage NOTIFY uiLanguageChanged)
    Q_PROPERTY(QString speechLanguage READ speechLanguage NOTIFY speechLanguageChanged)
    Q_PROPERTY(QString translationTarget READ translationTarget NOTIFY translationTargetChanged)
    Q_PROPERTY(bool copyToClipboard READ copyToClipboard WRITE setCopyToClipboard NOTIFY copyToClipboardChanged)
    Q_PROPERTY(bool shareUsageData READ shareUsageData WRITE setShareUsageData NOTIFY shareUsageDataChanged)
    /** [{id, label}] lists. */
    Q_PROPERTY(QVariantList uiLanguageOptions READ uiLanguageOptions CONSTANT)
    Q_PROPERTY(QVariantList speechLanguageOptions READ speechLanguageOptions CONSTANT)
    Q_PROPERTY(QVariantList translationTargetOptions READ translationTargetOptions CONSTANT)

public:
    static inline const QString appearanceKey = QStringLiteral("AppleInterfaceStyle");

    explicit PreferencesCardModel(QObject *parent = nullptr);

    /** "dark" for exactly "Dark", "light" for any other text, "system" when nothing is stored. */
    [[nodiscard]] static QString appearanceFor(const std::optional<QString> &interfaceStyle);
    /** The stored "AppleInterfaceStyle" of the standard settings; none when absent or not a text. */
    [[nodiscard]] static std::optional<QString> storedInterfaceStyle();

    [[nodiscard]] QString appearance() const { return appearanceFor(storedInterfaceStyle()); }
    [[nodiscard]] QString interfaceStyle() const { return storedInterfaceStyle().value_or(QString()); }
    [[nodiscard]] QString uiLanguage() const;
    [[nodiscard]] QString speechLanguage() const;
    [[nodiscard]] QString translationTarget() const;
    [[nodiscard]] bool copyToClipboard() const;
    [[nodiscard]] bool shareUsageData() const { return !m_analyticsOptedOut; }

    /** Built once per run, the first time they are needed, in the language active then. */
    [[nodiscard]] static QVariantList uiLanguageOptions();
    [[nodiscard]] static QVariantList speechLanguageOptions();
    [[nodiscard]] static QVariantList translationTargetOptions();

    /** Stores the choice ("system" removes the key); the page then hands interfaceStyle to the theme. */
    Q_INVOKABLE void applyAppearance(const QString &appearance);
    /** Stores the code, switches the language and, after this event, rebuilds the main window's content. */
    Q_INVOKABLE void setUILanguage(const QString &code);
    Q_INVOKABLE void setSpeechLanguage(const QString &code);
    Q_INVOKABLE void setTranslationTarget(const QString &code);
    void setCopyToClipboard(bool value);
    void setShareUsageData(bool share);

Q_SIGNALS:
    void appearanceChanged();
    void uiLanguageChanged();
    void speechLanguageChanged();
    void translationTargetChanged();
    void copyToClipboardChanged();
    void shareUsageDataChanged();

private:
    QPointer<ConfigStore> m_config;
    QPointer<TranslateSettings> m_translate;
    bool m_analyticsOptedOut = false;
};
