/*
 * Keeps two process-wide settings suites behind install-then-get slots and builds the JSON-backed
 * pair that can fill them; the pair owns its suites, the slots do not.
 */
#include "Core/SettingsSuites.h"

#include "Core/BuildChannel.h"
#include "Platform/SettingsSuiteJson.h"
#include "Platform/SharedInstance.h"

namespace SettingsSuites {
namespace {
constinit SharedInstance<SettingsSuite> s_appGroup{"SettingsSuites::appGroup()"};
constinit SharedInstance<SettingsSuite> s_standard{"SettingsSuites::standard()"};
}

SettingsSuite *standard()
{
    return s_standard.get();
}

SettingsSuite *appGroup()
{
    return s_appGroup.get();
}

void install(SettingsSuite *appGroupSuite, SettingsSuite *standardSuite)
{
    s_appGroup.install(appGroupSuite);
    s_standard.install(standardSuite);
}

Suites make()
{
    Suites suites;
    suites.standard = std::make_unique<SettingsSuiteJson>(BuildChannel::appId());
    auto group = std::make_unique<SettingsSuiteJson>(BuildChannel::appGroupSuiteName());
    // A group suite that fails isValid() is destroyed on return, leaving appGroup null.
    if (group->isValid())
        suites.appGroup = std::move(group);
    return suites;
}
} // namespace SettingsSuites
