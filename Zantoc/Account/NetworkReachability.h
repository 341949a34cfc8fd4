#pragma once

#include "Platform/INetworkPathSource.h"

#include <QMutex>
#include <QObject>

#include <memory>

/**
 * @brief Watches the network path and announces the return of the network.
 *
 * Only a change from not connected to connected is announced, by the networkDidBecomeReachable() signal. Until the
 * first update (and always when the system offers no monitor) the network counts as connected.
 */
class NetworkReachability : public QObject
{
    Q_OBJECT
public:
    explicit NetworkReachability(std::unique_ptr<INetworkPathSource> source, QObject *parent = nullptr);
    ~NetworkReachability() override;

    /** The instance installed by the composition root. */
    static NetworkReachability *shared();
    static void install(NetworkReachability *reachability);

    /** Starts monitoring once; later calls do nothing. */
    void start();
    /** Whether the last path update said the path is satisfied; safe from any thread. */
    [[nodiscard]] bool isConnected() const;

    /** Applies one path update (called by the source). */
    void handlePathUpdate(INetworkPathSource::PathStatus status);

Q_SIGNALS:
    void networkDidBecomeReachable();

private:
    std::unique_ptr<INetworkPathSource> m_source;
    mutable QMutex m_lock;
    bool m_isConnected = true;
    bool m_started = false;
};
