#pragma once

#include "ProcessGuard.h"

#include <QString>

/**
 * @brief A private D-Bus session bus. start() sets DBUS_SESSION_BUS_ADDRESS for this process; start it before the
 * first use of QDBusConnection::sessionBus(), which Qt caches.
 */
class SessionBusFixture
{
public:
    ~SessionBusFixture();
    bool start();
    void stop();
    [[nodiscard]] QString address() const { return m_address; }
    [[nodiscard]] pid_t pid() const { return m_process.pid(); }

private:
    ProcessGuard m_process;
    QString m_address;
    QByteArray m_previous;
};
