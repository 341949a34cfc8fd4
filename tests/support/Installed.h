#pragma once

#include "Core/SettingsSuites.h"

#include "FakeSettingsSuite.h"

/**
 * @brief Installs a service as its class's shared() for the helper's lifetime, as the composition root does for the
 * app, and uninstalls it at the end. The service must outlive the helper (declare it first).
 *
 *     FakeClock clock;
 *     Installed<Clock> installedClock(&clock);
 */
template<typename T>
class Installed
{
public:
    explicit Installed(T *instance) { T::install(instance); }
    ~Installed() { T::install(nullptr); }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;
};

/** In-memory settings installed as both SettingsSuites domains (or as each its own) for the helper's lifetime. */
class InstalledSettings
{
public:
    /** shareOne: the app-group suite and the standard settings are one domain, as when the group cannot be opened. */
    explicit InstalledSettings(bool shareOne = false)
    {
        SettingsSuites::install(&appGroup, shareOne ? &appGroup : &standard);
    }
    ~InstalledSettings() { SettingsSuites::install(nullptr, nullptr); }
    InstalledSettings(const InstalledSettings &) = delete;
    InstalledSettings &operator=(const InstalledSettings &) = delete;

    FakeSettingsSuite appGroup;
    FakeSettingsSuite standard;
};
