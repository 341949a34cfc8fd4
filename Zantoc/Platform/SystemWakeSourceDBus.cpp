/*
 * Turns D-Bus signals about resuming, unlocking and the screen saver into the one signal woke(),
 * whose text names the origin. The constructor subscribes to what both buses offer at once; the
 * signals of the login session follow when logind has answered with the session's object path. One
 * return of the user may emit woke() several times, as the sources are not merged.
 */
#include "Platform/SystemWakeSourceDBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QString login1Service = u"org.freedesktop.login1"_s;
const QString login1Path = u"/org/freedesktop/login1"_s;
const QString login1Manager = u"org.freedesktop.login1.Manager"_s;
const QString login1Session = u"org.freedesktop.login1.Session"_s;
}

std::unique_ptr<ISystemWakeSource> makeSystemWakeSource()
{
    return std::make_unique<SystemWakeSourceDBus>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
}

SystemWakeSourceDBus::SystemWakeSourceDBus(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
                                           QObject *parent)
    : ISystemWakeSource(parent)
    , m_system(systemBus)
    , m_session(sessionBus)
{
    // Every match names the service: only the owner of the well-known name can wake us, not any peer on the bus.
    if (m_system.isConnected()) {
        // The slots are found by their text signature, so renaming one or changing its parameters
        // breaks the subscription without a compile error.
        m_available |= m_system.connect(login1Service, login1Path, login1Manager, u"PrepareForSleep"_s, this,
                                        SLOT(onPrepareForSleep(bool)));
        // Our own login session: the one named by XDG_SESSION_ID, else the one this process belongs to. Asked
        // asynchronously so a slow logind never holds up start-up.
        const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
        QDBusMessage lookup = sessionId.isEmpty()
            ? QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, u"GetSessionByPID"_s)
            : QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, u"GetSession"_s);
        // The argument types must match the method called: GetSessionByPID takes an unsigned
        // 32-bit number, GetSession a text.
        lookup.setArguments({sessionId.isEmpty() ? QVariant::fromValue(quint32(::getpid())) : QVariant(sessionId)});
        // Gives up after 5000 ms. The watcher is a child of this object, so no answer arrives
        // after its destruction.
        auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(lookup, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            call->deleteLater();
            // Without a session path only the unlock and activation signals are missing; the other
            // subscriptions stay.
            if (reply.isError())
                return;
            m_sessionPath = reply.value().path();
            m_system.connect(login1Service, m_sessionPath, login1Session, u"Unlock"_s, this, SLOT(onSessionUnlock()));
            m_system.connect(login1Service, m_sessionPath, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s,
                             this, SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        });
    }
    if (m_session.isConnected()) {
        // KDE emits on "/ScreenSaver", others on "/org/freedesktop/ScreenSaver".
        for (const QString &path : {u"/org/freedesktop/ScreenSaver"_s, u"/ScreenSaver"_s}) {
            // Subscribes on both paths, and one success on either bus is enough to count as
            // available.
            m_available |= m_session.connect(u"org.freedesktop.ScreenSaver"_s, path, u"org.freedesktop.ScreenSaver"_s,
                                             u"ActiveChanged"_s, this, SLOT(onScreenSaverActiveChanged(bool)));
        }
    }
}

QString SystemWakeSourceDBus::unavailableReason() const
{
    return m_available ? QString() : u"neither the system bus nor the session bus is reachable"_s;
}

void SystemWakeSourceDBus::onPrepareForSleep(bool start)
{
    // logind sends true before the sleep and false after it; only the second is a wake.
    if (!start)
        Q_EMIT woke(u"login1.PrepareForSleep"_s);
}

void SystemWakeSourceDBus::onSessionUnlock()
{
    Q_EMIT woke(u"login1.Session.Unlock"_s);
}

void SystemWakeSourceDBus::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                      const QStringList &)
{
    // PropertiesChanged also reports other properties and interfaces. A missing Active reads as
    // false, so only a session becoming active passes.
    if (interface == login1Session && changed.value(u"Active"_s).toBool())
        Q_EMIT woke(u"login1.Session.Active"_s);
}

void SystemWakeSourceDBus::onScreenSaverActiveChanged(bool active)
{
    // false means the screen saver has ended.
    if (!active)
        Q_EMIT woke(u"org.freedesktop.ScreenSaver.ActiveChanged"_s);
}
