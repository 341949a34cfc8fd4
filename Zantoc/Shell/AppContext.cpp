#include "Shell/AppContext.h"

#include "Account/BuildChannel.h"
#include "Account/ConfigStore.h"
#include "Account/LanguageManager.h"
#include "Platform/SettingsSuite.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>

using namespace Qt::StringLiterals;

AppContext::AppContext(QObject *parent)
    : QObject(parent)
    , m_config(std::make_unique<ConfigStore>(SettingsSuites::appGroup()))
{
    ConfigStore::install(m_config.get());
    m_language = std::make_unique<LanguageManager>();
    LanguageManager::install(m_language.get());
    m_language->installBundleOverride();
}

AppContext::~AppContext()
{
    LanguageManager::install(nullptr);
    ConfigStore::install(nullptr);
}

QString AppContext::displayTitle()
{
    return BuildChannel::current() == BuildChannel::Channel::Beta ? u"Zantoc (Beta)"_s : u"Zantoc"_s;
}

bool AppContext::loadMainWindow(QQmlApplicationEngine &engine)
{
    engine.addImportPath(u"qrc:/qt/qml"_s);
    m_language->setEngine(&engine);
    engine.rootContext()->setContextProperty(u"appTitle"_s, displayTitle());
    engine.load(QUrl(u"qrc:/qt/qml/Zantoc/Shell/Main.qml"_s));
    return !engine.rootObjects().isEmpty();
}
