#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QQmlEngine;
class QTranslator;

/**
 * @brief The in-app UI language. Every fixed text is looked up through Qt's translators with the English text as
 * the key; once installBundleOverride() has run, those lookups follow the mode chosen here:
 *
 * - "" (or nothing stored): the system's preferred languages;
 * - "en": the English source texts, whatever the system language;
 * - any other code: the app's translation table of exactly that name ("zh-Hans"), or the system's choice when the
 *   app has no such table.
 *
 * setLanguage() stores nothing (the caller writes "zantoc.uiLanguage"); it re-translates the registered QML engine.
 */
class LanguageManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString activeTable READ activeTable NOTIFY languageChanged)
public:
    /** Reads "zantoc.uiLanguage" from the app-group suite and applies it. Tables are "<folder>/<base>_<code>.qm". */
    explicit LanguageManager(const QString &tableFolder = QStringLiteral(":/i18n"),
                             const QString &baseName = QStringLiteral("zantoc"), QObject *parent = nullptr);
    ~LanguageManager() override;

    /** The manager the composition root (or a test) installed; stops the program when there is none. */
    static LanguageManager *shared();
    static void install(LanguageManager *manager);

    Q_INVOKABLE void setLanguage(const QString &code);
    /** Routes every translated lookup of the process through this manager; later calls do nothing. */
    void installBundleOverride();
    /** The QML engine re-translated after a change. */
    void setEngine(QQmlEngine *engine);

    [[nodiscard]] bool forceSourceLanguage() const { return m_forceSourceLanguage; }
    /** The code of the chosen table, or an empty text when none is chosen. */
    [[nodiscard]] QString activeTable() const { return m_overrideCode; }

    /** The lookup every translated text goes through (the override's translate()). */
    [[nodiscard]] QString lookup(const char *context, const char *sourceText, const char *disambiguation, int n) const;

Q_SIGNALS:
    void languageChanged();

private:
    class Translator;

    QString m_tableFolder;
    QString m_baseName;
    bool m_forceSourceLanguage = false;
    QString m_overrideCode;
    std::unique_ptr<QTranslator> m_overrideTable;
    std::unique_ptr<QTranslator> m_systemTable;
    std::unique_ptr<Translator> m_installed;
    QPointer<QQmlEngine> m_engine;
};
