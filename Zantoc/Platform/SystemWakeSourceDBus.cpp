#include "Platform/SystemWakeSourceDBus.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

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
    if (m_system.isConnected()) {
        m_available |= m_system.connect(login1Service, login1Path, login1Manager, u"PrepareForSleep"_s, this,
                                         SLOT(onPrepareForSleep(bool)));
        // Our own login session: the one this process belongs to.
        QDBusInterface manager(login1Service, login1Path, login1Manager, m_system);
        manager.setTimeout(2000);
        const QDBusReply<QDBusObjectPath> session = manager.call(u"GetSessionByPID"_s, quint32(::getpid()));
        if (session.isValid()) {
            const QString path = session.value().path();
            m_system.connect(login1Service, path, login1Session, u"Unlock"_s, this, SLOT(onSessionUnlock()));
            m_system.connect(login1Service, path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s, this,
                             SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
    if (m_session.isConnected()) {
        m_available |= m_session.connect(QString(), u"/org/freedesktop/ScreenSaver"_s, u"org.freedesktop.ScreenSaver"_s,
                                          u"ActiveChanged"_s, this, SLOT(onScreenSaverActiveChanged(bool)));
    }
}

QString SystemWakeSourceDBus::unavailableReason() const
{
    return m_available ? QString() : u"neither the system bus nor the session bus is reachable"_s;
}

void SystemWakeSourceDBus::onPrepareForSleep(bool start)
{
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
    if (interface == login1Session && changed.value(u"Active"_s).toBool())
        Q_EMIT woke(u"login1.Session.Active"_s);
}

void SystemWakeSourceDBus::onScreenSaverActiveChanged(bool active)
{
    if (!active)
        Q_EMIT woke(u"org.freedesktop.ScreenSaver.ActiveChanged"_s);
}
