/*
 * Connects the audio settings in ConfigStore and the device list from AudioEngine to a picker and
 * two switches. The settings are not copied here: getters read the store, and its change signals
 * are passed on, so the setters emit nothing themselves. The device list is cached and arrives by
 * signal: reloadInputDevices() asks for it and applyInputDevices() takes the answer. Without a
 * store the getters report an empty choice and switches that are off, and the setters do nothing.
 */
#include "Pages/Settings/AudioCardModel.h"

#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "Dictation/RecordingCoordinator.h"
#include "Platform/SettingsSuite.h"
#include "Speech/AudioEngine.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

AudioCardModel::AudioCardModel(QObject *parent)
    : QObject(parent)
    , m_config(ConfigStore::shared())
{
    if (m_config) {
        connect(m_config, &ConfigStore::selectedMicrophoneIdChanged, this, &AudioCardModel::selectionChanged);
        connect(m_config, &ConfigStore::enableSoundEffectsChanged, this, &AudioCardModel::switchesChanged);
        connect(m_config, &ConfigStore::muteSystemDuringRecordingChanged, this, &AudioCardModel::switchesChanged);
    }
    NotificationCenter::shared()->observe(u"audioDeviceListChanged"_s, this, [this] { reloadInputDevices(); });
}

QVariantList AudioCardModel::options() const
{
    QVariantList list{QVariantMap{{u"label"_s, tr("System Default")}, {u"uid"_s, QString()}}};
    for (const AudioInputDevice &device : m_inputDevices)
        list.append(QVariantMap{{u"label"_s, device.name}, {u"uid"_s, device.uid}, {u"deviceId"_s, device.id}});
    return list;
}

QString AudioCardModel::selectedMicrophoneId() const
{
    return m_config ? m_config->selectedMicrophoneId() : QString();
}

int AudioCardModel::selectedIndex() const
{
    const QString selected = selectedMicrophoneId();
    if (selected.isEmpty())
        return 0;
    for (qsizetype i = 0; i < m_inputDevices.size(); ++i) {
        // The "System Default" entry occupies index 0 of options(), so the first device is index
        // 1.
        if (m_inputDevices.at(i).uid == selected)
            return int(i) + 1;
    }
    return -1;
}

bool AudioCardModel::isSelectedDeviceOffline() const
{
    // This is also true while a device is stored but no list has arrived yet, since the cached
    // list starts empty.
    return !selectedMicrophoneId().isEmpty() && selectedIndex() < 0;
}

bool AudioCardModel::soundEffects() const
{
    return m_config && m_config->enableSoundEffects();
}

bool AudioCardModel::muteSystemDuringRecording() const
{
    return m_config && m_config->muteSystemDuringRecording();
}

void AudioCardModel::reloadInputDevices()
{
    AudioEngine *engine = AudioEngine::shared();
    // The shared engine may differ from the one seen last time. Connecting only on a change avoids
    // duplicate connections, and disconnecting the former engine keeps its late answers from
    // replacing the current list.
    if (engine != m_engine) {
        if (m_engine)
            disconnect(m_engine, nullptr, this, nullptr);
        m_engine = engine;
        if (engine)
            connect(engine, &AudioEngine::inputDevicesListed, this, &AudioCardModel::applyInputDevices);
    }
    if (engine)
        engine->requestInputDevices();
    else
        applyInputDevices({});
}

void AudioCardModel::applyInputDevices(const QList<AudioInputDevice> &devices)
{
    // An unchanged list sends no signals, so repeated notifications do not make the bindings
    // re-read it.
    if (devices == m_inputDevices)
        return;
    m_inputDevices = devices;
    Q_EMIT devicesChanged();
    // The stored choice is the same, but its index and offline state depend on the list.
    Q_EMIT selectionChanged();
}

void AudioCardModel::selectMicrophone(const QString &uid)
{
    if (!m_config)
        return;
    // The choice is written both to the store and, below, to its settings suite under
    // selectedMicrophoneKey. For the system default the key is removed instead of holding an empty
    // string. Both writes come before the coordinator is told.
    m_config->setSelectedMicrophoneId(uid.isEmpty() ? QString() : uid);
    SettingsSuite *defaults = m_config->defaults();
    if (uid.isEmpty())
        defaults->remove(selectedMicrophoneKey);
    else
        defaults->setValue(selectedMicrophoneKey, uid);
    defaults->sync();
    // The coordinator takes the choice from the setting when the next recording starts; it only notes it now.
    if (RecordingCoordinator *coordinator = RecordingCoordinator::shared())
        coordinator->switchAudioDevice(uid);
}

void AudioCardModel::setSoundEffects(bool value)
{
    if (m_config)
        m_config->setEnableSoundEffects(value);
}

void AudioCardModel::setMuteSystemDuringRecording(bool value)
{
    if (m_config)
        m_config->setMuteSystemDuringRecording(value);
}
