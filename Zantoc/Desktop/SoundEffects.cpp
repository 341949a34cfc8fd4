/*
 * Plays the feedback sounds through the platform player and remembers for each one whether it
 * could be loaded. The constructor tries all of them, so a later play() costs a settings check and
 * a lookup before the player is called. The settings check comes first and is made anew on each
 * call.
 */
#include "Desktop/SoundEffects.h"

#include "Core/ConfigStore.h"
#include "Platform/ISoundPlayer.h"
#include "Platform/SharedInstance.h"

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<SoundEffects> s_shared{"SoundEffects::shared()"};
}

SoundEffects::SoundEffects(ISoundPlayer *player, ConfigStore *config, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_config(config)
{
    // Created at launch by the composition root, so the sounds are ready before any recording can start.
    preload();
}

SoundEffects::~SoundEffects()
{
    s_shared.uninstall(this);
}

SoundEffects *SoundEffects::shared()
{
    return s_shared.find();
}

void SoundEffects::install(SoundEffects *effects)
{
    s_shared.install(effects);
}

QString SoundEffects::name(Sound sound)
{
    switch (sound) {
    case Sound::Tink:
        return u"Tink"_s;
    case Sound::Pop:
        return u"Pop"_s;
    case Sound::Basso:
        return u"Basso"_s;
    }
    return {};
}

void SoundEffects::preload()
{
    for (Sound sound : {Sound::Tink, Sound::Pop, Sound::Basso})
        (void)isLoaded(sound);
}

bool SoundEffects::isLoaded(Sound sound)
{
    // The enumerator's value is the index, so the array needs a slot per case. Empty means not
    // tried yet; a stored false is a remembered failure, not tried again.
    std::optional<bool> &loaded = m_loaded[static_cast<size_t>(sound)];
    if (!loaded)
        loaded = m_player->load(name(sound));
    return *loaded;
}

void SoundEffects::play(Sound sound)
{
    if (!m_config->enableSoundEffects())
        return;
    if (isLoaded(sound))
        m_player->play(name(sound));
}
