#include "Shell/AppContext.h"

#include "Account/BuildChannel.h"
#include "Account/ConfigStore.h"
#include "Platform/SettingsSuite.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>

using namespace Qt::StringLiterals;

AppContext::AppContext(QObject *parent)
    : QObject(parent)
    , m_config(std::make_unique<ConfigStore>(SettingsSuites::appGroup()))
{
    ConfigStore::install(m_config.get());
}

AppContext::~AppContext()
{
    ConfigStore::install(nullptr);
}

QString AppContext::displayTitle()
{
    return BuildChannel::current() == BuildChannel::Channel::Beta ? u"Zantoc (Beta)"_s : u"Zantoc"_s;
}

bool AppContext::loadMainWindow(QQmlApplicationEngine &engine)
{
    engine.addImportPath(u"qrc:/qt/qml"_s);
    engine.rootContext()->setContextProperty(u"appTitle"_s, displayTitle());
    engine.load(QUrl(u"qrc:/qt/qml/Zantoc/Shell/Main.qml"_s));
    return !engine.rootObjects().isEmpty();
}
