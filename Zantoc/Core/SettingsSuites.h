#pragma once

#include "Platform/SettingsSuite.h"

/** @brief The app's two settings domains: the channel's app-group suite and the standard settings of the app. */
namespace SettingsSuites {
/** The app-group suite of the build channel; the standard settings when the suite cannot be opened. */
SettingsSuite *appGroup();
/** The standard settings of the app (markers such as "analytics.hasLaunchedBefore"). */
SettingsSuite *standard();
/** Replaces both domains (tests, composition root). Ownership stays with the caller. */
void install(SettingsSuite *appGroup, SettingsSuite *standard);
}
