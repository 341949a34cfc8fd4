#pragma once

#include <QString>

/** How the user records: hold the shortcut, or press it once to start and once to stop. Raw values are stored. */
enum class RecordingMode { PressHold, PressToggle };

namespace RecordingModes {
[[nodiscard]] inline QString rawValue(RecordingMode mode)
{
    return mode == RecordingMode::PressHold ? QStringLiteral("PRESS_HOLD") : QStringLiteral("PRESS_TOGGLE");
}
/** Exact match of the raw value; anything else (other case, empty, unknown) is press-toggle. */
[[nodiscard]] inline RecordingMode fromRaw(const QString &raw)
{
    return raw == QStringLiteral("PRESS_HOLD") ? RecordingMode::PressHold : RecordingMode::PressToggle;
}
}
