#include "QmlWarningGuard.h"
#include "Shell/AppContext.h"
#include "TestEnv.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensWithTheProductName()
    {
        TestEnv env;
        QmlWarningGuard guard;
        AppContext context;
        QQmlApplicationEngine engine;
        QVERIFY(context.loadMainWindow(engine));
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        QCOMPARE(window->title(), u"Zantoc"_s);
        QCOMPARE(window->size(), QSize(1200, 800));
        QVERIFY(guard.failOnWarning());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
