#pragma once

#include <QString>

/**
 * @brief Launch at Login: the flag "launchAtLogin" in the standard settings and the autostart entry that makes the
 * desktop session start the app. The entry follows the flag; the flag is never on while the entry could not be
 * written, so a switch showing the flag tells the truth.
 */
namespace LaunchAtLogin {

inline const QString settingsKey = QStringLiteral("launchAtLogin");

/** The stored flag: on only when it is the boolean true. */
[[nodiscard]] bool isOn();

/**
 * Writes (on) or removes (off) the entry, then stores the flag. When the entry cannot be written or removed the flag
 * keeps its value and the problem is returned (a text for the user); empty on success.
 */
QString setOn(bool on);

/**
 * At launch: writes the entry when the flag is on and the entry is missing or differs from the one for this binary
 * (an older binary, a moved install), removes it when the flag is off. The problem, if any, for the log; the flag
 * itself is left as it is.
 */
QString reconcile();

/** The entry this build writes: its product name and this process's binary. */
[[nodiscard]] QString entryText();

}
