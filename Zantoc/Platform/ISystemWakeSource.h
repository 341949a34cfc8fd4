#pragma once

#include <QObject>
#include <QString>

#include <memory>

/**
 * @brief Moments after which time-based state may be stale: the machine woke from sleep, the login session became
 * active again, or the screen was unlocked.
 *
 * Several of these usually arrive together for one wake; listeners debounce. The name tells which event it was (for
 * logs): "login1.PrepareForSleep", "login1.Session.Active", "login1.Session.Unlock",
 * "org.freedesktop.ScreenSaver.ActiveChanged".
 */
class ISystemWakeSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ISystemWakeSource() override = default;

    /** Whether any event can arrive (false without a system or session bus). */
    [[nodiscard]] virtual bool isAvailable() const = 0;
    [[nodiscard]] virtual QString unavailableReason() const = 0;

Q_SIGNALS:
    void woke(const QString &name);
};

/** logind and the screensaver over D-Bus, on the process's system and session buses. */
std::unique_ptr<ISystemWakeSource> makeSystemWakeSource();
