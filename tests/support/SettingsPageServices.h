#pragma once

#include "Core/ConfigStore.h"
#include "Core/LanguageManager.h"
#include "Desktop/HotkeySystem.h"
#include "Speech/TranslateSettings.h"
#include "Speech/WebhookService.h"
#include "Stores/ShortcutStore.h"

#include <QNetworkAccessManager>

class Clock;

/**
 * @brief The services the settings page's cards reach through shared(), over the settings suites the test installed
 * (SettingsSuites::appGroup()) and on the given clock: ConfigStore, TranslateSettings (English), ShortcutStore,
 * HotkeySystem (no keyboard monitor, no coordinator), LanguageManager and WebhookService. Each is installed while the
 * helper lives; install the suites and the clock first.
 *
 *     SystemClock clock;
 *     Installed<Clock> installedClock(&clock);
 *     InstalledSettings suites;
 *     SettingsPageServices services(&clock);
 */
class SettingsPageServices
{
public:
    explicit SettingsPageServices(Clock *clock);
    ~SettingsPageServices();
    SettingsPageServices(const SettingsPageServices &) = delete;
    SettingsPageServices &operator=(const SettingsPageServices &) = delete;

    ConfigStore config;
    TranslateSettings translate;
    ShortcutStore shortcuts;
    HotkeySystem hotkeys;
    LanguageManager language; // reads the stored language from the installed suite
    QNetworkAccessManager network;
    WebhookService webhook;
};
