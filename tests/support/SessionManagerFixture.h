#pragma once

#include <QList>
#include <QObject>

#include <memory>

class QSocketNotifier;
struct _IceConn;
struct _IceListenObj;
struct _SmsConn;

/**
 * @brief A session manager for one test, speaking the X Session Management Protocol through libSM and libICE as a
 * desktop's session manager does: it listens on a local socket only (no TCP), takes every client without
 * authentication, and tells its clients when the session ends ("die"), as at a logout.
 *
 * start() puts its address in SESSION_MANAGER, so the programs started afterwards join it; stop() (at the latest the
 * destructor) closes every connection, removes its socket and takes the variable away again. One at a time per
 * process.
 */
class SessionManagerFixture : public QObject
{
    Q_OBJECT
public:
    SessionManagerFixture();
    ~SessionManagerFixture() override;
    SessionManagerFixture(const SessionManagerFixture &) = delete;
    SessionManagerFixture &operator=(const SessionManagerFixture &) = delete;

    bool start();
    void stop();
    /** How many clients have registered and are still connected. */
    [[nodiscard]] int clients() const { return int(m_clients.size()); }
    /** Tells every registered client that the session ends; false when none is connected. */
    bool endSession();

    // libSM's callbacks, which hold this object as their data.
    void clientRegistered(_SmsConn *client);
    void clientGone(_SmsConn *client);

private:
    void accept(_IceListenObj *listener);
    void process(_IceConn *connection);

    int m_listenerCount = 0;
    _IceListenObj **m_listeners = nullptr;
    QList<std::shared_ptr<QSocketNotifier>> m_notifiers;
    QList<_IceConn *> m_connections;
    QList<_SmsConn *> m_clients;
};
