#pragma once

#include "Speech/TranslateLanguageOption.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>

class SettingsSuite;

/**
 * @brief The translation target ("zantoc.translateTargetLanguage") and the instruction sent with a translation.
 *
 * The target is read from the settings once, at creation. Assigning it never writes the settings: whoever changes
 * the target (the settings page) stores the key itself, right beside the assignment (storeTargetLanguage()).
 */
class TranslateSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY targetLanguageChanged)
    Q_PROPERTY(QVariantList languageOptions READ languageOptionsForQml CONSTANT)

public:
    static inline const QString settingsKey = QStringLiteral("zantoc.translateTargetLanguage");

    /** Reads the stored target from defaults; with nothing stored the target follows locale's language. */
    explicit TranslateSettings(SettingsSuite *defaults, const QLocale &locale = QLocale::system(),
                               QObject *parent = nullptr);

    /** The instance the composition root (or a test) installed; stops the program when there is none. */
    static TranslateSettings *shared();
    static void install(TranslateSettings *settings);

    [[nodiscard]] QString targetLanguage() const { return m_targetLanguage; }
    void setTargetLanguage(const QString &language);

    /** Assigns the target and stores it under settingsKey (what the settings page does on a choice). */
    Q_INVOKABLE void storeTargetLanguage(const QString &language);

    /** The instruction for the current target, sent as "translationInstruction". */
    [[nodiscard]] Q_INVOKABLE QString translationPrompt() const;
    [[nodiscard]] static QString translationPrompt(const QString &targetLanguage);

    /** The targets offered to the user, in display order. */
    [[nodiscard]] static const QList<TranslateLanguageOption> &languageOptions();
    [[nodiscard]] QVariantList languageOptionsForQml() const;

    /** The target used when nothing is stored: "en" for a Chinese locale, "zh-CN" for any other. */
    [[nodiscard]] static QString defaultTarget(const QLocale &locale);

Q_SIGNALS:
    void targetLanguageChanged();

private:
    SettingsSuite *m_defaults;
    QString m_targetLanguage;
};
