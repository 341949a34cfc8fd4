#pragma once

#include "Core/SettingsSuites.h"
#include "Platform/AudioBackends.h"

#include <QObject>

#include <memory>

class IAccessibilityPermissionProbe;
class ApiSession;
class AppDelegate;
class AttentionManager;
class AttentionWindow;
class BubblePanelManager;
class AudioEngine;
class ColorSchemeSource;
class AuthManager;
class ConfigStore;
class Clock;
class ContextProbes;
class HotwordsStore;
class IAccessibilityTree;
class IActiveWindowSource;
class FileReveal;
class IClipboardAccess;
class IKeyInjector;
class ISoundPlayer;
class ISystemWakeSource;
class IdentityManager;
class HotkeySystem;
class InputWriter;
class KeyboardMonitor;
class LLMPostprocess;
class LanguageManager;
class NetworkReachability;
class NotificationCenter;
class PermissionsManager;
class RecordingCoordinator;
class QNetworkAccessManager;
class QQmlApplicationEngine;
class QQmlEngine;
class Retranscription;
class ShortcutStore;
class SoundEffects;
class SystemAudio;
class SystemLog;
class TranscribeRecordStore;
class Theme;
class TranslateSettings;
class UpdateChecker;
class UpdatePromptPresenter;
class UpdateUserDriverDelegate;
class TrayController;
class UrlOpener;
class WebhookService;

/**
 * @brief The composition root: creates each service once, hands it its dependencies and installs it as shared().
 *
 * Services are created in dependency order and torn down in reverse; each is uninstalled before it goes so nothing
 * reaches a destroyed instance through shared().
 */
class AppContext : public QObject
{
    Q_OBJECT
public:
    explicit AppContext(QObject *parent = nullptr);
    /** With the record store the launch opened (RecordContainer); without one it opens the default store. */
    explicit AppContext(std::unique_ptr<TranscribeRecordStore> records, QObject *parent = nullptr);
    ~AppContext() override;

    /** Title of the app's windows: "Zantoc", or "Zantoc (Beta)" in the beta build. */
    [[nodiscard]] static QString displayTitle();

    /**
     * Runs the delegate's launch steps, then loads the main window into the engine and has the delegate show it
     * centred. Returns false when it could not be created.
     */
    bool loadMainWindow(QQmlApplicationEngine &engine);

    [[nodiscard]] AppDelegate *delegate() const { return m_delegate.get(); }
    [[nodiscard]] RecordingCoordinator *coordinator() const { return m_coordinator.get(); }
    [[nodiscard]] KeyboardMonitor *keyboardMonitor() const { return m_keyboard.get(); }
    [[nodiscard]] HotkeySystem *hotkeys() const { return m_hotkeys.get(); }
    [[nodiscard]] InputWriter *inputWriter() const { return m_inputWriter.get(); }

    /** Starts listening for the shortcuts (once) and, until one has run, the coordinator's warm-up. */
    void startDictation();

private:
    void createLiveFeedback(QQmlEngine &engine);
    void createAccountServices();
    void createDesktopServices();
    void createStores();
    void createDictation();

    // The app-wide services every other one may reach through shared(): installed first and uninstalled last, once
    // everything declared after them is gone.
    struct Foundation {
        Foundation();
        ~Foundation();
        Q_DISABLE_COPY_MOVE(Foundation)
        std::unique_ptr<Clock> clock;
        std::unique_ptr<SystemLog> systemLog;
        std::unique_ptr<NotificationCenter> notifications;
        SettingsSuites::Suites settings;
    };
    Foundation m_foundation;
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<ColorSchemeSource> m_colorScheme;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<LanguageManager> m_language;
    std::unique_ptr<QNetworkAccessManager> m_network;

    std::unique_ptr<NetworkReachability> m_reachability;
    std::unique_ptr<ApiSession> m_apiSession;
    std::unique_ptr<ISystemWakeSource> m_wakeSource;
    std::unique_ptr<UrlOpener> m_urlOpener;
    std::unique_ptr<AuthManager> m_auth;

    AudioBackends m_audio;
    std::unique_ptr<AudioEngine> m_audioEngine;
    std::unique_ptr<SystemAudio> m_systemAudio;
    std::unique_ptr<ISoundPlayer> m_soundPlayer;
    std::unique_ptr<SoundEffects> m_soundEffects;
    std::unique_ptr<IAccessibilityPermissionProbe> m_accessibilityProbe;
    std::unique_ptr<PermissionsManager> m_permissions;
    std::unique_ptr<IClipboardAccess> m_clipboard;
    std::unique_ptr<FileReveal> m_fileReveal;
    std::unique_ptr<IKeyInjector> m_keyInjector;
    std::unique_ptr<InputWriter> m_inputWriter;
    std::unique_ptr<IActiveWindowSource> m_activeWindow;
    std::unique_ptr<IAccessibilityTree> m_accessibilityTree;
    std::unique_ptr<ContextProbes> m_contextProbes;

    std::unique_ptr<ShortcutStore> m_shortcuts;
    std::unique_ptr<HotwordsStore> m_hotwords;
    std::unique_ptr<IdentityManager> m_identities;
    std::unique_ptr<TranscribeRecordStore> m_records;
    std::unique_ptr<TranslateSettings> m_translate;
    std::unique_ptr<LLMPostprocess> m_postprocess;
    std::unique_ptr<WebhookService> m_webhook;
    std::unique_ptr<Retranscription> m_retranscription;

    std::unique_ptr<RecordingCoordinator> m_coordinator;
    std::unique_ptr<KeyboardMonitor> m_keyboard;
    std::unique_ptr<HotkeySystem> m_hotkeys;

    std::unique_ptr<AttentionWindow> m_attentionWindow;
    std::unique_ptr<AttentionManager> m_attention;
    std::unique_ptr<UpdateUserDriverDelegate> m_updateDelegate;
    std::unique_ptr<UpdatePromptPresenter> m_updatePrompts;
    std::unique_ptr<UpdateChecker> m_updater;

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<BubblePanelManager> m_bubble;
    std::unique_ptr<TrayController> m_tray;
};
