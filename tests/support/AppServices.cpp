/*
 * Installs the shared services with the clock first and the LanguageManager last, and uninstalls
 * them in reverse.
 */
#include "AppServices.h"

AppServices::AppServices(Clock *givenClock)
    : clock(givenClock)
{
    // A clock passed in stays the test's; one made here is owned.
    if (!clock) {
        m_ownClock = makeClock();
        clock = m_ownClock.get();
    }
    Clock::install(clock);
    NotificationCenter::install(&notifications);
    ConfigStore::install(&config);
    TranslateSettings::install(&translate);
    ShortcutStore::install(&shortcuts);
    language = std::make_unique<LanguageManager>(); // reads the installed app-group suite
    LanguageManager::install(language.get());
}

AppServices::~AppServices()
{
    // Uninstalled before it is destroyed, so shared() does not point at a dead object.
    LanguageManager::install(nullptr);
    language.reset();
    ShortcutStore::install(nullptr);
    TranslateSettings::install(nullptr);
    ConfigStore::install(nullptr);
    NotificationCenter::install(nullptr);
    Clock::install(nullptr);
}
