#pragma once

#include "Platform/IOutputMute.h"

#include <QMap>
#include <QStringList>

#include <functional>

/** @brief Outputs held in memory; every write is logged as "mute <sink> <0|1>" or "volume <sink> <value>". */
class FakeOutputMute : public IOutputMute
{
public:
    struct Sink {
        bool muted = false;
        float volume = 1.0f;
    };
    QMap<QString, Sink> sinks;
    QString defaultSink;
    QStringList writes;
    /** No server answers: every call fails, and no write is logged. */
    bool unreachable = false;
    /** Called with the sink's name as it is looked for (on the caller's thread), before the answer is read. */
    std::function<void(const QString &)> onLookup;

    /** An output is plugged in (or the server answers again), as the server's events tell. */
    void appear(const QString &name, Sink sink)
    {
        sinks[name] = sink;
        Q_EMIT outputsAppeared();
    }
    /** An output's mute flag or volume is changed, by the server or the user. */
    void change(const QString &name, Sink sink)
    {
        sinks[name] = sink;
        Q_EMIT outputChanged(name);
    }

    [[nodiscard]] std::optional<OutputState> defaultOutput() override
    {
        if (unreachable || !sinks.contains(defaultSink))
            return std::nullopt;
        const Sink &sink = sinks[defaultSink];
        return OutputState{defaultSink, sink.muted, sink.volume};
    }
    [[nodiscard]] Lookup output(const QString &name) override
    {
        if (onLookup)
            onLookup(name);
        if (unreachable)
            return {};
        if (!sinks.contains(name))
            return {Lookup::Result::Missing, {}};
        return {Lookup::Result::Found, {name, sinks[name].muted, sinks[name].volume}};
    }
    Write setMuted(const QString &sink, bool muted) override
    {
        if (unreachable)
            return Write::Unreachable;
        writes.append(QStringLiteral("mute %1 %2").arg(sink).arg(muted ? 1 : 0));
        if (!sinks.contains(sink))
            return Write::Refused;
        sinks[sink].muted = muted;
        return Write::Done;
    }
    bool setVolume(const QString &sink, float volume) override
    {
        if (unreachable)
            return false;
        writes.append(QStringLiteral("volume %1 %2").arg(sink).arg(volume));
        if (!sinks.contains(sink))
            return false;
        sinks[sink].volume = volume;
        return true;
    }
};
