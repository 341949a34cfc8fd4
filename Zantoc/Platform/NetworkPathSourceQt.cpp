/*
 * Turns Qt's reachability into path states and emits them as pathUpdated: once from start() and
 * then at each change. The constructor looks for a backend; without one the pointer stays null and
 * start() does nothing.
 */
#include "Platform/NetworkPathSourceQt.h"

using namespace Qt::StringLiterals;

std::unique_ptr<INetworkPathSource> makeNetworkPathSource()
{
    return std::make_unique<NetworkPathSourceQt>();
}

NetworkPathSourceQt::NetworkPathSourceQt(QObject *parent)
    : INetworkPathSource(parent)
{
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        m_information = QNetworkInformation::instance();
}

QString NetworkPathSourceQt::unavailableReason() const
{
    return m_information ? QString() : u"no network information backend with reachability"_s;
}

void NetworkPathSourceQt::start()
{
    // A second start() would connect the lambda again and emit each change twice.
    if (!m_information || m_started)
        return;
    m_started = true;
    connect(m_information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) { Q_EMIT pathUpdated(statusFor(reachability)); });
    // Like a path monitor, report the state at start once.
    Q_EMIT pathUpdated(statusFor(m_information->reachability()));
}

INetworkPathSource::PathStatus NetworkPathSourceQt::statusFor(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
        return PathStatus::Satisfied;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return PathStatus::Unsatisfied;
    // Leaves the switch for the shared return below, which also covers a value outside the listed
    // ones.
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return PathStatus::Unknown;
}
