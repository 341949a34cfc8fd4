#include "Shell/AppContext.h"

#include "Account/AttentionManager.h"
#include "Account/BuildChannel.h"
#include "Account/ConfigStore.h"
#include "Account/LanguageManager.h"
#include "Platform/AttentionWindowQt.h"
#include "Platform/SettingsSuite.h"
#include "Shell/AppDelegate.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QWindow>

using namespace Qt::StringLiterals;

AppContext::AppContext(QObject *parent)
    : QObject(parent)
    , m_config(std::make_unique<ConfigStore>(SettingsSuites::appGroup()))
{
    ConfigStore::install(m_config.get());
    m_language = std::make_unique<LanguageManager>();
    LanguageManager::install(m_language.get());
    m_language->installBundleOverride();
    m_delegate = std::make_unique<AppDelegate>();
    m_attentionWindow = std::make_unique<AttentionWindowQt>([delegate = m_delegate.get()] { return delegate->mainWindow(); });
    m_attention = std::make_unique<AttentionManager>(m_attentionWindow.get());
    AttentionManager::install(m_attention.get());
}

AppContext::~AppContext()
{
    AttentionManager::install(nullptr);
    AppDelegate::setShared(nullptr);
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
    m_delegate->applicationDidFinishLaunching();
    engine.load(QUrl(u"qrc:/qt/qml/Zantoc/Shell/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        return false;
    m_delegate->setMainWindow(qobject_cast<QWindow *>(engine.rootObjects().constFirst()));
    return true;
}
