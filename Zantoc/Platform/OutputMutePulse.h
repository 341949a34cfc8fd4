#pragma once

#include "Platform/IOutputMute.h"

#include <memory>

class PulseConnection;

/** @brief Mute and volume of PulseAudio sinks; follows the server's new sinks through its event subscription. */
class OutputMutePulse : public IOutputMute
{
    Q_OBJECT
public:
    explicit OutputMutePulse(std::shared_ptr<PulseConnection> connection, QObject *parent = nullptr);
    ~OutputMutePulse() override;

    [[nodiscard]] std::optional<OutputState> defaultOutput() override;
    [[nodiscard]] Lookup output(const QString &sink) override;
    Write setMuted(const QString &sink, bool muted) override;
    bool setVolume(const QString &sink, float volume) override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};
