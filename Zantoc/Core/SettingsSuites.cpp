#include "Core/SettingsSuites.h"

#include "Core/BuildChannel.h"
#include "Platform/SettingsSuiteJson.h"

namespace SettingsSuites {
namespace {
SettingsSuite *s_appGroup = nullptr;
SettingsSuite *s_standard = nullptr;
}

SettingsSuite *standard()
{
    if (!s_standard)
        s_standard = new SettingsSuiteJson(BuildChannel::appId());
    return s_standard;
}

SettingsSuite *appGroup()
{
    if (!s_appGroup) {
        auto *suite = new SettingsSuiteJson(BuildChannel::appGroupSuiteName());
        if (suite->isValid()) {
            s_appGroup = suite;
        } else {
            delete suite;
            s_appGroup = standard();
        }
    }
    return s_appGroup;
}

void install(SettingsSuite *appGroupSuite, SettingsSuite *standardSuite)
{
    s_appGroup = appGroupSuite;
    s_standard = standardSuite;
}
} // namespace SettingsSuites
