#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class ConfigStore;
class ISoundPlayer;

/**
 * @brief The three feedback sounds: "Tink" when a recording starts, "Pop" when it ends or is cancelled, "Basso" when
 * it fails.
 *
 * play() sounds only while the settings' enableSoundEffects is on, read at every call. The constructor loads the
 * three sounds in the order "Tink", "Pop", "Basso"; each is loaded exactly once, and a sound that cannot be loaded is
 * never played and fails nobody. Main thread.
 */
class SoundEffects : public QObject
{
    Q_OBJECT
public:
    enum class Sound { Tink, Pop, Basso };

    /** Both must outlive the object; the player must be able to load at once. */
    SoundEffects(ISoundPlayer *player, ConfigStore *config, QObject *parent = nullptr);
    ~SoundEffects() override;

    /** The instance installed by the composition root; null before. */
    static SoundEffects *shared();
    static void install(SoundEffects *effects);

    [[nodiscard]] static QString name(Sound sound);

    /** Loads "Tink", "Pop" and "Basso", in this order (at launch, before any recording). */
    void preload();
    /** Whether the sound could be loaded. */
    [[nodiscard]] bool isLoaded(Sound sound);
    /** Starts the sound when sound effects are on and it is loaded; returns at once. */
    void play(Sound sound);

    void playTink() { play(Sound::Tink); }
    void playPop() { play(Sound::Pop); }
    void playBasso() { play(Sound::Basso); }

private:
    ISoundPlayer *m_player;
    ConfigStore *m_config;
    std::array<std::optional<bool>, 3> m_loaded;
};
