/*
 * Builds the app's services, links them by raw pointer and publishes the shared ones through
 * install(), while unique_ptr members own them. The constructor works in layers: foundation,
 * settings and looks, account, desktop, stores, attention and updates, then dictation, with later
 * layers taking pointers from earlier ones. loadMainWindow then runs the delegate's launch steps,
 * loads the QML and adds the bubble and the tray; startDictation is reached later, through the
 * starter handed to MainViewModel. The destructor ends open requests first, then uninstalls and
 * frees, dependents before what they depend on. Both the order of creation here and the order of
 * the members in the class therefore matter.
 */
#include "Shell/AppContext.h"

#include "Account/ApiSession.h"
#include "Account/AuthManager.h"
#include "Account/AuthTokenStore.h"
#include "Account/NetworkReachability.h"
#include "BuildConfig.h"
#include "Core/BuildChannel.h"
#include "Core/ConfigStore.h"
#include "Core/CrashLogger.h"
#include "Core/LanguageManager.h"
#include "Core/LaunchAtLogin.h"
#include "Core/NotificationCenter.h"
#include "Core/SettingsSuites.h"
#include "Desktop/ContextProbes.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/InputWriter.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/MonitoredKeyInjector.h"
#include "Desktop/PermissionsManager.h"
#include "Desktop/SoundEffects.h"
#include "Dictation/RecordingCoordinator.h"
#include "Dictation/SpeechClient.h"
#include "Platform/AttentionWindow.h"
#include "Platform/Clock.h"
#include "Platform/ColorSchemeSource.h"
#include "Platform/FileReveal.h"
#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IAccessibilityTree.h"
#include "Platform/IActiveWindowSource.h"
#include "Platform/IClipboardAccess.h"
#include "Platform/IFnUsage.h"
#include "Platform/IKeyboardTap.h"
#include "Platform/IKeyInjector.h"
#include "Platform/IMicrophonePermissionProbe.h"
#include "Platform/INetworkPathSource.h"
#include "Platform/ISoundPlayer.h"
#include "Platform/ISystemWakeSource.h"
#include "Platform/SystemLog.h"
#include "Platform/UrlOpener.h"
#include "Shell/AppDelegate.h"
#include "Shell/AttentionManager.h"
#include "Shell/BubblePanelManager.h"
#include "Shell/DisplayLoss.h"
#include "Shell/MainViewModel.h"
#include "Shell/SidebarSection.h"
#include "Shell/Theme.h"
#include "Shell/TrayController.h"
#include "Shell/UpdateChecker.h"
#include "Shell/UpdatePromptDialogs.h"
#include "Shell/UpdateUserDriverDelegate.h"
#include "Speech/AudioEngine.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/Retranscription.h"
#include "Speech/SystemAudio.h"
#include "Speech/TranslateSettings.h"
#include "Speech/WebhookService.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"
#include "Stores/ShortcutStore.h"
#include "Stores/TranscribeRecordStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSystemTrayIcon>
#include <QVersionNumber>
#include <QWindow>

#include <cstdlib>

using namespace Qt::StringLiterals;

// m_foundation is the first member of AppContext, so this has finished before the body of the
// AppContext constructor starts. That is why the body can call SettingsSuites::appGroup() in its
// very first statement.
AppContext::Foundation::Foundation()
    : clock(makeClock())
    , systemLog(makeSystemLog())
    , notifications(std::make_unique<NotificationCenter>())
    , settings(SettingsSuites::make())
{
    Clock::install(clock.get());
    SystemLog::install(systemLog.get());
    NotificationCenter::install(notifications.get());
    SettingsSuites::install(settings.appGroupOrStandard(), settings.standard.get());
}

// The body runs before the members are freed, so the shared pointers are cleared while their
// objects still exist. Being the first member of AppContext, the foundation is destroyed last, and
// services going down before it can still reach the clock, the log, the notifications and the
// settings.
AppContext::Foundation::~Foundation()
{
    SettingsSuites::install(nullptr, nullptr);
    NotificationCenter::install(nullptr);
    SystemLog::install(nullptr);
    Clock::install(nullptr);
}

// The null store is filled in by createStores, which opens the one at the default path.
AppContext::AppContext(QObject *parent)
    : AppContext(nullptr, parent)
{
}

// Statements follow the dependencies: get() on a member that is not filled yet hands over null
// without any error, so a service must be created above the ones that take its pointer. A new
// service also needs its place among the members in the class, since that decides when it is
// freed.
AppContext::AppContext(std::unique_ptr<TranscribeRecordStore> records, QObject *parent)
    : QObject(parent)
    , m_records(std::move(records))
{
    m_config = std::make_unique<ConfigStore>(SettingsSuites::appGroup());
    ConfigStore::install(m_config.get());
    // The autostart entry follows the stored switch, and names this binary (an update may have moved it).
    if (const QString problem = LaunchAtLogin::reconcile(); !problem.isEmpty())
        CrashLogger::log(u"Launch"_s, u"autostart entry not brought in line with Launch at Login: "_s + problem);
    m_language = std::make_unique<LanguageManager>();
    LanguageManager::install(m_language.get());
    m_colorScheme = makeColorSchemeSource();
    // The theme gets a raw pointer to the source. m_colorScheme is declared before m_theme, so the
    // source is freed after the theme.
    m_theme = std::make_unique<Theme>(m_colorScheme.get());
    Theme::install(m_theme.get());
    m_network = std::make_unique<QNetworkAccessManager>();

    // createStores takes m_apiSession and m_auth, so the account services come before it. The
    // desktop services take m_config from above and nothing from the account.
    createAccountServices();
    createDesktopServices();
    createStores();

    // The lambda looks up m_delegate when it is called, not here: the delegate is created further
    // down, and calling the lambda before that would dereference null.
    m_attentionWindow = makeAttentionWindow([this] { return m_delegate->mainWindow(); });
    m_attention = std::make_unique<AttentionManager>(m_attentionWindow.get());
    AttentionManager::install(m_attention.get());
    // The update check never downloads: without a feed set at build time it tells the user about the package manager.
    m_updateDelegate = std::make_unique<UpdateUserDriverDelegate>();
    m_updatePrompts = std::make_unique<UpdatePromptDialogs>();
    // The fields are filled by position, so this list has to keep the order in which Dependencies
    // declares them. The network manager is shared with the webhook service; it is declared before
    // both and outlives them.
    m_updater = std::make_unique<UpdateChecker>(UpdateChecker::Dependencies{
        QUrl(QString::fromUtf8(BuildConfig::updateFeedUrl)),
        QVersionNumber::fromString(QString::fromUtf8(BuildConfig::appVersion)),
        m_network.get(),
        m_foundation.clock.get(),
        m_updatePrompts.get(),
        m_updateDelegate.get(),
    });
    UpdateChecker::install(m_updater.get());
    // Has to exist before createDictation, which captures the pointer for the coordinator's
    // openMainWindow. It is not published here: shared() starts to answer when
    // applicationDidFinishLaunching runs.
    m_delegate = std::make_unique<AppDelegate>(m_attention.get(), m_auth.get());
    connect(m_attention.get(), &AttentionManager::sessionExpired, m_delegate.get(), &AppDelegate::openMainWindow);
    createDictation();
}

// Built from the bottom up: the reachability goes into the API session, and both go into the
// sign-in manager together with the wake source. The wake source is used once more by
// HotkeySystem, which the destructor frees by hand before the members go.
void AppContext::createAccountServices()
{
    Clock *clock = m_foundation.clock.get();
    m_reachability = std::make_unique<NetworkReachability>(makeNetworkPathSource());
    NetworkReachability::install(m_reachability.get());
    m_apiSession = std::make_unique<ApiSession>(clock, m_reachability.get());
    ApiSession::install(m_apiSession.get());
    m_wakeSource = makeSystemWakeSource();
    m_urlOpener = makeUrlOpener();
    UrlOpener::install(m_urlOpener.get());

    m_auth = std::make_unique<AuthManager>(AuthManager::Dependencies{
        AuthTokenStore(),
        clock,
        m_apiSession.get(),
        m_reachability.get(),
        m_wakeSource.get(),
        BuildChannel::identityServiceOrigin(),
        BuildChannel::signInClientId(),
        BuildChannel::signInRedirectURI(),
        BuildChannel::apiServerOrigin(),
    });
    m_auth->setUrlOpener(m_urlOpener.get());
    AuthManager::install(m_auth.get());
    // Started by the delegate's launch steps, once analytics and the attention manager are ready.
}

// Needs m_config and the foundation's clock. Each platform object made here is kept as a member,
// because the services built on it hold only its pointer.
void AppContext::createDesktopServices()
{
    Clock *clock = m_foundation.clock.get();
    // One bundle feeds several services: devices and capture go to the engine, the output mute to
    // SystemAudio, the connection to the sound player and the microphone probe to the permissions
    // manager. m_audio is declared ahead of them all, so its parts outlive their users.
    m_audio = makeAudioBackends();
    m_audioEngine = std::make_unique<AudioEngine>(m_audio.devices.get(), m_audio.capture.get());
    AudioEngine::install(m_audioEngine.get());
    // Puts back an output an earlier run left muted.
    m_systemAudio = std::make_unique<SystemAudio>(m_audio.outputMute.get(), SettingsSuites::appGroup(), clock);
    SystemAudio::install(m_systemAudio.get());
    m_soundPlayer = makeSoundPlayer(m_audio.connection);
    m_soundEffects = std::make_unique<SoundEffects>(m_soundPlayer.get(), m_config.get());
    SoundEffects::install(m_soundEffects.get());

    // One probe serves both the permissions manager and the input writer; it is declared before
    // both and so freed after them.
    m_accessibilityProbe = makeAccessibilityPermissionProbe();
    m_permissions =
        std::make_unique<PermissionsManager>(m_accessibilityProbe.get(), m_audio.microphoneProbe.get(), clock);
    PermissionsManager::install(m_permissions.get());
    m_clipboard = makeClipboardAccess();
    IClipboardAccess::install(m_clipboard.get());
    m_fileReveal = makeFileReveal();
    FileReveal::install(m_fileReveal.get());
    m_keyInjector = makeKeyInjector();
    m_inputWriter = std::make_unique<InputWriter>(m_clipboard.get(), m_keyInjector.get(), m_accessibilityProbe.get(),
                                                  m_config.get(), clock);
    InputWriter::install(m_inputWriter.get());
    m_activeWindow = makeActiveWindowSource();
    m_accessibilityTree = makeAccessibilityTree();
    m_contextProbes = std::make_unique<ContextProbes>(m_activeWindow.get(), m_accessibilityTree.get(), clock);
    ContextProbes::install(m_contextProbes.get());
}

// Runs after createAccountServices, whose session and sign-in manager are passed on here.
// Retranscription comes last because it takes the post-processing, the translate settings, the
// identities and the hotwords created above it.
void AppContext::createStores()
{
    Clock *clock = m_foundation.clock.get();
    SettingsSuite *group = SettingsSuites::appGroup();
    const QString api = BuildChannel::apiServerOrigin();
    AuthManager *auth = m_auth.get();

    m_shortcuts = std::make_unique<ShortcutStore>(group);
    ShortcutStore::install(m_shortcuts.get());
    // The sign-in state is passed as a function, so the store gets the state at the moment it asks
    // and not the one at start-up. The captured pointer stays valid because m_auth is declared
    // before m_hotwords.
    m_hotwords = std::make_unique<HotwordsStore>(HotwordsStore::Dependencies{
        api,
        BuildChannel::appDataFolder(),
        m_apiSession.get(),
        [auth] { return auth->isAuthenticated(); },
        clock,
    });
    HotwordsStore::install(m_hotwords.get());
    m_identities = std::make_unique<IdentityManager>(
        IdentityManager::Dependencies{api, m_apiSession.get(), group, BuildChannel::currentText(), {}});
    IdentityManager::install(m_identities.get());
    // A store passed to the constructor is kept as it is, and the default file is then not opened
    // beside it.
    if (!m_records)
        m_records = std::make_unique<TranscribeRecordStore>(TranscribeRecordStore::defaultFilePath());
    TranscribeRecordStore::install(m_records.get());

    m_translate = std::make_unique<TranslateSettings>(group);
    TranslateSettings::install(m_translate.get());
    m_postprocess = std::make_unique<LLMPostprocess>(api, m_apiSession.get());
    LLMPostprocess::install(m_postprocess.get());
    m_webhook = std::make_unique<WebhookService>(group, m_network.get(), clock);
    WebhookService::install(m_webhook.get());
    m_retranscription = std::make_unique<Retranscription>(
        Retranscription::Dependencies{api, auth, m_config.get(), clock, m_postprocess.get(), m_translate.get(),
                                      m_identities.get(), m_hotwords.get()});
    Retranscription::install(m_retranscription.get());
}

// The last step of the constructor: it collects pointers from every earlier layer, the delegate
// included. The order inside is coordinator, keyboard monitor, hotkeys, since the hotkeys take the
// other two.
void AppContext::createDictation()
{
    Clock *clock = m_foundation.clock.get();
    const QString api = BuildChannel::apiServerOrigin();
    AuthManager *auth = m_auth.get();
    Retranscription *retranscription = m_retranscription.get();
    LLMPostprocess *postprocess = m_postprocess.get();
    ApiSession *session = m_apiSession.get();
    AppDelegate *delegate = m_delegate.get();
    PermissionsManager *permissions = m_permissions.get();

    // The lambdas below capture plain service pointers and not this. They stay valid because the
    // destructor frees the coordinator by hand while the services behind them still stand.
    RecordingCoordinator::Dependencies deps;
    deps.engine = m_audioEngine.get();
    deps.makeSpeechClient = makeAsrSpeechClientFactory(clock);
    deps.apiOrigin = api;
    // The sign-in manager's current tokens, not only the file: after a failed save the rotated ones are in memory.
    deps.storedAccessToken = [auth, clock] { return auth->validCurrentAccessToken(clock->now()); };
    deps.tokens = auth;
    deps.config = m_config.get();
    deps.systemAudio = m_systemAudio.get();
    deps.sounds = m_soundEffects.get();
    deps.probes = m_contextProbes.get();
    deps.writer = m_inputWriter.get();
    deps.hotwords = m_hotwords.get();
    deps.identities = m_identities.get();
    deps.translate = m_translate.get();
    deps.postprocess = [postprocess](LLMPostprocess::Request request, CancelToken cancel) {
        return postprocess->postprocess(std::move(request), std::move(cancel));
    };
    deps.transcribeOnce = [retranscription](QByteArray pcm, std::optional<QString> recordingId) {
        return retranscription->transcribeOnce(std::move(pcm), std::move(recordingId));
    };
    deps.records = m_records.get();
    deps.webhook = m_webhook.get();
    deps.standardSettings = SettingsSuites::standard();
    deps.clock = clock;
    deps.dataFolder = BuildChannel::appDataFolder();
    // Read once, while the services are being built; the coordinator gets a fixed moment and not a
    // way to ask again.
    deps.appLaunchTime = clock->now();
    deps.openMainWindow = [delegate] { delegate->openMainWindow(); };
    // The permissions manager's last answer: asking the sound server here would hold the main thread.
    deps.microphoneGranted = [permissions] { return permissions->microphoneGranted(); };
    // Returns no value on success and an error text otherwise. Any reply that isHttp() accepts
    // counts as success, without a look at its status. The token is taken by value and so lives in
    // the coroutine itself, while session and api belong to the lambda object; after the co_await
    // only the local response is used.
    deps.warmUpRequest = [session, api](QString token) -> QCoro::Task<std::optional<QString>> {
        QNetworkRequest request{QUrl(api)};
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const ApiResponse response = co_await session->send(request, "GET", {}, 20000);
        if (response.isHttp())
            co_return std::nullopt;
        co_return response.errorDescription;
    };
    // deps is moved from here on, so anything the coordinator needs must be set above this line.
    m_coordinator = std::make_unique<RecordingCoordinator>(std::move(deps));
    RecordingCoordinator::install(m_coordinator.get());
    // The display can end before the app is told to (a logout that stops the X server first): the thread that meets
    // the loss first (the main thread, or the render thread) then ends the process, and nothing of the orderly quit
    // runs. A dictation already stopped keeps its recording even then. After the orderly quit nothing is left to write.
    DisplayLoss::install(RecordingCoordinator::keepRecordingsAtExit);

    // The tap and the Fn usage are handed straight to the monitor and have no member of their own,
    // unlike the other platform objects.
    m_keyboard = std::make_unique<KeyboardMonitor>(makeKeyboardTap(), makeFnUsage(), m_config.get(), clock);
    KeyboardMonitor::install(m_keyboard.get());
    // The app's own paste chord and Return are never taken for the user's keys.
    connect(m_inputWriter.get(), &InputWriter::injectingKeys, m_keyboard.get(),
            [keyboard = m_keyboard.get()](const QSet<int> &keys) {
                keyboard->ignoreInjectedKeys(keys, MonitoredKeyInjector::injectionWindowMs);
            });
    // Takes pointers to the keyboard monitor and the coordinator, so the destructor has to free it
    // before either of them.
    m_hotkeys = std::make_unique<HotkeySystem>(m_shortcuts.get(), m_keyboard.get(), m_coordinator.get(), m_config.get(),
                                               m_wakeSource.get(), clock);
    HotkeySystem::install(m_hotkeys.get());
    // The main view's appearances start the shortcuts, and the warm-up until one has run.
    MainViewModel::setWarmUpStarter([this] { startDictation(); });
}

// May be called repeatedly, as the main view can appear more than once. The two parts are guarded
// separately, so a later call can still ask for the warm-up after listening has begun.
void AppContext::startDictation()
{
    // The listening state is set and the targets are rebuilt before monitoring starts, so that the
    // first key events already meet the current shortcuts.
    if (!m_hotkeys->isListening()) {
        m_hotkeys->setIsListening(true);
        m_hotkeys->rebuildTargets();
        m_hotkeys->startMonitoring();
    }
    if (!m_coordinator->didRunPipelineWarmup())
        m_coordinator->warmUpAfterLaunch();
}

// Only the tray, the bubble, the hotkeys, the keyboard monitor and the coordinator are freed by
// hand. The rest is uninstalled here and freed after the body, in reverse order of declaration, so
// by then shared() no longer leads to it.
AppContext::~AppContext()
{
    // The requests still in flight end first, as cancelled, while everything that waits for them stands: their
    // replies go with the session, and a wait for an answer that cannot come would never end.
    if (m_apiSession)
        m_apiSession->endRequests();
    // Both hold a pointer to the coordinator, and the tray's quit hook holds the delegate, so they
    // go before anything they could still call.
    m_tray.reset();
    m_bubble.reset();
    AttentionManager::install(nullptr);
    AppDelegate::setShared(nullptr);
    UpdateChecker::install(nullptr);

    // The starter captures this and leads to startDictation, which dereferences m_hotkeys and
    // m_coordinator; it has to be cleared before those two are reset.
    MainViewModel::setWarmUpStarter({});
    // Hotkeys first, then the keyboard monitor, then the coordinator: the reverse of their
    // creation. Freeing the coordinator before the hotkeys would leave them with a dangling
    // pointer.
    HotkeySystem::install(nullptr);
    m_hotkeys.reset();
    KeyboardMonitor::install(nullptr);
    m_keyboard.reset();
    RecordingCoordinator::install(nullptr);
    m_coordinator.reset();

    // From here on only the shared pointers are cleared; the objects live until the body has
    // ended, so calls between them through their own pointers still find them.
    Retranscription::install(nullptr);
    WebhookService::install(nullptr);
    LLMPostprocess::install(nullptr);
    TranslateSettings::install(nullptr);
    TranscribeRecordStore::install(nullptr);
    IdentityManager::install(nullptr);
    HotwordsStore::install(nullptr);
    ShortcutStore::install(nullptr);

    ContextProbes::install(nullptr);
    InputWriter::install(nullptr);
    FileReveal::install(nullptr);
    IClipboardAccess::install(nullptr);
    PermissionsManager::install(nullptr);
    SoundEffects::install(nullptr);
    SystemAudio::install(nullptr);
    AudioEngine::install(nullptr);

    AuthManager::install(nullptr);
    UrlOpener::install(nullptr);
    ApiSession::install(nullptr);
    NetworkReachability::install(nullptr);
    Theme::install(nullptr);
    LanguageManager::install(nullptr);
    ConfigStore::install(nullptr);
}

QString AppContext::displayTitle()
{
    return BuildChannel::displayName();
}

// The engine is borrowed: the language manager keeps being used with it, and the panel factory
// refers to it, so it has to outlive those uses. On false, neither the bubble nor the tray has
// been created.
bool AppContext::loadMainWindow(QQmlApplicationEngine &engine)
{
    // Closing the main window never ends the app, tray or not: the shortcut keeps working, starting the app again
    // brings the window back, and Ctrl+Q or the desktop entry's Quit action ends it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    engine.addImportPath(u"qrc:/qt/qml"_s);
    m_language->setEngine(&engine);
    // Set before load(), because Main.qml is evaluated while it loads and has to find appTitle by
    // then.
    engine.rootContext()->setContextProperty(u"appTitle"_s, displayTitle());
    // Runs before the QML is loaded, so the theme, the language and the sign-in are set up when
    // the first window is built.
    m_delegate->applicationDidFinishLaunching();
    engine.load(QUrl(u"qrc:/qt/qml/Zantoc/Shell/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        return false;
    // Only the first root object is looked at, so the root of Main.qml has to be a window; any
    // other type ends in false.
    auto *window = qobject_cast<QWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return false;
    m_delegate->showMainWindowAtLaunch(window);
    createLiveFeedback(engine);
    return true;
}

// Runs once the main window is up. The bubble is always created; the tray only where the desktop
// offers one.
void AppContext::createLiveFeedback(QQmlEngine &engine)
{
    QObject *coordinator = m_coordinator.get();
    // The factory holds the engine by reference and the coordinator by pointer, so it must not be
    // called after either is gone. The destructor sees to the coordinator by freeing the bubble
    // first.
    m_bubble = std::make_unique<BubblePanelManager>(
        coordinator, [&engine, coordinator] { return BubblePanelManager::createPanelWindow(&engine, coordinator); });
    m_bubble->setupPanel();
    m_bubble->update();

    // Without a tray m_tray stays empty, which the reset in the destructor accepts, and
    // loadMainWindow still reports success.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayController::Hooks hooks;
    // The section arrives as text. A text that fromRawValue does not know posts nothing, so the
    // click has no effect.
    hooks.navigate = [](const QString &section) {
        if (const auto target = SidebarSections::fromRawValue(section))
            NotificationCenter::shared()->post(NotificationCenter::navigateToSection(),
                                               SidebarSections::notificationInfo(*target));
    };
    // Looks the checker up at each call, so after it has been uninstalled the hook does nothing.
    hooks.checkForUpdates = [] {
        if (UpdateChecker *updates = UpdateChecker::shared())
            updates->checkForUpdates();
    };
    // Goes through the delegate and not straight to QCoreApplication, so that a dictation under
    // way is dealt with before the event loop ends.
    hooks.quit = [delegate = m_delegate.get()] { delegate->quit(); };
    m_tray = std::make_unique<TrayController>(coordinator, m_foundation.clock.get(), std::move(hooks));
    m_tray->install(&engine, displayTitle());
    // Texts already set in the tray do not follow a language change by themselves. The connection
    // ends with m_tray, which is freed before m_language.
    connect(m_language.get(), &LanguageManager::languageChanged, m_tray.get(), &TrayController::retranslate);
}
