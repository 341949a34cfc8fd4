/*
 * Turns path updates from a source into a connected flag and a signal for the network's return.
 * start() hooks up the source once, handlePathUpdate() keeps the flag, and a mutex guards the
 * state that isConnected() reads.
 */
#include "Account/NetworkReachability.h"

#include "Platform/SharedInstance.h"

namespace {
constinit SharedInstance<NetworkReachability> s_shared{"NetworkReachability::shared()"};
}

NetworkReachability::NetworkReachability(std::unique_ptr<INetworkPathSource> source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
{
}

NetworkReachability::~NetworkReachability()
{
    s_shared.uninstall(this);
}

NetworkReachability *NetworkReachability::shared()
{
    return s_shared.find();
}

void NetworkReachability::install(NetworkReachability *reachability)
{
    s_shared.install(reachability);
}

void NetworkReachability::start()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_started)
            return;
        m_started = true;
    }
    // Without a source no update arrives from here, and m_isConnected keeps its initial true.
    if (!m_source)
        return;
    // Connected before the source starts so that its first update is not missed. The lock is
    // already released, because handlePathUpdate() takes the same non-recursive mutex.
    connect(m_source.get(), &INetworkPathSource::pathUpdated, this, &NetworkReachability::handlePathUpdate);
    m_source->start();
}

bool NetworkReachability::isConnected() const
{
    QMutexLocker lock(&m_lock);
    return m_isConnected;
}

void NetworkReachability::handlePathUpdate(INetworkPathSource::PathStatus status)
{
    if (status == INetworkPathSource::PathStatus::Unknown)
        return;
    const bool satisfied = status == INetworkPathSource::PathStatus::Satisfied;
    bool previous = false;
    {
        QMutexLocker lock(&m_lock);
        previous = m_isConnected;
        m_isConnected = satisfied;
    }
    // Emitted outside the lock so that a slot may call isConnected() without a deadlock. A first
    // Satisfied update is silent, since the flag starts as true.
    if (satisfied && !previous)
        Q_EMIT networkDidBecomeReachable();
}
