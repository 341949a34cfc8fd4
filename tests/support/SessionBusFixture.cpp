/*
 * Runs a private dbus-daemon, reads the address it prints and exports it in
 * DBUS_SESSION_BUS_ADDRESS until stop() puts the earlier value back. A non-empty m_address is the
 * mark of a running bus, so stop() does nothing before a successful start() or a second time.
 */
#include "SessionBusFixture.h"

SessionBusFixture::~SessionBusFixture()
{
    stop();
}

bool SessionBusFixture::start()
{
    if (!m_process.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1")}))
        return false;
    const QByteArray address = m_process.readLine(10000).trimmed();
    // An empty answer counts as a failed start; the environment has not been touched at this
    // point.
    if (address.isEmpty()) {
        m_process.stop();
        return false;
    }
    m_address = QString::fromLatin1(address);
    m_previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

void SessionBusFixture::stop()
{
    if (m_address.isEmpty())
        return;
    m_process.stop();
    m_address.clear();
    if (m_previous.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previous);
}
