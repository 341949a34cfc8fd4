#include "QmlWarningGuard.h"
#include "SessionBusFixture.h"
#include "XvfbFixture.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

// The shared test fixtures start real servers and stop them by pid.
class TestFixtures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void xvfbServesADisplayAndStops()
    {
        pid_t pid = 0;
        {
            XvfbFixture xvfb;
            QVERIFY(xvfb.start());
            pid = xvfb.pid();
            QVERIFY(xvfb.display().startsWith(u':'));
            QCOMPARE(qgetenv("DISPLAY"), xvfb.display().toLatin1());
            QCOMPARE(QProcess::execute(u"xdpyinfo"_s, {u"-display"_s, xvfb.display()}), 0);
        }
        QVERIFY(::kill(pid, 0) != 0);
    }

    void privateSessionBus()
    {
        pid_t pid = 0;
        {
            SessionBusFixture bus;
            QVERIFY(bus.start());
            pid = bus.pid();
            QProcess send;
            send.start(u"dbus-send"_s,
                       {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                        u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.GetId"_s});
            QVERIFY(send.waitForFinished(10000));
            QCOMPARE(send.exitCode(), 0);
        }
        QVERIFY(::kill(pid, 0) != 0);
    }

    void qmlWarningGuardSeesWarnings()
    {
        QmlWarningGuard guard;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nQtObject { property int x: undefinedName + 1 }", QUrl(u"file:///Bad.qml"_s));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY(!guard.warnings().isEmpty());
        guard.clear();
    }
};

QTEST_GUILESS_MAIN(TestFixtures)
#include "tst_fixtures.moc"
