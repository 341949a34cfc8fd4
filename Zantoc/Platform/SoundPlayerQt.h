#pragma once

#include "Platform/ISoundPlayer.h"

#include <QHash>

class QSoundEffect;

/** @brief Plays the WAV files shipped as resources under "<folder>/<name>.wav" with QSoundEffect. */
class SoundPlayerQt : public ISoundPlayer
{
    Q_OBJECT
public:
    /** Where the app's own sounds are shipped. */
    static constexpr auto kDefaultFolder = ":/qt/qml/Zantoc/Resources/sounds";

    explicit SoundPlayerQt(QObject *parent = nullptr);
    SoundPlayerQt(const QString &folder, QObject *parent);

    bool load(const QString &name) override;
    void play(const QString &name) override;

private:
    QString m_folder;
    QHash<QString, QSoundEffect *> m_effects;
};
