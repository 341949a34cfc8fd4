#pragma once

#include "Account/ApiSession.h"
#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "FakeSettingsSuite.h"
#include "FakeSoundPlayer.h"
#include "FakeSystemLog.h"
#include "FakeTokenProvider.h"
#include "Installed.h"
#include "Platform/AudioBackends.h"
#include "Platform/Clock.h"
#include "Stores/ShortcutStore.h"

#include <QNetworkAccessManager>
#include <QString>

#include <memory>

class AccessibilityPermissionProbeX11;
class AccessibilityTreeAtspi;
class ActiveWindowX11;
class AudioEngine;
class ClipboardX11;
class ContextProbes;
class HotkeySystem;
class InputWriter;
class KeyInjectorX11;
class KeyboardMonitor;
class LLMPostprocess;
class RecordingCoordinator;
class Retranscription;
class SoundEffects;
class SystemAudio;
class TranscribeRecordStore;
class TranslateSettings;
class WebhookService;
class SpeechRouteState;
typedef struct _XDisplay Display;

/**
 * @brief A recording coordinator wired as the app wires it, from real parts only: the speech client and the
 * language-model, re-transcription and webhook calls over loopback to a development server of the test's own, the
 * audio engine and the output mute on the sound server of PULSE_SERVER (a PulseFixture), the X11 clipboard, key
 * injector and context probes, and the X11 keyboard monitor with the hotkey system calling the coordinator. Only the
 * sound player is a recorder (plays lists the sounds played).
 *
 * Needs DISPLAY (an XvfbFixture) and a QGuiApplication. The sign-in is a token file in the test's home folder (set
 * up by TestEnv) that the development server accepts. Keys are pressed with XTest: shortcut() taps Right Control,
 * the built-in dictation shortcut, and translateShortcut() holds it and taps T.
 */
class DictationRig
{
public:
    static constexpr const char *kToken = "rig-access-token";

    /** folder holds the data folder, the record store and the logs. */
    explicit DictationRig(const QString &folder);
    ~DictationRig();
    DictationRig(const DictationRig &) = delete;
    DictationRig &operator=(const DictationRig &) = delete;

    /**
     * Starts the development server (unless apiOrigin names another one, which the rig then talks to), writes the
     * token file and builds the parts; the shortcuts listen once this returns true.
     */
    bool start(QString *error, const QString &apiOrigin = QString());

    /** Posts the webhook of every committed dictation to url. */
    void enableWebhook(const QString &url);

    void key(unsigned keycode, bool press);
    void shortcut();
    void translateShortcut();
    /** Spins the event loop until the coordinator is in state, or the time is up. */
    bool waitForState(const QString &state, int timeoutMs);
    /**
     * Spins the event loop until the recording holds speech followed by quietMs of quiet: all that was played into
     * the microphone has reached the app, however late a busy machine delivers it. False when the time is up.
     */
    bool waitForSpeechCaptured(int quietMs, int timeoutMs);
    [[nodiscard]] SpeechRouteState *speech();
    [[nodiscard]] QString recordingLog() const;

    QString folder;
    QString origin;
    DevServer server;
    // Installed while the rig lives: the coordinator posts its notifications there, a failed recognition writes
    // its diagnostics to the system log.
    NotificationCenter notifications;
    Installed<NotificationCenter> installedNotifications{&notifications};
    FakeSystemLog systemLog;
    SystemClock clock;
    FakeTokenProvider tokens;
    ApiSession api{&clock, nullptr};
    QNetworkAccessManager network;
    FakeSettingsSuite settings;
    FakeSettingsSuite standard;
    ConfigStore config{&settings};
    ShortcutStore shortcuts{&settings};
    FakeSoundPlayer player;
    AudioBackends backends;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<SystemAudio> systemAudio;
    std::unique_ptr<SoundEffects> sounds;
    std::unique_ptr<ClipboardX11> clipboard;
    std::unique_ptr<KeyInjectorX11> injector;
    std::unique_ptr<AccessibilityPermissionProbeX11> trust;
    std::unique_ptr<InputWriter> writer;
    std::unique_ptr<ActiveWindowX11> windows;
    std::unique_ptr<AccessibilityTreeAtspi> tree;
    std::unique_ptr<ContextProbes> probes;
    std::unique_ptr<TranslateSettings> translate;
    std::unique_ptr<LLMPostprocess> postprocess;
    std::unique_ptr<Retranscription> retranscription;
    std::unique_ptr<TranscribeRecordStore> records;
    std::unique_ptr<WebhookService> webhook;
    std::unique_ptr<RecordingCoordinator> coordinator;
    std::unique_ptr<KeyboardMonitor> keyboard;
    std::unique_ptr<HotkeySystem> hotkeys;

private:
    Display *m_xtest = nullptr;
};
