#pragma once

#include <QString>

#include <optional>

/** @brief The mute flag and volume of the sound server's outputs (sinks), addressed by their stable names. */
class IOutputMute
{
public:
    struct OutputState {
        QString sink;
        bool muted = false;
        /** Loudest channel's volume, 1.0 being the output's nominal full volume. */
        float volume = 1.0f;
    };

    /** How a write of the mute flag ended. */
    enum class Write {
        Done,
        Refused, ///< the server answered no: the sink is gone, or may not be changed
        Unreachable, ///< no server answered: none runs (a logout stops it with the apps), or it hangs
    };

    virtual ~IOutputMute() = default;

    /** The current default output; none when it cannot be read. */
    [[nodiscard]] virtual std::optional<OutputState> defaultOutput() = 0;
    /** Sets the mute flag of a sink. */
    virtual Write setMuted(const QString &sink, bool muted) = 0;
    /** Scales a sink's channel volumes so the loudest equals volume, keeping the balance; false on failure. */
    virtual bool setVolume(const QString &sink, float volume) = 0;
};
