/*
 * Puts together a working dictation setup for a test, with X11 desktop access, an audio engine and
 * a speech client, and plays the user by sending key events through XTest. start builds the parts
 * from the bottom up and links them by raw pointers, so the rig owns them and the destructor takes
 * them down in a fixed order. The server is either one inside the rig or one at a given origin.
 * The key, wait and capture methods use what start creates without checking it, so start must have
 * returned true before them.
 */
#include "DictationRig.h"

#include "Account/AuthManager.h"
#include "Account/AuthTokenStore.h"
#include "Desktop/ContextProbes.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/InputWriter.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/MonitoredKeyInjector.h"
#include "Desktop/SoundEffects.h"
#include "Dictation/RecordingCoordinator.h"
#include "Dictation/SpeechClient.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/AccessibilityTreeAtspi.h"
#include "Platform/ActiveWindowX11.h"
#include "Platform/ClipboardX11.h"
#include "Platform/FnUsageNull.h"
#include "Platform/KeyboardTapX11.h"
#include "Platform/KeyInjectorX11.h"
#include "Speech/AudioEngine.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/Retranscription.h"
#include "Speech/SystemAudio.h"
#include "Speech/TranslateSettings.h"
#include "Speech/WebhookService.h"
#include "SpeechRoutes.h"
#include "Stores/TranscribeRecordStore.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTest>
#include <QtEndian>

#include <cstdlib>

#include <X11/extensions/XTest.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {
// Less 8 these are the evdev codes 97 for right Control and 20 for T. They name physical keys,
// whatever the layout.
constexpr unsigned kRightControl = 105; // X11 keycodes: evdev + 8
constexpr unsigned kT = 28;
} // namespace

// Nothing runs yet after construction, so a test can still change settings and tokens before
// start.
DictationRig::DictationRig(const QString &f)
    : folder(f)
{
    QDir().mkpath(folder);
    settings.values.insert(u"zantoc.asrLanguage"_s, u"en-US"_s);
    config.setEnableSoundEffects(true);
    tokens.token = QString::fromLatin1(kToken);
    tokens.storedToken = tokens.token;
}

DictationRig::~DictationRig()
{
    // The pointer is null when start failed early. Otherwise a recording in progress is cancelled
    // first, and the background writes are awaited while the stores they may use still exist.
    if (coordinator) {
        if (coordinator->state() != RecordingState::Idle)
            QCoro::waitFor(coordinator->cancelPending());
        coordinator->waitForBackgroundWrites();
    }
    // A request still in flight (a warm-up) ends while the coordinator that waits for it stands, as in the app.
    api.endRequests();
    // From user to used: hotkeys holds pointers to the keyboard and the coordinator, so it goes
    // before both, and the engine is stopped only once the coordinator is gone.
    hotkeys.reset();
    keyboard.reset();
    coordinator.reset();
    if (engine)
        QCoro::waitFor(engine->stop());
    webhook.reset();
    if (m_xtest)
        XCloseDisplay(m_xtest);
}

// Returns at the first failure with the reason in error, which may be null. What was built up to
// then stays and is cleared by the destructor.
bool DictationRig::start(QString *error, const QString &apiOrigin)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (apiOrigin.isEmpty()) {
        const QString accepted = QString::fromLatin1(kToken);
        server.setTokenValidator([accepted](const QString &token) { return token == accepted; });
        // Port 0 lets the system pick a free port, so the origin is known only after listening.
        if (!server.listen(QHostAddress::LocalHost, 0))
            return fail(u"the development server did not listen"_s);
        origin = server.origin();
    } else {
        origin = apiOrigin;
    }
    // The check at a key press reads the token from the file rather than from the tokens object,
    // so the same token is put in both places.
    if (!AuthTokenStore().saveTokensToFile(tokens.token, u"rig-refresh-token"_s, 3600, u"rig@example.test"_s,
                                           u"rig-user"_s, QDateTime::currentDateTimeUtc()))
        return fail(u"the token file could not be written"_s);
    m_xtest = XOpenDisplay(nullptr);
    if (!m_xtest)
        return fail(u"no X display"_s);

    api.setTokenProvider(&tokens);
    backends = makeAudioBackends();
    // From here each part receives pointers to earlier ones, so the order of these lines can't be
    // changed freely.
    engine = std::make_unique<AudioEngine>(backends.devices.get(), backends.capture.get());
    systemAudio = std::make_unique<SystemAudio>(backends.outputMute.get(), &settings, &clock);
    sounds = std::make_unique<SoundEffects>(&player, &config);
    clipboard = std::make_unique<ClipboardX11>();
    injector = std::make_unique<KeyInjectorX11>();
    trust = std::make_unique<AccessibilityPermissionProbeX11>();
    writer = std::make_unique<InputWriter>(clipboard.get(), injector.get(), trust.get(), &config, &clock);
    windows = std::make_unique<ActiveWindowX11>();
    tree = std::make_unique<AccessibilityTreeAtspi>();
    probes = std::make_unique<ContextProbes>(windows.get(), tree.get(), &clock);
    translate = std::make_unique<TranslateSettings>(&settings, QLocale(QLocale::English));
    postprocess = std::make_unique<LLMPostprocess>(origin, &api);
    postprocess->setOutput([](const QString &) {});
    retranscription = std::make_unique<Retranscription>(Retranscription::Dependencies{
        origin, &tokens, &config, &clock, postprocess.get(), translate.get(), nullptr, nullptr});
    records = std::make_unique<TranscribeRecordStore>(folder + u"/records.store"_s);
    webhook = std::make_unique<WebhookService>(&settings, &network, &clock);

    RecordingCoordinator::Dependencies deps;
    deps.engine = engine.get();
    deps.makeSpeechClient = makeAsrSpeechClientFactory(&clock);
    deps.apiOrigin = origin;
    // The press's sign-in check, as the app makes it: the stored token file.
    deps.storedAccessToken = [this]() -> std::optional<QString> {
        // The file is read anew on each call, so a test that changes it affects the next check. An
        // invalid or empty token is reported as nullopt.
        const AuthTokenStore store;
        if (!AuthManager::hasValidStoredToken(store, clock.now()))
            return std::nullopt;
        const QString token = store.readAll().value(u"access_token"_s);
        return token.isEmpty() ? std::nullopt : std::optional(token);
    };
    deps.tokens = &tokens;
    deps.config = &config;
    deps.systemAudio = systemAudio.get();
    deps.sounds = sounds.get();
    deps.probes = probes.get();
    deps.writer = writer.get();
    deps.translate = translate.get();
    // The lambda holds a bare pointer to an object of the rig, which therefore has to outlive the
    // coordinator's use of it; the same goes for the retranscription below.
    LLMPostprocess *model = postprocess.get();
    deps.postprocess = [model](LLMPostprocess::Request request, CancelToken cancel) {
        return model->postprocess(std::move(request), std::move(cancel));
    };
    Retranscription *again = retranscription.get();
    deps.transcribeOnce = [again](QByteArray pcm, std::optional<QString> recordingId) {
        return again->transcribeOnce(std::move(pcm), std::move(recordingId));
    };
    deps.records = records.get();
    deps.webhook = webhook.get();
    deps.standardSettings = &standard;
    deps.clock = &clock;
    deps.dataFolder = folder + u"/data"_s;
    deps.logPath = folder + u"/recording.log"_s;
    deps.appLaunchTime = clock.now();
    coordinator = std::make_unique<RecordingCoordinator>(std::move(deps));

    keyboard = std::make_unique<KeyboardMonitor>(std::make_unique<KeyboardTapX11>(), std::make_unique<FnUsageNull>(),
                                                 &config, &clock, folder + u"/keyboard.log"_s);
    // Keys sent by the writer come back from the X server like typed ones, so the monitor is told
    // to ignore them for a while; otherwise inserted text could set off a shortcut. With the
    // monitor as context object, the connection ends when the monitor does.
    QObject::connect(writer.get(), &InputWriter::injectingKeys, keyboard.get(),
                     [monitor = keyboard.get()](const QSet<int> &keys) {
                         monitor->ignoreInjectedKeys(keys, MonitoredKeyInjector::injectionWindowMs);
                     });
    hotkeys = std::make_unique<HotkeySystem>(&shortcuts, keyboard.get(), coordinator.get(), &config, nullptr, &clock);
    hotkeys->setIsListening(true);
    hotkeys->rebuildTargets();
    hotkeys->startMonitoring();
    // Starting reports no result here, so success is read from the monitor afterwards.
    if (!keyboard->tapCreated())
        return fail(u"the keyboard monitor did not start: "_s + keyboard->tapFailureReason());
    return true;
}

// The webhook service was given a pointer to these same settings, so nothing has to be passed on
// to it.
void DictationRig::enableWebhook(const QString &url)
{
    settings.setValue(WebhookService::enabledKey, true);
    settings.setValue(WebhookService::urlKey, url);
}

void DictationRig::key(unsigned keycode, bool press)
{
    XTestFakeKeyEvent(m_xtest, keycode, press ? True : False, CurrentTime);
    // Waits until the server has processed the event, so it doesn't stay in the client's buffer.
    XSync(m_xtest, False);
}

// Right Control pressed and released with no other key between.
void DictationRig::shortcut()
{
    key(kRightControl, true);
    key(kRightControl, false);
}

// T goes down and up while Control is held; releasing Control first would make it a different key
// sequence.
void DictationRig::translateShortcut()
{
    key(kRightControl, true);
    key(kT, true);
    key(kT, false);
    key(kRightControl, false);
}

// The event loop runs during the wait, so the coordinator can move on. The state is polled, so one
// that lasts only an instant may be missed.
bool DictationRig::waitForState(const QString &state, int timeoutMs)
{
    return QTest::qWaitFor([&] { return coordinator->stateName() == state; }, timeoutMs);
}

// Waits until something loud was recorded and then followed by more than quietMs of quiet. The
// buffered audio is scanned from its start on each poll.
bool DictationRig::waitForSpeechCaptured(int quietMs, int timeoutMs)
{
    constexpr int loud = 500;
    // Multiplied before dividing to keep short times exact: at 16000 samples a second, 500 ms
    // would be 8000 samples.
    const qsizetype quietSamples = qsizetype(quietMs) * AudioEngine::kTargetSampleRate / 1000;
    return QTest::qWaitFor(
        [&] {
            qsizetype total = 0;
            // -1 stands for nothing loud so far, so silence alone doesn't end the wait.
            qsizetype lastLoud = -1;
            for (const QByteArray &chunk : engine->bufferedChunks()) {
                const auto *samples = reinterpret_cast<const qint16 *>(chunk.constData());
                const qsizetype count = chunk.size() / 2;
                for (qsizetype i = 0; i < count; ++i) {
                    // Little-endian 16-bit samples are widened to int before the magnitude is
                    // taken, as 32768 for the lowest value doesn't fit 16 bits. Adding total makes
                    // the position count across chunks.
                    if (std::abs(int(qFromLittleEndian(samples[i]))) > loud)
                        lastLoud = total + i;
                }
                total += count;
            }
            // With 8000 quiet samples wanted, a total of 20000 and the last loud one at 11000
            // leave 9000, which is enough.
            return lastLoud >= 0 && total - lastLoud > quietSamples;
        },
        timeoutMs);
}

SpeechRouteState *DictationRig::speech()
{
    // This is the state of the rig's own server, which doesn't listen when start was given another
    // origin.
    return SpeechRoutes::state(server);
}

QString DictationRig::recordingLog() const
{
    // The same path that start gives the coordinator as its log; a missing file gives an empty
    // text.
    QFile file(folder + u"/recording.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
