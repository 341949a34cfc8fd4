/*
 * Keeps one QSoundEffect per loaded name, made by load() and replayed by play(), which ignores
 * names not loaded.
 */
#include "Platform/SoundPlayerQt.h"

#include <QFile>
#include <QSoundEffect>
#include <QUrl>

using namespace Qt::StringLiterals;

SoundPlayerQt::SoundPlayerQt(QObject *parent)
    : SoundPlayerQt(QString::fromLatin1(kDefaultFolder), parent)
{
}

SoundPlayerQt::SoundPlayerQt(const QString &folder, QObject *parent)
    : ISoundPlayer(parent)
    , m_folder(folder)
{
}

bool SoundPlayerQt::load(const QString &name)
{
    if (m_effects.contains(name))
        return true;
    const QString path = m_folder + u'/' + name + u".wav"_s;
    if (!QFile::exists(path))
        return false;
    // Owned by this object through its parent; the hash only refers to it.
    auto *effect = new QSoundEffect(this);
    // A resource path needs its URL form: ":/a.wav" becomes "qrc:/a.wav".
    effect->setSource(path.startsWith(u':') ? QUrl(u"qrc"_s + path) : QUrl::fromLocalFile(path));
    m_effects.insert(name, effect);
    return true;
}

void SoundPlayerQt::play(const QString &name)
{
    if (QSoundEffect *effect = m_effects.value(name))
        effect->play();
}

std::unique_ptr<ISoundPlayer> makeSoundPlayer()
{
    return std::make_unique<SoundPlayerQt>();
}
