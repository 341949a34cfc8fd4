#pragma once

#include "Platform/INetworkPathSource.h"

#include <QNetworkInformation>

/**
 * @brief Network path from QNetworkInformation (NetworkManager or glib backend). Online and Site count as
 * connected, Disconnected and Local as not, Unknown changes nothing. Without a backend (containers, CI) it never
 * reports, so the network keeps counting as connected.
 */
class NetworkPathSourceQt : public INetworkPathSource
{
    Q_OBJECT
public:
    explicit NetworkPathSourceQt(QObject *parent = nullptr);

    [[nodiscard]] bool isAvailable() const override { return m_information != nullptr; }
    [[nodiscard]] QString unavailableReason() const override;
    void start() override;

    [[nodiscard]] static PathStatus statusFor(QNetworkInformation::Reachability reachability);

private:
    QNetworkInformation *m_information = nullptr;
    bool m_started = false;
};
