/*
 * Puts a login manager, a screen saver and an unrelated peer on one private bus, each with its own
 * connection, and checks which of their signals make the wake source emit woke(). Names and the
 * manager object are registered first, then the source is built and its session look-up awaited,
 * and only then are signals sent. The count climbs from 1 to 5, and the collected event names show
 * at the end which signals made it up. A second test gives the source unconnected buses.
 */
#include "Platform/SystemWakeSourceDBus.h"
#include "SessionBusFixture.h"
#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Both look-ups of the fake manager answer with this path, and the test later emits the session's
// own signals from it.
const QString kSessionPath = u"/org/freedesktop/login1/session/c1"_s;

// Stands in for logind's manager: answers the session look-up of the wake source.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusObjectPath GetSession(const QString &id)
    {
        // Kept so that the test can tell which id the source asked for.
        requested = id;
        return QDBusObjectPath(kSessionPath);
    }
    // Leaves requested untouched, so a source that looked its session up by process id would fail
    // the later comparison with "c1".
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }

public:
    QString requested;
};
}

class TestSystemWakeSourceDBus : public QObject
{
    Q_OBJECT

    void emitSignal(QDBusConnection &from, const QString &path, const QString &interface, const QString &name,
                    const QVariantList &arguments)
    {
        // A hand-built message lets any connection send any path and interface, so a stranger's
        // signal can match the owner's in everything but its sender.
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        // A true result means the message was queued, not received, so callers wait on the woke
        // count. A failure here returns from this helper only; the calling test runs on.
        QVERIFY(from.send(message));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        QVERIFY(m_bus.start());
        // Has to be set before the source is built, as the test expects the look-up to ask for
        // this id.
        qputenv("XDG_SESSION_ID", "c1");
    }

    void signalsFromTheOwnersOfTheNames()
    {
        // One private bus plays both the system and the session bus.
        QDBusConnection login = QDBusConnection::connectToBus(m_bus.address(), u"login"_s);
        QDBusConnection saver = QDBusConnection::connectToBus(m_bus.address(), u"saver"_s);
        // Owns no well-known name, so its signals differ from the real ones by sender alone.
        QDBusConnection stranger = QDBusConnection::connectToBus(m_bus.address(), u"stranger"_s);
        QVERIFY(login.registerService(u"org.freedesktop.login1"_s));
        QVERIFY(saver.registerService(u"org.freedesktop.ScreenSaver"_s));
        FakeLoginManager manager;
        QVERIFY(login.registerObject(u"/org/freedesktop/login1"_s, &manager, QDBusConnection::ExportAllSlots));

        // Each connection needs a name of its own: connectToBus hands back the existing connection
        // when the name is already taken.
        SystemWakeSourceDBus source(QDBusConnection::connectToBus(m_bus.address(), u"system"_s),
                                    QDBusConnection::connectToBus(m_bus.address(), u"session"_s));
        QVERIFY(source.isAvailable());
        QSignalSpy woke(&source, &ISystemWakeSource::woke);
        // The look-up's answer arrives through the event loop, and the session signals further
        // down are sent from this path.
        QTRY_COMPARE_WITH_TIMEOUT(source.sessionPath(), kSessionPath, 10000);
        QCOMPARE(manager.requested, u"c1"_s);

        const QString managerIface = u"org.freedesktop.login1.Manager"_s;
        emitSignal(login, u"/org/freedesktop/login1"_s, managerIface, u"PrepareForSleep"_s, {true});
        emitSignal(stranger, u"/org/freedesktop/login1"_s, managerIface, u"PrepareForSleep"_s, {false});
        emitSignal(login, u"/org/freedesktop/login1"_s, managerIface, u"PrepareForSleep"_s, {false});
        QVERIFY(woke.wait(10000));
        QCOMPARE(woke.count(), 1); // going to sleep and the stranger's signal count for nothing
        QCOMPARE(woke.first().first().toString(), u"login1.PrepareForSleep"_s);

        emitSignal(login, kSessionPath, u"org.freedesktop.login1.Session"_s, u"Unlock"_s, {});
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 2, 10000);
        const QString props = u"org.freedesktop.DBus.Properties"_s;
        const QString sessionIface = u"org.freedesktop.login1.Session"_s;
        // Of these three changes one counts: Active turning false and a change of IdleHint add
        // nothing, Active turning true takes the count from 2 to 3.
        emitSignal(login, kSessionPath, props, u"PropertiesChanged"_s,
                   {sessionIface, QVariantMap{{u"Active"_s, false}}, QStringList()});
        emitSignal(login, kSessionPath, props, u"PropertiesChanged"_s,
                   {sessionIface, QVariantMap{{u"IdleHint"_s, true}}, QStringList()});
        emitSignal(login, kSessionPath, props, u"PropertiesChanged"_s,
                   {sessionIface, QVariantMap{{u"Active"_s, true}}, QStringList()});
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 3, 10000);

        const QString saverIface = u"org.freedesktop.ScreenSaver"_s;
        // The saver turning on adds nothing. Its turning off counts on either object path: the
        // short one gives event 4, the long one event 5.
        emitSignal(saver, u"/org/freedesktop/ScreenSaver"_s, saverIface, u"ActiveChanged"_s, {true});
        emitSignal(stranger, u"/ScreenSaver"_s, saverIface, u"ActiveChanged"_s, {false});
        emitSignal(saver, u"/ScreenSaver"_s, saverIface, u"ActiveChanged"_s, {false});
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 4, 10000);
        // A sentinel from the owner, sent once the bus has taken the stranger's signal (the round trip): the bus
        // passes them on in that order, so when the sentinel's event is in, the stranger's was handled before it.
        QVERIFY(stranger.interface()->isServiceRegistered(u"org.freedesktop.ScreenSaver"_s).value());
        emitSignal(saver, u"/org/freedesktop/ScreenSaver"_s, saverIface, u"ActiveChanged"_s, {false});
        QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 5, 10000);
        QStringList names;
        for (const QList<QVariant> &args : std::as_const(woke))
            names.append(args.first().toString());
        // Counts alone could be reached by a wrong signal; the names in order rule that out for
        // events of different kinds.
        QCOMPARE(names,
                 (QStringList{u"login1.PrepareForSleep"_s, u"login1.Session.Unlock"_s, u"login1.Session.Active"_s,
                              u"org.freedesktop.ScreenSaver.ActiveChanged"_s,
                              u"org.freedesktop.ScreenSaver.ActiveChanged"_s}));
    }

    void noBusMeansNoEvents()
    {
        // No connection was ever opened under these names, so both objects are disconnected ones.
        SystemWakeSourceDBus source(QDBusConnection(u"absent-system"_s), QDBusConnection(u"absent-session"_s));
        QVERIFY(!source.isAvailable());
        QVERIFY(!source.unavailableReason().isEmpty());
        QVERIFY(source.sessionPath().isEmpty());
    }

private:
    // Declared before the bus, so it is destroyed after it.
    std::unique_ptr<TestEnv> m_env;
    SessionBusFixture m_bus;
};

QTEST_GUILESS_MAIN(TestSystemWakeSourceDBus)
#include "tst_systemwakesourcedbus.moc"
