#include "Shell/AppContext.h"
#include "Shell/AppDelegate.h"
#include "Shell/SingleInstance.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

int main(int argc, char *argv[])
{
    // A second start hands its URL (the browser's sign-in callback) or "reopen" to the running app and exits.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString message = SingleInstance::messageForArguments(arguments);
    if (SingleInstance::forward(SingleInstance::defaultServerPath(), message))
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zantoc"));
    QApplication::setDesktopFileName(QStringLiteral("zantoc"));

    SingleInstance instance;
    if (!instance.listen() && SingleInstance::forward(instance.serverPath(), message))
        return 0;

    AppContext context;
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    if (!context.loadMainWindow(engine))
        return 1;
    QObject::connect(&engine, &QQmlApplicationEngine::quit, &app, &QCoreApplication::quit);
    AppDelegate *delegate = context.delegate();
    QObject::connect(&instance, &SingleInstance::urlReceived, delegate, &AppDelegate::handleGetURL);
    QObject::connect(&instance, &SingleInstance::reopenRequested, delegate, &AppDelegate::handleReopen);
    if (arguments.size() > 1)
        QMetaObject::invokeMethod(delegate, [delegate, message] { delegate->handleGetURL(message); },
                                  Qt::QueuedConnection);
    return app.exec();
}
