#pragma once

#include "Platform/IOutputMute.h"

#include <memory>

class PulseConnection;

/** @brief Mute and volume of PulseAudio sinks. */
class OutputMutePulse : public IOutputMute
{
public:
    explicit OutputMutePulse(std::shared_ptr<PulseConnection> connection);

    [[nodiscard]] std::optional<OutputState> defaultOutput() override;
    Write setMuted(const QString &sink, bool muted) override;
    bool setVolume(const QString &sink, float volume) override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};
