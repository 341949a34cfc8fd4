#pragma once

#include <QObject>
#include <QString>

#include <optional>

/**
 * @brief The mute flag and volume of the sound server's outputs (sinks), addressed by their stable names.
 *
 * The calls block and may be made from any thread; the signals are emitted on the object's own thread.
 */
class IOutputMute : public QObject
{
    Q_OBJECT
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

    /** What a look for one sink by name found. */
    struct Lookup {
        enum class Result {
            Found, ///< state holds the sink's mute flag and volume
            Missing, ///< the server answered and has no sink of that name (unplugged; it may come back)
            Unreachable, ///< no server answered
        };
        Result result = Result::Unreachable;
        OutputState state;
    };

    using QObject::QObject;
    ~IOutputMute() override = default;

    /** The current default output; none when it cannot be read. */
    [[nodiscard]] virtual std::optional<OutputState> defaultOutput() = 0;
    /** Looks for a sink by name. */
    [[nodiscard]] virtual Lookup output(const QString &sink) = 0;
    /** Sets the mute flag of a sink. */
    virtual Write setMuted(const QString &sink, bool muted) = 0;
    /** Scales a sink's channel volumes so the loudest equals volume, keeping the balance; false on failure. */
    virtual bool setVolume(const QString &sink, float volume) = 0;

Q_SIGNALS:
    /** An output was added, or the server answers again after it could not be reached: a sink may be back. */
    void outputsAppeared();
    /**
     * The output of that sink name changed (its mute flag, volume or state; the server tells this also whenever a
     * program starts or stops playing on it). A server may give a returning output its saved mute flag a moment after
     * it appeared (PipeWire's session manager does), which only this tells.
     */
    void outputChanged(const QString &sink);
};
