#pragma once

#include "Core/ConfigStore.h"
#include "Core/LanguageManager.h"
#include "Core/NotificationCenter.h"
#include "Installed.h"
#include "Platform/Clock.h"
#include "Speech/TranslateSettings.h"
#include "Stores/ShortcutStore.h"

#include <memory>

/**
 * @brief The app-wide services the composition root installs first, for tests whose code reaches them through
 * shared(): the clock (a SystemClock unless the test passes its own), a NotificationCenter, in-memory settings suites
 * and the ConfigStore, TranslateSettings, ShortcutStore and LanguageManager over them. All uninstalled at the end.
 *
 * Create it after the application object; a test that installs one of these itself does not use this helper.
 */
class AppServices
{
public:
    explicit AppServices(Clock *clock = nullptr);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    InstalledSettings settings;
    NotificationCenter notifications;
    Clock *clock;
    ConfigStore config{&settings.appGroup};
    TranslateSettings translate{&settings.appGroup};
    ShortcutStore shortcuts{&settings.appGroup};
    std::unique_ptr<LanguageManager> language;

private:
    std::unique_ptr<Clock> m_ownClock;
};
