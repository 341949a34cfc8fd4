/*
 * Answers Qt's text lookups from one of three sources: the English source text, an override table
 * or the system's table. setLanguage() picks the source by changing the fields that lookup()
 * reads, and the installed Translator forwards each lookup there. The choice takes effect for Qt
 * only after installBundleOverride() has run.
 */
#include "Core/LanguageManager.h"

#include "Core/SettingsSuites.h"
#include "Platform/SharedInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<LanguageManager> s_shared{"LanguageManager::shared()"};
}

// Installed into the application once; asks the manager for every lookup, so a language change needs no
// re-installation of translators.
class LanguageManager::Translator : public QTranslator
{
public:
    explicit Translator(const LanguageManager *manager)
        : m_manager(manager)
    {
    }
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        return m_manager->lookup(context, sourceText, disambiguation, n);
    }
    // No file is loaded into this object, so the base class would report it as empty, and Qt
    // announces no language change when an empty translator is installed.
    bool isEmpty() const override { return false; }

private:
    const LanguageManager *m_manager;
};

LanguageManager::LanguageManager(const QString &tableFolder, const QString &baseName, QObject *parent)
    : QObject(parent)
    , m_tableFolder(tableFolder)
    , m_baseName(baseName)
    , m_systemTable(std::make_unique<QTranslator>())
{
    // The system's choice: the first of the preferred UI languages for which a table exists.
    if (!m_systemTable->load(QLocale(), m_baseName, u"_"_s, m_tableFolder))
        m_systemTable.reset();
    const QString stored = SettingsSuites::appGroup()->value(u"zantoc.uiLanguage"_s).toString();
    if (!stored.isEmpty())
        setLanguage(stored);
}

LanguageManager::~LanguageManager()
{
    // The translator holds a plain pointer to this manager, so it leaves the application before
    // the tables are destroyed.
    if (m_installed)
        QCoreApplication::removeTranslator(m_installed.get());
    s_shared.uninstall(this);
}

LanguageManager *LanguageManager::shared()
{
    return s_shared.get();
}

void LanguageManager::install(LanguageManager *manager)
{
    s_shared.install(manager);
}

void LanguageManager::setLanguage(const QString &code)
{
    // The earlier choice is dropped first, so a code without a usable table ends at the system's
    // table and not at the previous override.
    m_overrideTable.reset();
    m_overrideCode.clear();
    m_forceSourceLanguage = false;
    if (code == u"en"_s) {
        m_forceSourceLanguage = true;
    } else if (!code.isEmpty()) {
        // Table names use "_" where language codes use "-": "zh-Hans" is "<base>_zh_Hans.qm".
        QString name = code;
        name.replace(u'-', u'_');
        const QString path = m_tableFolder + u'/' + m_baseName + u'_' + name + u".qm"_s;
        auto table = std::make_unique<QTranslator>();
        // The exists() check keeps the match exact. QTranslator::load() tries shorter names when a
        // file is missing, so "zh-Hant" could otherwise load "zantoc_zh.qm" while m_overrideCode
        // claimed "zh-Hant".
        if (QFileInfo::exists(path) && table->load(path)) {
            m_overrideTable = std::move(table);
            m_overrideCode = code;
        }
    }
    // Comes after the fields are set, because the engine's bindings call lookup() again during
    // this call.
    if (m_engine)
        m_engine->retranslate();
    Q_EMIT languageChanged();
}

void LanguageManager::installBundleOverride()
{
    if (m_installed)
        return;
    m_installed = std::make_unique<Translator>(this);
    QCoreApplication::installTranslator(m_installed.get());
}

void LanguageManager::setEngine(QQmlEngine *engine)
{
    m_engine = engine;
}

QString LanguageManager::lookup(const char *context, const char *sourceText, const char *disambiguation, int n) const
{
    if (m_forceSourceLanguage)
        return {}; // an empty answer makes Qt show the English source text
    // A text missing from the override table is not looked for in the system's table.
    if (m_overrideTable)
        return m_overrideTable->translate(context, sourceText, disambiguation, n);
    if (m_systemTable)
        return m_systemTable->translate(context, sourceText, disambiguation, n);
    return {};
}
