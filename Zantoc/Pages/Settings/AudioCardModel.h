#pragma once

#include "Speech/AudioInputDevice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

class AudioEngine;
class ConfigStore;

/**
 * @brief The audio card: the microphone chosen from the sound server's live list of sources (with a warning while
 * the chosen one is missing), sound effects and muting of the system output while recording.
 *
 * The list is read on reloadInputDevices() (the page calls it when the row is shown) and again on every
 * "audioDeviceListChanged" notification while the card lives. The sound server is asked off the main thread: the
 * list changes when its answer comes.
 */
class AudioCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** The picker's entries: [{label, uid}], "System Default" (uid "") first, then one per device. */
    Q_PROPERTY(QVariantList options READ options NOTIFY devicesChanged)
    /** The picker's entry for the stored choice; -1 when the stored device is not listed. */
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedMicrophoneId READ selectedMicrophoneId NOTIFY selectionChanged)
    Q_PROPERTY(bool isSelectedDeviceOffline READ isSelectedDeviceOffline NOTIFY selectionChanged)
    Q_PROPERTY(bool soundEffects READ soundEffects WRITE setSoundEffects NOTIFY switchesChanged)
    Q_PROPERTY(bool muteSystemDuringRecording READ muteSystemDuringRecording WRITE setMuteSystemDuringRecording NOTIFY
                   switchesChanged)

public:
    static inline const QString selectedMicrophoneKey = QStringLiteral("zantoc.selectedMicrophoneId");

    explicit AudioCardModel(QObject *parent = nullptr);

    [[nodiscard]] const QList<AudioInputDevice> &inputDevices() const { return m_inputDevices; }
    [[nodiscard]] QVariantList options() const;
    [[nodiscard]] int selectedIndex() const;
    [[nodiscard]] QString selectedMicrophoneId() const;
    [[nodiscard]] bool isSelectedDeviceOffline() const;
    [[nodiscard]] bool soundEffects() const;
    [[nodiscard]] bool muteSystemDuringRecording() const;

    Q_INVOKABLE void reloadInputDevices();
    /** The picker's choice: "" for the system default, else a device's uid. Stores it and tells the shared
     * recording coordinator. */
    Q_INVOKABLE void selectMicrophone(const QString &uid);
    void setSoundEffects(bool value);
    void setMuteSystemDuringRecording(bool value);

Q_SIGNALS:
    void devicesChanged();
    void selectionChanged();
    void switchesChanged();

private:
    void applyInputDevices(const QList<AudioInputDevice> &devices);

    QPointer<ConfigStore> m_config;
    QPointer<AudioEngine> m_engine;
    QList<AudioInputDevice> m_inputDevices;
};
