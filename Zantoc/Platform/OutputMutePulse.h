#pragma once

#include "Platform/IOutputMute.h"

#include <pulse/context.h>
#include <pulse/operation.h>

#include <memory>
#include <vector>

class PulseConnection;

/**
 * @brief Mute and volume of PulseAudio sinks; follows the server's new and changed sinks through its event
 * subscription (a change names its sink by index, so its name is asked for before it is told).
 */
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
    /** Asks the name of a changed sink and tells outputChanged() with it. Event thread, lock held. */
    void askChangedName(pa_context *context, unsigned index);

    std::shared_ptr<PulseConnection> m_connection;
    // The name asks still running; guarded by the loop lock, cancelled by the destructor.
    std::vector<pa_operation *> m_nameAsks;
};
