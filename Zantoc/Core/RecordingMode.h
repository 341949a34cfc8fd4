#pragma once

#include <QList>
#include <QString>

#include <optional>

/** How the user records: hold the shortcut, or press it once to start and once to stop. Raw values are stored. */
enum class RecordingMode { PressHold, PressToggle };

namespace RecordingModes {
[[nodiscard]] inline QString rawValue(RecordingMode mode)
{
    return mode == RecordingMode::PressHold ? QStringLiteral("PRESS_HOLD") : QStringLiteral("PRESS_TOGGLE");
}
/** Every mode, in declaration order. */
[[nodiscard]] inline QList<RecordingMode> allCases()
{
    return {RecordingMode::PressHold, RecordingMode::PressToggle};
}
/** Exact, case-sensitive match of a raw value; any other text (other case, blanks, empty) is no mode. */
[[nodiscard]] inline std::optional<RecordingMode> fromRawValue(const QString &raw)
{
    if (raw == QStringLiteral("PRESS_HOLD"))
        return RecordingMode::PressHold;
    if (raw == QStringLiteral("PRESS_TOGGLE"))
        return RecordingMode::PressToggle;
    return std::nullopt;
}
/** The settings store's reading: an unknown raw value falls back to press-toggle. */
[[nodiscard]] inline RecordingMode fromRaw(const QString &raw)
{
    return fromRawValue(raw).value_or(RecordingMode::PressToggle);
}
}
