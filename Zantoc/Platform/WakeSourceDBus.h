#pragma once

#include "Platform/IWakeSource.h"

#include <QDBusConnection>
#include <QVariantMap>

/**
 * @brief Wake and unlock events from logind (PrepareForSleep(false) on the manager; Unlock and Active=true on the
 * session of this process) and from the session's screen saver (ActiveChanged(false)).
 *
 * Signals are accepted only from the owners of the well-known names "org.freedesktop.login1" and
 * "org.freedesktop.ScreenSaver"; the bus vouches for those.
 */
class WakeSourceDBus : public IWakeSource
{
    Q_OBJECT
public:
    WakeSourceDBus(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent = nullptr);

    /** The logind session object this source listens to, once found (tests, diagnostics). */
    [[nodiscard]] QString sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void sessionPathChanged();

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionUnlock();
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    void findSession();
    void watchSession(const QString &path);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionPath;
};
