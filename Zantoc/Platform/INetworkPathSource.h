#pragma once

#include <QObject>

#include <memory>

/**
 * @brief Where the network path's state comes from (the system's network monitor, or a fake in tests).
 *
 * After start() the source reports the current state once and then every change through pathUpdated().
 */
class INetworkPathSource : public QObject
{
    Q_OBJECT
public:
    enum class PathStatus {
        Satisfied, ///< connected (online, or only a site/captive network)
        Unsatisfied, ///< disconnected, or local network only
        Unknown, ///< the backend cannot tell: leaves the last state as it is
    };
    Q_ENUM(PathStatus)

    using QObject::QObject;
    ~INetworkPathSource() override = default;

    /** Whether a real monitor backs this source; without one the network always counts as connected. */
    [[nodiscard]] virtual bool isAvailable() const = 0;
    /** Why the source is not available (for logs), or an empty text. */
    [[nodiscard]] virtual QString unavailableReason() const = 0;
    virtual void start() = 0;

Q_SIGNALS:
    void pathUpdated(INetworkPathSource::PathStatus status);
};

/** The system's monitor (QNetworkInformation) when a reachability backend loads, else a source that stays silent. */
std::unique_ptr<INetworkPathSource> makeNetworkPathSource();
