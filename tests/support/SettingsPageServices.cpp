/*
 * Builds the settings page's services over one settings suite and clock, then installs them for
 * the code that looks them up. Members are built in declaration order, which hotkeys and webhook
 * rely on: they receive pointers to shortcuts, config and network.
 */
#include "SettingsPageServices.h"

#include "Core/SettingsSuites.h"

SettingsPageServices::SettingsPageServices(Clock *clock)
    : config(SettingsSuites::appGroup())
    , translate(SettingsSuites::appGroup(), QLocale(QLocale::English))
    , shortcuts(SettingsSuites::appGroup())
    , hotkeys(&shortcuts, nullptr, nullptr, &config, nullptr, clock)
    , webhook(SettingsSuites::appGroup(), &network, clock)
{
    ConfigStore::install(&config);
    TranslateSettings::install(&translate);
    ShortcutStore::install(&shortcuts);
    HotkeySystem::install(&hotkeys);
    LanguageManager::install(&language);
    WebhookService::install(&webhook);
}

SettingsPageServices::~SettingsPageServices()
{
    // Uninstalled in reverse order, before the members are destroyed, so no installed pointer
    // outlives its service.
    WebhookService::install(nullptr);
    LanguageManager::install(nullptr);
    HotkeySystem::install(nullptr);
    ShortcutStore::install(nullptr);
    TranslateSettings::install(nullptr);
    ConfigStore::install(nullptr);
}
