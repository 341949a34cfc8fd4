#pragma once

#include <QString>
#include <QStringList>

/**
 * @brief What the terminal is told at launch about the session the app runs in.
 *
 * Without an X11 display the app cannot run at all; without a sound server or a D-Bus session bus it starts and its
 * screens tell the user later, while the terminal gets one line per missing service now.
 */
namespace LaunchChecks {

/**
 * One line saying why the app cannot run on this session's display, or an empty string when it can. Qt's X11
 * platform (the default) needs DISPLAY and an X server answering there; other platforms (offscreen, in tests) are
 * not checked.
 */
[[nodiscard]] QString displayProblem();

/** One line for each missing session service the app starts without: the sound server, the D-Bus session bus. */
[[nodiscard]] QStringList missingServices();

} // namespace LaunchChecks
