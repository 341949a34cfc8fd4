/*
 * Starts an X server, a session bus and a sound server through their fixtures, checks that each
 * answers a client, then that its process is gone once the fixture leaves its scope. Two further
 * tests start no server: one reads the session manager configuration that PulseFixture writes,
 * partly through a small SPA-JSON converter, and one provokes a QML warning to see the guard catch
 * it. The tools xdpyinfo and dbus-send must be on the path.
 */
#include "PulseFixture.h"
#include "QmlWarningGuard.h"
#include "SessionBusFixture.h"
#include "XvfbFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {
/**
 * A file of PipeWire's configuration language (SPA-JSON: bare words, "=" or ":" after a key, no commas needed, "#"
 * comments, the outermost braces left out) as JSON, every bare value a string; a null document when it is not one.
 */
QJsonDocument fromSpaJson(const QByteArray &text)
{
    // Copies the text token by token and adds what JSON demands: outer braces, quotes and commas.
    // afterValue is true once a word or a closing bracket was written, so the next token needs a
    // comma first; a separator or an opening bracket clears it. For example, a = b c = d becomes
    // {"a":"b","c":"d"}: the comma goes in at c, as b left afterValue true.
    QByteArray json = "{";
    bool afterValue = false;
    for (qsizetype i = 0; i < text.size();) {
        const char c = text.at(i);
        if (c == '#') {
            while (i < text.size() && text.at(i) != '\n')
                ++i;
        } else if (QChar::isSpace(uchar(c)) || c == ',') {
            ++i;
        } else if (c == '=' || c == ':') {
            json += ':';
            afterValue = false;
            ++i;
        } else if (c == '}' || c == ']') {
            json += c;
            afterValue = true;
            ++i;
        } else {
            if (afterValue)
                json += ',';
            qsizetype end = i + 1;
            if (c == '"') {
                const qsizetype close = text.indexOf('"', end);
                // An unclosed quote takes the rest of the text; the result then fails to parse and
                // the document is null.
                end = close < 0 ? text.size() : close + 1;
            } else if (c != '{' && c != '[') {
                // Dots and hyphens don't end a bare word, so monitor.alsa-midi stays one key.
                while (end < text.size() && !QChar::isSpace(uchar(text.at(end)))
                       && !QByteArray("{}[]=:,#\"").contains(text.at(end)))
                    ++end;
            }
            const QByteArray token = text.mid(i, end - i);
            json += c == '"' || c == '{' || c == '[' ? token : '"' + token + '"';
            afterValue = c != '{' && c != '[';
            i = end;
        }
    }
    return QJsonDocument::fromJson(json + '}');
}

// A file that can't be opened reads as empty, so the caller's check of the content fails instead.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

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
        // Signal 0 delivers nothing and only asks whether the pid exists. An exited child that
        // nobody has waited for still counts as existing, so the fixture has to reap the server as
        // well as stop it.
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
            // No bus address is passed: dbus-send finds the bus through the environment it
            // inherits from this process.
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
            // Compares two truths: PipeWire's server must carry this mark and any other must lack
            // it.
            QCOMPARE(info.contains("(on PipeWire "), PulseFixture::server() == PulseFixture::Server::PipeWire);
            QVERIFY2(info.contains("Default Sink: speaker\n"), info.constData());
            QVERIFY2(info.contains("Default Source: testmic\n"), info.constData());
            const QByteArray sources = pulse.pactl({u"list"_s, u"short"_s, u"sources"_s}).value_or(QByteArray());
            // The tabs on both sides match the whole name column, so a longer name that contains
            // testmic isn't counted.
            const QStringList testmic = QString::fromUtf8(sources).split(u'\n').filter(u"\ttestmic\t"_s);
            QCOMPARE(testmic.size(), 1);
            QVERIFY2(testmic.first().contains(u" 1ch 16000Hz"_s), qPrintable(testmic.first()));
        }
        QVERIFY(::kill(pid, 0) != 0);
    }

    // The PipeWire server's session manager reaches no device, in both of WirePlumber's configuration forms: 0.4 reads
    // Lua scripts (it runs in the fixture where Debian 12's PipeWire does), 0.5 reads its main profile from
    // SPA-JSON files, where each monitor is a feature that can be disabled.
    void sessionManagerReachesNoDevice_data()
    {
        QTest::addColumn<QString>("script"); // of WirePlumber 0.4, in its configuration folder
        QTest::addColumn<QByteArray>("line"); // that turns the monitor off there
        // One line in 0.4 can answer to two features in 0.5, such as monitor.alsa and
        // monitor.alsa-midi, hence a list.
        QTest::addColumn<QStringList>("features"); // of WirePlumber 0.5 that do it
        const QString main = u"main.lua.d/80-tests.lua"_s;
        QTest::newRow("sound cards and their MIDI ports") << main << QByteArray("alsa_monitor.enabled = false")
                                                          << QStringList{u"monitor.alsa"_s, u"monitor.alsa-midi"_s};
        QTest::newRow("Bluetooth") << u"bluetooth.lua.d/80-tests.lua"_s << QByteArray("bluez_monitor.enabled = false")
                                   << QStringList{u"monitor.bluez"_s, u"monitor.bluez-midi"_s};
        QTest::newRow("cameras (V4L2)") << main << QByteArray("v4l2_monitor.enabled = false")
                                        << QStringList{u"monitor.v4l2"_s};
        QTest::newRow("cameras (libcamera)")
            << main << QByteArray("libcamera_monitor.enabled = false") << QStringList{u"monitor.libcamera"_s};
        QTest::newRow("the portal's access control")
            << main << QByteArray("default_access.enabled = false")
            << QStringList{u"script.client.access-portal"_s, u"support.portal-permissionstore"_s};
    }
    void sessionManagerReachesNoDevice()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, features);
        QTemporaryDir configHome;
        QVERIFY(configHome.isValid());
        QVERIFY(PulseFixture::writeSessionManagerConfiguration(configHome.path()));
        const QString folder = configHome.path() + u"/wireplumber/"_s;
        // The line must match whole, so one that is commented out or indented doesn't count.
        QVERIFY2(fileText(folder + script).split('\n').contains(line), qPrintable(script));
        const QJsonDocument profile = fromSpaJson(fileText(folder + u"wireplumber.conf.d/80-tests.conf"_s));
        QVERIFY(profile.isObject());
        // The key wireplumber.profiles has a dot in it and is not a path. A missing level gives an
        // empty object, which shows up as a failed feature below.
        const QJsonObject main =
            profile.object().value(u"wireplumber.profiles"_s).toObject().value(u"main"_s).toObject();
        // fromSpaJson turns the bare word disabled into a string, so it can be compared as one; an
        // absent feature is undefined and fails.
        for (const QString &feature : features)
            QVERIFY2(main.value(feature) == u"disabled"_s, qPrintable(feature));
    }

    void qmlWarningGuardSeesWarnings()
    {
        QmlWarningGuard guard;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The text compiles; undefinedName fails only when the binding is evaluated, during
        // create(). The guard has to exist by then.
        component.setData("import QtQml\nQtObject { property int x: undefinedName + 1 }", QUrl(u"file:///Bad.qml"_s));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY(!guard.warnings().isEmpty());
        guard.clear();
    }
};

QTEST_GUILESS_MAIN(TestFixtures)
#include "tst_fixtures.moc"
