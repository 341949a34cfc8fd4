/*
 * Runs a small session manager inside the test's own process, driven by Qt's event loop. start()
 * opens the ICE listeners and watches each with a socket notifier; accept() adds a notifier per
 * connection, and process() feeds incoming data to libICE, which calls the free functions below
 * through the table newClient() fills. Those report back through s_current, which keeps m_clients
 * up to date for endSession(). Nothing is accepted or answered unless the thread's event loop
 * runs.
 */
#include "SessionManagerFixture.h"

#include <QSocketNotifier>
#include <QtGlobal>

extern "C" {
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
// libICE's own switch (the one desktop session managers use) to leave the TCP transport out.
void _IceTransNoListen(const char *protocol);
}

#include <cstdlib>

namespace {

// The fixture now listening, or null. newClient() sets no manager data, so the callbacks find
// their fixture here; it also enforces the limit of one at a time.
SessionManagerFixture *s_current = nullptr;

// A client that goes away mid-message is the client's business: the library's default handlers would end this
// process.
void quietIoError(IceConn)
{
}
void quietError(IceConn, Bool, int, unsigned long, int, int, IcePointer)
{
}
void quietSmsError(SmsConn, Bool, int, unsigned long, int, int, SmPointer)
{
}
Bool anyLocalClient(char *)
{
    return True;
}

// Gives the client a freshly generated ID, even when it asks to resume an earlier one. Both
// strings are heap memory that this function has to free. The client is recorded only once the
// reply has succeeded, so clients() does not count one whose registration failed.
Status registerClient(SmsConn client, SmPointer, char *previousId)
{
    std::free(previousId);
    char *id = SmsGenerateClientID(client);
    const Status replied = id ? SmsRegisterClientReply(client, id) : 0;
    std::free(id);
    if (replied && s_current)
        s_current->clientRegistered(client);
    return replied;
}
void interactRequest(SmsConn, SmPointer, int)
{
}
void interactDone(SmsConn, SmPointer, Bool)
{
}
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool)
{
}
void saveYourselfPhase2Request(SmsConn, SmPointer)
{
}
void saveYourselfDone(SmsConn, SmPointer, Bool)
{
}
// An orderly goodbye from the client. The fixture must forget the pointer before SmsCleanUp()
// frees it, or endSession() and stop() would use a dead connection.
void closeConnection(SmsConn client, SmPointer, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    if (s_current)
        s_current->clientGone(client);
    SmsCleanUp(client);
}
// The callback owns the array and each property in it. Nothing is stored, which is why
// getProperties() answers with an empty list.
void setProperties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}
void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}
void getProperties(SmsConn client, SmPointer)
{
    SmsReturnProperties(client, 0, nullptr);
}

// Called by libSM for each new client. The mask has to name every callback set here, since libSM
// takes over only the entries whose bit is set. The requests a client can make about saving and
// interaction get empty handlers, so such a client receives no answer to them.
Status newClient(SmsConn, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    *callbacks = SmsCallbacks{};
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    return 1;
}

} // namespace

SessionManagerFixture::SessionManagerFixture() = default;

SessionManagerFixture::~SessionManagerFixture()
{
    stop();
}

bool SessionManagerFixture::start()
{
    if (s_current)
        return false;
    // Runs once per process, because the handlers and the SmsInitialize() registration are global
    // to the libraries; later fixtures reuse the result. If it fails the first time, every later
    // start() returns false as well. TCP has to be switched off before IceListenForConnections()
    // opens the transports.
    static const bool initialised = [] {
        IceSetIOErrorHandler(quietIoError);
        IceSetErrorHandler(quietError);
        SmsSetErrorHandler(quietSmsError);
        _IceTransNoListen("tcp");
        char error[256] = {};
        return SmsInitialize("Zantoc tests", "1.0", newClient, nullptr, anyLocalClient, sizeof error, error) != 0;
    }();
    if (!initialised)
        return false;
    char error[256] = {};
    if (!IceListenForConnections(&m_listenerCount, &m_listeners, sizeof error, error) || m_listenerCount == 0) {
        qWarning("session manager: %s", error);
        return false;
    }
    // Set only after listening has worked, so that a failed start leaves the place free for
    // another attempt.
    s_current = this;
    for (int i = 0; i < m_listenerCount; ++i) {
        IceListenObj listener = m_listeners[i];
        IceSetHostBasedAuthProc(listener, anyLocalClient);
        auto notifier =
            std::make_shared<QSocketNotifier>(IceGetListenConnectionNumber(listener), QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, listener] { accept(listener); });
        m_notifiers << notifier;
    }
    // One string with the network IDs of all listeners, which a client tries in turn. It is
    // allocated by libICE and freed here; the environment keeps its own copy.
    char *address = IceComposeNetworkIdList(m_listenerCount, m_listeners);
    qputenv("SESSION_MANAGER", address);
    std::free(address);
    return true;
}

void SessionManagerFixture::stop()
{
    if (s_current != this)
        return;
    // Session objects go first, since each one sits on top of an ICE connection that the next loop
    // closes.
    for (SmsConn client : std::as_const(m_clients))
        SmsCleanUp(client);
    m_clients.clear();
    for (IceConn connection : std::as_const(m_connections)) {
        // Without this, IceCloseConnection() may start a shutdown negotiation with the peer and
        // leave the connection open until an answer comes.
        IceSetShutdownNegotiation(connection, False);
        IceCloseConnection(connection);
    }
    m_connections.clear();
    m_notifiers.clear();
    IceFreeListenObjs(m_listenerCount, m_listeners); // removes the socket
    m_listeners = nullptr;
    m_listenerCount = 0;
    qunsetenv("SESSION_MANAGER");
    s_current = nullptr;
}

bool SessionManagerFixture::endSession()
{
    // SmsDie() only puts the message in the connection's output buffer; the flush sends it now.
    // Clients stay in m_clients until they close their connection, so the result tells whether
    // anybody was told, not whether anybody has left.
    for (SmsConn client : std::as_const(m_clients)) {
        SmsDie(client);
        IceFlush(SmsGetIceConnection(client));
    }
    return !m_clients.isEmpty();
}

void SessionManagerFixture::clientRegistered(SmsConn client)
{
    m_clients << client;
}

void SessionManagerFixture::clientGone(SmsConn client)
{
    m_clients.removeAll(client);
}

void SessionManagerFixture::accept(IceListenObj listener)
{
    IceAcceptStatus status = IceAcceptFailure;
    IceConn connection = IceAcceptConnection(listener, &status);
    // A client that fails here is dropped and the listener goes on; the connection's handshake is
    // completed later, by process().
    if (!connection || status != IceAcceptSuccess)
        return;
    m_connections << connection;
    auto notifier = std::make_shared<QSocketNotifier>(IceConnectionNumber(connection), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this, connection] { process(connection); });
    m_notifiers << notifier;
}

void SessionManagerFixture::process(IceConn connection)
{
    // Compares the pointer without following it, so a late signal for a connection that has
    // already been closed does no harm.
    if (!m_connections.contains(connection))
        return;
    // Messages are dispatched to the callbacks inside this call. Only an I/O error leads to the
    // cleanup below.
    if (IceProcessMessages(connection, nullptr, nullptr) != IceProcessMessagesIOError)
        return;
    // The client went away: its session ends here too.
    for (SmsConn client : QList<SmsConn>(m_clients)) {
        if (SmsGetIceConnection(client) == connection) {
            m_clients.removeAll(client);
            SmsCleanUp(client);
        }
    }
    m_connections.removeAll(connection);
    // Kept (off) until stop(): this runs inside its signal.
    for (const std::shared_ptr<QSocketNotifier> &notifier : std::as_const(m_notifiers)) {
        // Has to come before IceCloseConnection(), while the connection can still be asked for its
        // descriptor. The system reuses descriptor numbers: if 12 was closed and then given to a
        // new client, the list holds two notifiers for 12, and isEnabled() passes over the old
        // one.
        if (notifier->isEnabled() && notifier->socket() == IceConnectionNumber(connection))
            notifier->setEnabled(false);
    }
    IceSetShutdownNegotiation(connection, False);
    IceCloseConnection(connection);
}
