/*
 * Turns D-Bus signals into woke() and unlocked(). The constructor subscribes to the sleep and
 * screen saver signals at once, but the session's signals need an object path, so findSession()
 * asks logind for it without blocking and watchSession() subscribes when the answer comes. The
 * slots then filter on the signal's arguments and emit with the name of the trigger. A bus that is
 * not connected is skipped.
 */
#include "Platform/WakeSourceDBus.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QString kLogin = u"org.freedesktop.login1"_s;
const QString kLoginPath = u"/org/freedesktop/login1"_s;
const QString kManager = u"org.freedesktop.login1.Manager"_s;
const QString kSession = u"org.freedesktop.login1.Session"_s;
const QString kScreenSaver = u"org.freedesktop.ScreenSaver"_s;
}

std::unique_ptr<IWakeSource> makeWakeSource(QObject *parent)
{
    return std::make_unique<WakeSourceDBus>(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent);
}

WakeSourceDBus::WakeSourceDBus(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent)
    : IWakeSource(parent)
    , m_system(systemBus)
    , m_session(sessionBus)
{
    if (m_system.isConnected()) {
        m_system.connect(kLogin, kLoginPath, kManager, u"PrepareForSleep"_s, this, SLOT(onPrepareForSleep(bool)));
        findSession();
    }
    if (m_session.isConnected()) {
        // Screen savers publish the interface at "/org/freedesktop/ScreenSaver" or at "/ScreenSaver".
        for (const QString &path : {u"/org/freedesktop/ScreenSaver"_s, u"/ScreenSaver"_s})
            m_session.connect(kScreenSaver, path, kScreenSaver, u"ActiveChanged"_s, this,
                              SLOT(onScreenSaverActiveChanged(bool)));
    }
}

void WakeSourceDBus::findSession()
{
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    // With XDG_SESSION_ID set to 3, say, logind is asked GetSession("3"); unset or empty, it is
    // asked for the session this process id belongs to.
    QDBusMessage call = sessionId.isEmpty()
        ? QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, u"GetSessionByPID"_s)
        : QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, u"GetSession"_s);
    if (sessionId.isEmpty())
        call << quint32(::getpid());
    else
        call << QString::fromLocal8Bit(sessionId);
    // The watcher is a child of this object, so an answer that comes after the object is gone
    // calls nothing.
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // An error reply leaves the path empty and the session unwatched; the sleep and screen
        // saver signals do not depend on it.
        if (reply.isValid())
            watchSession(reply.value().path());
    });
}

void WakeSourceDBus::watchSession(const QString &path)
{
    if (path.isEmpty() || path == m_sessionPath)
        return;
    m_system.connect(kLogin, path, kSession, u"Unlock"_s, this, SLOT(onSessionUnlock()));
    m_system.connect(kLogin, path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s, this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    m_sessionPath = path;
    Q_EMIT sessionPathChanged();
}

void WakeSourceDBus::onPrepareForSleep(bool start)
{
    // logind sends true before the machine sleeps and false once it has resumed.
    if (!start)
        Q_EMIT woke(u"PrepareForSleep"_s);
}

void WakeSourceDBus::onSessionUnlock()
{
    Q_EMIT unlocked(u"Unlock"_s);
}

void WakeSourceDBus::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    // The signal covers whichever interface of the object changed and lists only the changed
    // properties. A missing Active yields an invalid QVariant, whose toBool() is false, so
    // unrelated changes emit nothing.
    if (interface == kSession && changed.value(u"Active"_s).toBool())
        Q_EMIT unlocked(u"SessionActive"_s);
}

void WakeSourceDBus::onScreenSaverActiveChanged(bool active)
{
    if (!active)
        Q_EMIT unlocked(u"ScreenSaverActiveChanged"_s);
}
