#pragma once

#include "Platform/SettingsSuite.h"

#include <memory>

/** @brief The app's two settings domains: the channel's app-group suite and the standard settings of the app. */
namespace SettingsSuites {
/** The app-group suite installed by the composition root (or a test); stops the program when there is none. */
SettingsSuite *appGroup();
/** The standard settings of the app (markers such as "analytics.hasLaunchedBefore"); the same rule as appGroup(). */
SettingsSuite *standard();
/** Replaces both domains (tests, composition root); nullptr, nullptr uninstalls. Ownership stays with the caller. */
void install(SettingsSuite *appGroup, SettingsSuite *standard);

/** The app's own domains; appGroup is null when the channel's suite cannot be opened and standard stands in. */
struct Suites {
    std::unique_ptr<SettingsSuite> standard;
    std::unique_ptr<SettingsSuite> appGroup;
    [[nodiscard]] SettingsSuite *appGroupOrStandard() const { return appGroup ? appGroup.get() : standard.get(); }
};
/** Opens the build channel's suites: the app-group suite, or the standard settings when it cannot be opened. */
Suites make();
}
