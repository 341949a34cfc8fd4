#pragma once

#include "Core/RecordingMode.h"

#include <QObject>
#include <QString>

#include <atomic>

class SettingsSuite;

/**
 * @brief The ten user settings that shape a dictation, read once from the app-group suite and observable.
 *
 * Bool settings change through their persisting setters (which always store the key, even when the value is
 * unchanged, but notify only on a real change). The three text settings are plain properties: whoever changes one
 * assigns it and stores the key in defaults() itself. recordingMode is read at creation and never written.
 */
class ConfigStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedMicrophoneId READ selectedMicrophoneId WRITE setSelectedMicrophoneId NOTIFY
                   selectedMicrophoneIdChanged)
    Q_PROPERTY(
        bool enableSoundEffects READ enableSoundEffects WRITE setEnableSoundEffects NOTIFY enableSoundEffectsChanged)
    Q_PROPERTY(bool muteSystemDuringRecording READ muteSystemDuringRecording WRITE setMuteSystemDuringRecording NOTIFY
                   muteSystemDuringRecordingChanged)
    Q_PROPERTY(QString asrLanguage READ asrLanguage WRITE setAsrLanguage NOTIFY asrLanguageChanged)
    Q_PROPERTY(QString recordingModeRaw READ recordingModeRaw NOTIFY recordingModeChanged)
    Q_PROPERTY(
        bool interceptSystemKey READ interceptSystemKey WRITE setInterceptSystemKey NOTIFY interceptSystemKeyChanged)
    Q_PROPERTY(bool copyToClipboard READ copyToClipboard WRITE setCopyToClipboard NOTIFY copyToClipboardChanged)
    Q_PROPERTY(bool enableHeadphoneButtonTrigger READ enableHeadphoneButtonTrigger WRITE setEnableHeadphoneButtonTrigger
                   NOTIFY enableHeadphoneButtonTriggerChanged)
    Q_PROPERTY(bool autoEnterAfterPaste READ autoEnterAfterPaste WRITE setAutoEnterAfterPaste NOTIFY
                   autoEnterAfterPasteChanged)
    Q_PROPERTY(QString uiLanguage READ uiLanguage WRITE setUiLanguage NOTIFY uiLanguageChanged)

public:
    /** Reads the ten keys from the suite (which must outlive the store). */
    explicit ConfigStore(SettingsSuite *defaults, QObject *parent = nullptr);

    /** The instance the composition root (or a test) installed; stops the program when there is none. */
    static ConfigStore *shared();
    static void install(ConfigStore *store);

    [[nodiscard]] SettingsSuite *defaults() const { return m_defaults; }

    /** Null when the system's default input is chosen. */
    [[nodiscard]] QString selectedMicrophoneId() const { return m_selectedMicrophoneId; }
    [[nodiscard]] bool enableSoundEffects() const { return m_enableSoundEffects; }
    [[nodiscard]] bool muteSystemDuringRecording() const { return m_muteSystemDuringRecording; }
    [[nodiscard]] QString asrLanguage() const { return m_asrLanguage; }
    [[nodiscard]] RecordingMode recordingMode() const { return m_recordingMode; }
    [[nodiscard]] QString recordingModeRaw() const { return RecordingModes::rawValue(m_recordingMode); }
    [[nodiscard]] bool interceptSystemKey() const { return m_interceptSystemKey; }
    [[nodiscard]] bool copyToClipboard() const { return m_copyToClipboard; }
    [[nodiscard]] bool enableHeadphoneButtonTrigger() const { return m_enableHeadphoneButtonTrigger.load(); }
    /** Safe from any thread (the keyboard monitor reads it on its own thread). */
    [[nodiscard]] bool headphoneTriggerEnabledAtomic() const
    {
        return m_enableHeadphoneButtonTrigger.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool autoEnterAfterPaste() const { return m_autoEnterAfterPaste; }
    [[nodiscard]] QString uiLanguage() const { return m_uiLanguage; }

    // Plain writes of the text settings: observable value only, nothing stored.
    void setSelectedMicrophoneId(const QString &id);
    void setAsrLanguage(const QString &language);
    void setUiLanguage(const QString &language);

    // Persisting setters: assign (notifying only on a change), then always store the key as a boolean.
    Q_INVOKABLE void setEnableSoundEffects(bool value);
    Q_INVOKABLE void setMuteSystemDuringRecording(bool value);
    Q_INVOKABLE void setInterceptSystemKey(bool value);
    Q_INVOKABLE void setCopyToClipboard(bool value);
    Q_INVOKABLE void setEnableHeadphoneButtonTrigger(bool value);
    Q_INVOKABLE void setAutoEnterAfterPaste(bool value);

Q_SIGNALS:
    void selectedMicrophoneIdChanged();
    void enableSoundEffectsChanged();
    void muteSystemDuringRecordingChanged();
    void asrLanguageChanged();
    void recordingModeChanged();
    void interceptSystemKeyChanged();
    void copyToClipboardChanged();
    void enableHeadphoneButtonTriggerChanged();
    void autoEnterAfterPasteChanged();
    void uiLanguageChanged();

private:
    void load();
    bool readBool(const QString &key, bool fallback) const;
    void storeBool(const QString &key, bool value);

    void assignEnableSoundEffects(bool value);
    void assignMuteSystemDuringRecording(bool value);
    void assignInterceptSystemKey(bool value);
    void assignCopyToClipboard(bool value);
    void assignEnableHeadphoneButtonTrigger(bool value);
    void assignAutoEnterAfterPaste(bool value);

    SettingsSuite *m_defaults;
    QString m_selectedMicrophoneId;
    bool m_enableSoundEffects = false;
    bool m_muteSystemDuringRecording = false;
    QString m_asrLanguage = QStringLiteral("zh-CN");
    RecordingMode m_recordingMode = RecordingMode::PressToggle;
    bool m_interceptSystemKey = true;
    bool m_copyToClipboard = true;
    std::atomic_bool m_enableHeadphoneButtonTrigger = false;
    bool m_autoEnterAfterPaste = false;
    QString m_uiLanguage = QStringLiteral("");
};
