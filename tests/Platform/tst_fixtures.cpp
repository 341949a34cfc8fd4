#include "PulseFixture.h"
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

    // The chosen server (PulseAudio, or PipeWire's PulseAudio server), with the sinks and the 16 kHz mono microphone.
    void privateSoundServer()
    {
        pid_t pid = 0;
        {
            PulseFixture pulse;
            QVERIFY2(pulse.start(), qPrintable(pulse.error()));
            pid = pulse.serverPid();
            QCOMPARE(qgetenv("PULSE_SERVER"), pulse.serverAddress().toLocal8Bit());
            const QByteArray info = pulse.pactl({u"info"_s}).value_or(QByteArray());
            QCOMPARE(info.contains("(on PipeWire "), PulseFixture::server() == PulseFixture::Server::PipeWire);
            QVERIFY2(info.contains("Default Sink: speaker\n"), info.constData());
            QVERIFY2(info.contains("Default Source: testmic\n"), info.constData());
            const QByteArray sources = pulse.pactl({u"list"_s, u"short"_s, u"sources"_s}).value_or(QByteArray());
            const QStringList testmic = QString::fromUtf8(sources).split(u'\n').filter(u"\ttestmic\t"_s);
            QCOMPARE(testmic.size(), 1);
            QVERIFY2(testmic.first().contains(u" 1ch 16000Hz"_s), qPrintable(testmic.first()));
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
