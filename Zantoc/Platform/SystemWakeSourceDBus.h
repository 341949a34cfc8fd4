#pragma once

#include "Platform/ISystemWakeSource.h"

#include <QDBusConnection>
#include <QVariantMap>

/**
 * @brief Wake and unlock from logind (Manager.PrepareForSleep(false); the own Session's Unlock signal and its Active
 * property turning true) on the system bus, and org.freedesktop.ScreenSaver.ActiveChanged(false) on the session bus.
 * A bus that is not there simply delivers nothing.
 */
class SystemWakeSourceDBus : public ISystemWakeSource
{
    Q_OBJECT
public:
    SystemWakeSourceDBus(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
                         QObject *parent = nullptr);

    [[nodiscard]] bool isAvailable() const override { return m_available; }
    [[nodiscard]] QString unavailableReason() const override;
    /** The object path of our login session once logind told it, else empty. */
    [[nodiscard]] QString sessionPath() const { return m_sessionPath; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionUnlock();
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_available = false;
    QString m_sessionPath;
};
