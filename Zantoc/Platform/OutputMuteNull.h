#pragma once

#include "Platform/IOutputMute.h"

/** @brief No output to mute: every call does nothing. */
class OutputMuteNull : public IOutputMute
{
public:
    [[nodiscard]] std::optional<OutputState> defaultOutput() override { return std::nullopt; }
    [[nodiscard]] Lookup output(const QString &) override { return {}; }
    Write setMuted(const QString &, bool) override { return Write::Unreachable; }
    bool setVolume(const QString &, float) override { return false; }
};
