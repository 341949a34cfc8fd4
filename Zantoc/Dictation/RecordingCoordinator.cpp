/*
 * Runs one dictation at a time: the microphone's chunks are buffered by the engine and streamed to
 * a speech client, and the stop waits for the final text and passes it on to be committed, or
 * falls back to transcribing the kept recording. State belongs to the main thread; the audio
 * target and the held chunks are shared with the capture thread under m_audioClientLock. A
 * co_await can let a cancel, a device change or a newer dictation in, so the session steps copy
 * m_generation first and give up once it has moved on. Whoever raised it does the cleaning up.
 */
#include "Dictation/RecordingCoordinator.h"

#include "Account/AnalyticsTracker.h"
#include "Account/TokenProvider.h"
#include "Core/ConfigStore.h"
#include "Core/CrashLogger.h"
#include "Core/NotificationCenter.h"
#include "Core/TextRules.h"
#include "Desktop/ContextProbes.h"
#include "Desktop/InputWriter.h"
#include "Desktop/SoundEffects.h"
#include "Platform/Clock.h"
#include "Platform/SafeLogFile.h"
#include "Platform/SharedInstance.h"
#include "Speech/ASRClientError.h"
#include "Speech/AudioEngine.h"
#include "Speech/AudioEngineError.h"
#include "Speech/SystemAudio.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constinit SharedInstance<RecordingCoordinator> s_shared{"RecordingCoordinator::shared()"};

// std::to_chars ignores the locale, so the log shows a point as decimal separator on any system:
// fixed(2.5, 3) gives "2.500". The value must fit the 64 characters of the buffer.
QString fixed(double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString orNil(const std::optional<QString> &value)
{
    return value.value_or(u"nil"_s);
}

// Millisecond resolution, so 1500 ms gives 1.5; negative when `to` lies before `from`.
double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

// code stays 0 for errors that carry no number of their own.
struct ErrorParts {
    QString domain;
    int code = 0;
    QString description;
};

// The error as the log lines show it: a domain, a code and a fixed description (never a token or an address).
ErrorParts describe(const std::exception_ptr &error)
{
    // An exception_ptr reveals its type only when rethrown, and it must not be null. The first
    // matching handler wins, so the two specific types stand before std::exception; anything else
    // falls through to the last return.
    try {
        std::rethrow_exception(error);
    } catch (const ASRClientError &e) {
        return {u"ASRClientError"_s, int(e.kind()), e.message()};
    } catch (const TransportError &e) {
        return {e.domain(), e.code(), e.description()};
    } catch (const std::exception &e) {
        return {u"Error"_s, 0, QString::fromUtf8(e.what())};
    } catch (...) {
    }
    return {u"Error"_s, 0, u"unknown error"_s};
}

// Every other exception, a TransportError included, gives false, which sends stopSession() on to
// the retranscription fallback.
bool isConnectionFailed(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ASRClientError &e) {
        return e.kind() == ASRClientError::Kind::ConnectionFailed;
    } catch (...) {
    }
    return false;
}

} // namespace

// deps is moved from at once, so the later initialisers read m_deps instead; this needs m_deps to
// be declared before them in the class. Without an engine the constructor stops short of the
// engine's connections.
RecordingCoordinator::RecordingCoordinator(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_engine(m_deps.engine)
    , m_clock(m_deps.clock ? m_deps.clock : Clock::shared())
    , m_logPath(m_deps.logPath.isEmpty() ? SafeLogFile::folder() + u"zantoc-recording.log"_s : m_deps.logPath)
{
    // A single thread runs the writer jobs one after another. The sweep below is queued first and
    // is over before a recording's writer can start, so it cannot take a temporary of this run for
    // a stale one.
    m_writers.setMaxThreadCount(1);
    // A writer cut off by the end of an earlier run left its temporary behind; nobody else removes it.
    if (!m_deps.dataFolder.isEmpty())
        m_writers.start([folder = m_deps.dataFolder, logPath = m_logPath] {
            // The job works on copies of the folder and the log path, so the worker thread touches
            // no member of the coordinator.
            const QStringList removed = removeStaleTemporaries(folder);
            if (!removed.isEmpty())
                UnsavedRecordings::log(logPath, u"removeStaleTemporaries() — removed %1 unfinished WAV file(s): %2"_s.arg(
                                                    removed.size())
                                                    .arg(removed.join(u", "_s)));
        });
    // The copy of the clipboard begun with a dictation serves its paste only.
    if (m_deps.writer)
        connect(this, &RecordingCoordinator::dictationFinished, m_deps.writer, &InputWriter::dropSnapshot);
    if (!m_engine)
        return;
    connect(m_engine, &AudioEngine::configurationChanged, this, &RecordingCoordinator::handleAudioConfigurationChange);
    connect(m_engine, &AudioEngine::deviceListChanged, this,
            [] { NotificationCenter::shared()->post(NotificationCenter::audioDeviceListChanged()); });
    // Levels arrive on the capture thread and are queued to the main thread; outside a recording they are ignored.
    connect(m_engine, &AudioEngine::audioLevel, this, &RecordingCoordinator::handleAudioLevel, Qt::QueuedConnection);
}

RecordingCoordinator::~RecordingCoordinator()
{
    // Uninstalled first, so shared() no longer hands out an object that is being torn down.
    s_shared.uninstall(this);
    if (m_engine) {
        // Cut before the engine is stopped, so a signal it emits while stopping starts no handler
        // here.
        disconnect(m_engine, nullptr, this, nullptr);
        // The capture thread calls into this object for every chunk: the capture ends before the object does.
        m_engine->stopAndWait();
    }
    setAudioTarget(nullptr);
    cancelScheduledMute();
    // Quitting waits for the recordings still being written and stores their records; a dictation still waiting
    // for its text here was neither kept nor ended, and is dropped.
    m_writers.waitForDone();
    // Must follow waitForDone(): by then no writer is running, so its results are complete when
    // the records are stored.
    saveWrittenRecordings();
    UnsavedRecordings::takeAllOf(this);
}

RecordingCoordinator *RecordingCoordinator::shared()
{
    return s_shared.find();
}

void RecordingCoordinator::install(RecordingCoordinator *coordinator)
{
    s_shared.install(coordinator);
}

// MARK: - Entry points

QCoro::Task<> RecordingCoordinator::handleKeyPress(QString action)
{
    const QString actionId = action;
    log(u"handleKeyPress() — state=%1, actionId=%2"_s.arg(stateName(), actionId));
    CrashLogger::log(u"RecordingCoordinator"_s,
                     u"handleKeyPress state=%1 actionId=%2 currentActionId=%3"_s.arg(stateName(), actionId,
                                                                                     orNil(m_currentActionId)));
    // A press in any other state is dropped, not queued, and leaves m_currentActionId alone, so
    // the dictation under way keeps its action.
    if (m_state != RecordingState::Idle)
        co_return;
    if (m_quitting) {
        log(u"handleKeyPress() — quitting, not starting"_s);
        co_return;
    }
    setCurrentActionId(actionId);
    QCoro::Task<> start = startSession();
    co_await start;
}

QCoro::Task<> RecordingCoordinator::handleKeyRelease()
{
    log(u"handleKeyRelease() — state=%1, currentActionId=%2"_s.arg(stateName(), orNil(m_currentActionId)));
    CrashLogger::log(u"RecordingCoordinator"_s,
                     u"handleKeyRelease state=%1 currentActionId=%2"_s.arg(stateName(), orNil(m_currentActionId)));
    if (m_state != RecordingState::Recording)
        co_return;
    // The state stays Recording while stopSession() waits for the tail and the microphone, so it
    // cannot tell a second release from the first; this flag does.
    if (m_stopInProgress) {
        log(u"handleKeyRelease() — stop already under way, ignoring"_s);
        co_return;
    }
    QCoro::Task<> stop = stopSession();
    co_await stop;
}

void RecordingCoordinator::upgradeActionId(const QString &actionId)
{
    if (m_state != RecordingState::Recording) {
        log(u"upgradeActionId() — IGNORED, not recording (state=%1)"_s.arg(stateName()));
        CrashLogger::log(u"RecordingCoordinator"_s, u"upgradeActionId IGNORED — state=%1"_s.arg(stateName()));
        return;
    }
    // An unset action counts as "dictation", so switching to "dictation" then changes nothing.
    const QString old = m_currentActionId.value_or(u"dictation"_s);
    if (old == actionId) {
        log(u"upgradeActionId() — IGNORED, already %1"_s.arg(actionId));
        return;
    }
    // Only the id changes; microphone and speech client run on. This also works during the tail of
    // a stop, as the state is still Recording then.
    setCurrentActionId(actionId);
    log(u"upgradeActionId() — %1 → %2"_s.arg(old, actionId));
    CrashLogger::log(u"RecordingCoordinator"_s, u"upgradeActionId SUCCESS — %1 → %2"_s.arg(old, actionId));
}

// Ends the dictation from any busy state and resets everything that belongs to it. Coroutines of
// that dictation still suspended are not destroyed: they resume later, find their generation
// outdated and return, so the resetting is done here alone.
QCoro::Task<> RecordingCoordinator::cancelPending()
{
    CrashLogger::log(u"RecordingCoordinator"_s, u"cancelPending ENTER — state=%1"_s.arg(stateName()));
    if (m_state == RecordingState::Idle) {
        log(u"cancelPending() — IGNORED, state=idle"_s);
        CrashLogger::log(u"RecordingCoordinator"_s, u"cancelPending IGNORED — state=idle"_s);
        co_return;
    }
    log(u"cancelPending() — state=%1, aborting session"_s.arg(stateName()));
    CrashLogger::log(u"RecordingCoordinator"_s, u"cancelPending PROCEED — state=%1"_s.arg(stateName()));
    // Decides two things further down, when the state has already changed: whether there is a
    // microphone to stop (in the later states it has stopped) and whether the Pop sound is due.
    const bool wasRecording = m_state == RecordingState::Recording;
    // Every step of this dictation still waiting somewhere now finds it over.
    ++m_generation;
    const quint64 generation = m_generation;
    // The state remains Recording until the microphone has closed; the flag keeps a key release or
    // the silence limit from starting stopSession() in that time.
    m_stopInProgress = true;
    // Tells prepareToQuit() that this stop is a cancel with no recording to wait for, and lets
    // stopSession() log why it bails out.
    m_cancelRequested = true;
    if (m_currentLLMTask) {
        m_currentLLMTask->cancel();
        m_currentLLMTask.reset();
    }
    dropHeldRecording();
    setAudioTarget(nullptr);
    cancelScheduledMute();
    if (wasRecording) {
        QCoro::Task<bool> stop = stopMicrophoneDiscarding();
        // False means the coordinator was destroyed during the wait, so not even m_generation may
        // be read after it.
        if (!co_await stop)
            co_return;
    }
    if (generation != m_generation)
        co_return; // a newer dictation began while the microphone stopped; it owns everything below
    dropSpeechClient();
    restoreOutputIfMuted();
    m_sessionPcmData.reset();
    m_capturedContext.reset();
    setLiveText(QString());
    setAudioLevel(0);
    m_autoRetryInProgress = false;
    m_midRetryFailed = false;
    setState(RecordingState::Idle);
    setCurrentActionId(std::nullopt);
    setTriggerSource(TriggerSource::Fn);
    m_currentRecordingId.reset();
    m_stopInProgress = false;
    // Quitting says enough by itself.
    if (wasRecording && !m_quitting)
        playSound(int(SoundEffects::Sound::Pop));
    // Emitted last, so listeners find an idle coordinator with its fields reset and may start the
    // next dictation. The constructor's connection drops the clipboard snapshot at this point.
    Q_EMIT dictationFinished();
}

// Winds down in stages: an ordinary stop under way, a cancel of what is left, the paste, the
// clipboard, and last the files. The waits for the stop, the paste and the clipboard are each
// bounded by waitAtMost(), so none of them can hold up quitting for good.
QCoro::Task<> RecordingCoordinator::prepareToQuit()
{
    // Set before the first wait: a key press arriving during one of the waits is turned away by
    // handleKeyPress().
    m_quitting = true;
    log(u"prepareToQuit() — state=%1"_s.arg(stateName()));
    // The user has stopped this recording: the stop ends it in a moment (the tail, the microphone), and it is kept.
    if (m_state == RecordingState::Recording && m_stopInProgress && !m_cancelRequested) {
        log(u"prepareToQuit() — waiting for the stop under way"_s);
        // Resolved by the state change or by the time limit, whichever comes first. It is shared
        // because the signal's handler and the timer hold it besides this coroutine.
        const auto stopped = std::make_shared<OneShot<>>();
        // Resumed in a later turn: the stop goes on to where it waits first, its recording then marked as kept.
        const QMetaObject::Connection connection =
            connect(this, &RecordingCoordinator::stateChanged, this, [this, stopped] { stopped->resolveLater(this); });
        QCoro::Task<> wait = waitAtMost(stopped, quitStopLimitMs);
        co_await wait;
        disconnect(connection);
    }
    if (m_state != RecordingState::Recording)
        keepStoppedRecording();
    // Still recording: cancelled. A commit whose record is written: its paste goes on, the commit then finds the
    // dictation over.
    if (m_state != RecordingState::Idle) {
        // Has to come after keepStoppedRecording(), since cancelPending() drops the recording that
        // is being held.
        QCoro::Task<> cancel = cancelPending();
        co_await cancel;
    }
    // The cancel does not stop a paste that has begun: it finishes, and the user's clipboard comes back after it.
    if (const std::shared_ptr<OneShot<>> paste = m_pasteInFlight) {
        // The local pointer keeps the one-shot alive through the wait, even if m_pasteInFlight is
        // reset when the paste ends.
        log(u"prepareToQuit() — waiting for the paste in flight"_s);
        QCoro::Task<> pasted = waitAtMost(paste, quitPasteLimitMs);
        co_await pasted;
    }
    if (m_deps.writer && m_deps.writer->restorePending()) {
        log(u"prepareToQuit() — waiting for the clipboard to be put back or kept"_s);
        const auto restored = std::make_shared<OneShot<>>();
        const QMetaObject::Connection connection =
            connect(m_deps.writer, &InputWriter::restoreSettled, this, [restored] { restored->resolve(); });
        QCoro::Task<> wait = waitAtMost(restored, quitRestoreLimitMs);
        co_await wait;
        disconnect(connection);
    }
    // The records whose files were still being written are stored before the coordinator goes.
    waitForBackgroundWrites();
    log(u"prepareToQuit() — done"_s);
}

// Resumes when `done` is resolved or after limitMs, without saying which. The limit resolves the
// caller's own one-shot, so after a time-out it counts as done too; a caller that cares must look
// at the state itself, as prepareToQuit() does.
QCoro::Task<> RecordingCoordinator::waitAtMost(std::shared_ptr<OneShot<>> done, qint64 limitMs)
{
    const std::shared_ptr<OneShot<>> shot = done;
    const Clock::TimerId limit = m_clock->schedule(limitMs, this, [shot] { shot->resolve(); });
    co_await *shot;
    m_clock->cancel(limit);
}

// The selection is not stored here: startSession() and the warm-up read it from the settings each
// time, so a new choice counts from the next dictation.
void RecordingCoordinator::switchAudioDevice(const QString &uniqueId)
{
    if (m_state != RecordingState::Idle) {
        log(u"switchAudioDevice() — busy (state=%1), skipping"_s.arg(stateName()));
        return;
    }
    log(u"switchAudioDevice() — switching to %1"_s.arg(uniqueId.isEmpty() ? u"system-default"_s : uniqueId));
}

QCoro::Task<> RecordingCoordinator::handleAudioConfigurationChange()
{
    log(u"handleAudioConfigurationChange() — state=%1"_s.arg(stateName()));
    // Only a running capture can be cut short; once finalizing, the recording is complete and is kept.
    if (m_state != RecordingState::Recording)
        co_return;
    log(u"handleAudioConfigurationChange() — aborting active session"_s);
    // A stop in its tail or a cancel waiting for the microphone is also in state Recording.
    // Raising the generation makes either give way when it resumes, and the rest of this method
    // cleans up in its place.
    ++m_generation;
    const quint64 generation = m_generation;
    m_stopInProgress = true;
    setAudioTarget(nullptr);
    cancelScheduledMute();
    QCoro::Task<bool> stop = stopMicrophoneDiscarding();
    // The order of the two tests matters: after a false from the stop the object is gone, and
    // m_generation must not be read.
    if (!co_await stop || generation != m_generation)
        co_return;
    dropSpeechClient();
    restoreOutputIfMuted();
    playSound(int(SoundEffects::Sound::Basso));
    setErrorMessage(u"Audio device changed — recording stopped"_s);
    flashBubbleError();
    setState(RecordingState::Idle);
    setCurrentActionId(std::nullopt);
    setTriggerSource(TriggerSource::Fn);
    m_currentRecordingId.reset();
    m_sessionPcmData.reset();
    setAudioLevel(0);
    setLiveText(QString());
    m_autoRetryInProgress = false;
    m_midRetryFailed = false;
    setAudioTarget(nullptr);
    m_stopInProgress = false;
    Q_EMIT dictationFinished();
}

void RecordingCoordinator::flashBubbleError()
{
    setShowBubbleError(true);
    m_clock->schedule(bubbleErrorMs, this, [this] { setShowBubbleError(false); });
}

// Runs on the capture thread. A chunk goes to the attached client, or into m_heldAudio while one
// is awaited; with neither it is dropped here, though the engine's own buffer is filled
// independently of this path.
void RecordingCoordinator::sendAudioChunk(const QByteArray &chunk)
{
    std::shared_ptr<SpeechClient> client;
    {
        // Held just long enough to copy the pointer or append the chunk. The copy keeps the client
        // alive during sendAudio(), even if the main thread detaches it at that moment.
        QMutexLocker lock(&m_audioClientLock);
        client = m_audioTargetClient;
        // The microphone ran before the dictation's client was attached: the chunk waits for it. It shares its bytes
        // with the engine's buffer, so holding it copies nothing.
        if (!client && m_holdingAudio) {
            m_heldAudio.append(chunk);
            return;
        }
    }
    if (client && client->hasTask())
        client->sendAudio(chunk);
}

void RecordingCoordinator::log(const QString &message) const
{
    const QString line = u"["_s + SafeLogFile::timestampNow() + u"] "_s + message + u"\n"_s;
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Output to a pipe or a file is buffered in blocks by the C library; the flush makes each line
    // appear at once, also when the process dies soon after.
    std::fflush(stdout);
    SafeLogFile::append(m_logPath, bytes, true);
}

void RecordingCoordinator::setTriggerSource(TriggerSource source)
{
    if (m_triggerSource == source)
        return;
    m_triggerSource = source;
    Q_EMIT triggerSourceChanged();
}

// MARK: - Starting

QCoro::Task<> RecordingCoordinator::startSession()
{
    // Read without waiting, so the start is not held up by a token refresh; a missing provider
    // counts as signed out. The check comes before the sound and the state change, so a signed-out
    // user opens no session.
    const std::optional<QString> token = m_deps.storedAccessToken ? m_deps.storedAccessToken() : std::nullopt;
    if (!token) {
        log(u"startSession() — NOT AUTHENTICATED, navigating to login"_s);
        if (m_deps.openMainWindow)
            m_deps.openMainWindow();
        NotificationCenter::shared()->post(NotificationCenter::navigateToAuth());
        co_return;
    }
    playSound(int(SoundEffects::Sound::Tink));
    // Set in the same turn as the key press, before anything waits, so a second press already
    // finds the coordinator busy.
    setState(RecordingState::Recording);
    // The paste restores the user's clipboard: it is read while the user speaks, not when the text is ready.
    if (m_deps.writer)
        m_deps.writer->beginSnapshot();
    ++m_generation;
    // The lambdas and waits below compare this copy with the member. A leftover of an earlier
    // dictation carries a smaller number and is ignored.
    const quint64 generation = m_generation;
    m_stopInProgress = false;
    // One id for the whole dictation: a client made after a disconnect connects with the same one.
    m_currentRecordingId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_recordingStart = m_clock->now();
    m_firstPacketTime.reset();
    setLiveText(QString());
    setErrorMessage(std::nullopt);
    m_sessionPcmData.reset();
    m_retryCount = 0;
    m_autoRetryInProgress = false;
    m_midRetryFailed = false;
    // Until the client reports ready, a very early disconnect is ignored by
    // handleMidRecordingDisconnect().
    m_sessionWasReady = false;
    m_cancelRequested = false;
    m_currentLLMTask.reset();
    // The start counts as the last voice, so the silence limit also runs when nobody says a word.
    m_lastVoiceTime = m_clock->now();
    log(u"startSession() — state=recording, recordingId=%1, actionId=%2"_s.arg(orNil(m_currentRecordingId),
                                                                               orNil(m_currentActionId)));

    // The microphone starts 120 ms from now, counted on the engine's thread: nothing this thread does meanwhile (the
    // speech client's set-up, the bubble's first frame, which can take long to draw without a GPU) holds it up, or
    // the first words would be lost. A stop or cancel during the pause stops the engine, which cancels the start: the
    // microphone never opens then.
    m_engine->startBuffering();
    // Has to come before startAfter(): a chunk that arrives with no client attached and no holding
    // in force would be dropped by sendAudioChunk().
    holdAudioUntilAttached();
    // Stays empty when no microphone is selected; the engine then takes the system default.
    std::optional<QString> device;
    if (m_deps.config && !m_deps.config->selectedMicrophoneId().isEmpty())
        device = m_deps.config->selectedMicrophoneId();
    // The plain `this` holds because the destructor stops the engine and waits for it before the
    // members go.
    const AudioEngine::DataCallback consumer = [this](const QByteArray &chunk) { sendAudioChunk(chunk); };
    // Begun here but awaited further down, so the client is set up while the start delay runs. The
    // outcome, a device name or an exception, is collected at the co_await.
    QCoro::Task<std::optional<QString>> starting = m_engine->startAfter(m_clock, micStartDelayMs, device, consumer);

    const std::optional<QString> identityId = m_deps.identities ? m_deps.identities->activeIdentityId() : std::nullopt;
    AnalyticsTracker::trackDictationStarted(sessionIdForEvents(), u"realtime"_s, identityId.value_or(QString()));

    // Built after m_currentRecordingId is set, as the config carries that id.
    const ASRSessionConfig config = sessionConfig();
    m_currentAsrLanguage = config.language;

    if (m_deps.config && m_deps.config->muteSystemDuringRecording() && m_deps.systemAudio) {
        // Only one timer id is remembered. Overwriting a live one would leave a mute that nobody
        // can cancel.
        cancelScheduledMute();
        // The mute belongs to this dictation: once it has ended, the output stays as it is.
        m_muteTimer = m_clock->schedule(muteDelayMs, this, [this, generation] {
            // The timer has fired, so its id is forgotten and cancelScheduledMute() does not try
            // to cancel it later.
            m_muteTimer = 0;
            if (isCurrent(generation) && m_state == RecordingState::Recording)
                m_deps.systemAudio->muteOutput();
        });
    }

    std::shared_ptr<SpeechClient> client = newSpeechClient(false);
    // Stored before connect(): the disconnect handler ignores any client other than m_asrClient,
    // so a failure to connect would otherwise go unnoticed.
    m_asrClient = client;
    log(u"startSession() — connecting ASR to %1"_s.arg(m_deps.apiOrigin));
    client->connect(*token, m_deps.apiOrigin, m_currentRecordingId);
    client->sendStart(config);
    // Audio goes to the client only after its start message. What the microphone heard before (this thread can be
    // held up past the pause on a busy machine) goes first, in order, then the live audio.
    if (const qsizetype early = setAudioTarget(client); early > 0)
        log(u"startSession() — sent %1 bytes captured before the speech client was attached"_s.arg(early));

    std::optional<QString> used;
    std::exception_ptr failure;
    // The engine may answer while the app tears down, after this coordinator is gone.
    const QPointer<RecordingCoordinator> alive(this);
    try {
        used = co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    if (!isCurrent(generation)) {
        // The dictation ended while the microphone was starting: nobody else will stop it. (One that ended during
        // the pause cancelled the start: there is nothing to stop, and a stop now could only hit a newer dictation.)
        if (!failure) {
            QCoro::Task<> stopping = m_engine->stop();
            co_await stopping;
            // A newer dictation may have begun while the engine stopped; the buffer is then
            // filling for that one and must be left alone.
            if (alive && m_state == RecordingState::Idle)
                m_engine->stopBuffering();
        }
        co_return;
    }

    if (!failure) {
        if (device && !used)
            log(u"startSession() — selected device offline (%1), using system default"_s.arg(*device));
        log(u"startSession() — audio engine started, device=%1"_s.arg(used.value_or(u"system-default"_s)));
        m_capturedContext.reset();
        co_return;
    }

    std::optional<AudioEngineError> engineError;
    QString description;
    try {
        std::rethrow_exception(failure);
    } catch (const AudioEngineError &e) {
        engineError = e;
        description = e.message();
    } catch (const std::exception &e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = u"unknown error"_s;
    }
    log(u"startSession() — audio engine FAILED: %1"_s.arg(description));
    // The start failed, so what was prepared for it is taken back: held audio, buffer, client and
    // a scheduled or active mute.
    setAudioTarget(nullptr);
    m_engine->stopBuffering();
    setState(RecordingState::Idle);
    m_currentRecordingId.reset();
    dropSpeechClient();
    restoreOutputIfMuted();
    // Raises the generation, so a disconnect still queued from this attempt's client finds the
    // dictation over.
    endDictation();
    // A refused microphone leads the user to the permissions page; any other failure shows its
    // text and flashes the bubble.
    if (engineError && engineError->kind() == AudioEngineError::Kind::notAuthorized) {
        setErrorMessage(u"Microphone access required"_s);
        NotificationCenter::shared()->post(NotificationCenter::navigateToPermissions());
    } else {
        setErrorMessage(description);
        flashBubbleError();
    }
    Q_EMIT dictationFinished();
}

// Read afresh for the first client and for each reconnect, so a language or hotword changed during
// the recording reaches the next client.
ASRSessionConfig RecordingCoordinator::sessionConfig() const
{
    ASRSessionConfig config;
    config.language = m_deps.config ? m_deps.config->asrLanguage() : u"zh-CN"_s;
    // Rate and format describe the chunks exactly as the engine delivers them. Nothing is
    // converted on the way to the client, so a change in the engine's output has to be made here
    // too.
    config.sampleRate = 16000;
    config.format = u"pcm"_s;
    if (m_deps.identities)
        config.vocabularyId = m_deps.identities->activeVocabularyId();
    // An empty list leaves config.hotwords unset instead of sending an empty one.
    const QStringList words = m_deps.hotwords ? m_deps.hotwords->hotwordTexts() : QStringList();
    if (!words.isEmpty())
        config.hotwords = words;
    if (m_deps.identities)
        config.identityId = m_deps.identities->activeIdentityId();
    config.recordingId = m_currentRecordingId;
    return config;
}

// Makes a client and fits it with handlers, one set for the dictation's first client and one for a
// reconnect. The first kind also records when the first result came; the second ends the retry
// phase once it is ready.
std::shared_ptr<SpeechClient> RecordingCoordinator::newSpeechClient(bool retryClient)
{
    // The capture thread holds the client while it hands it a chunk, so it may be the one that lets go last; the
    // client still ends on the main thread, where its events and this coordinator's handlers run.
    std::shared_ptr<SpeechClient> made = m_deps.makeSpeechClient();
    SpeechClient *const madeClient = made.get();
    // This second shared_ptr owns the client through its deleter: `made`, moved into the lambda,
    // is the real owner, so the raw pointer passed in is not needed. When the last outside
    // reference goes, the deleter releases `made` on the spot or hands it to the main thread.
    std::shared_ptr<SpeechClient> client(madeClient, [made = std::move(made)](SpeechClient *) mutable {
        // Without an application object there is no event loop to post to, so the client ends on
        // the current thread.
        QCoreApplication *app = QCoreApplication::instance();
        if (app == nullptr || QThread::currentThread() == app->thread()) {
            made.reset();
            return;
        }
        // Moved, not copied, into the event, so no reference stays behind on the thread that let
        // go.
        QMetaObject::invokeMethod(
            app, [last = std::move(made)]() mutable { last.reset(); }, Qt::QueuedConnection);
    });
    QPointer<RecordingCoordinator> self(this);
    // Serves for comparison only. A shared pointer captured in the client's own handler would be a
    // cycle and keep the client alive for good.
    SpeechClient *raw = client.get();
    if (!retryClient) {
        client->onReady = [self, this] {
            log(u"startSession() — ASR session ready (upstream connected)"_s);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self)
                        self->m_sessionWasReady = true;
                },
                Qt::QueuedConnection);
        };
        client->onResult = [self](const QString &text, bool) {
            if (!self)
                return;
            if (!self->m_firstPacketTime) {
                self->m_firstPacketTime = self->m_clock->now();
                // Results may still come in while finalizing, when the recording is already held;
                // its stored copy then gets the time as well.
                if (self->m_heldRecording)
                    UnsavedRecordings::update(*self->m_heldRecording, [time = *self->m_firstPacketTime](
                                                                          UnsavedRecordings::Recording &r) {
                        r.firstPacketTime = time;
                    });
            }
            self->setLiveText(text);
        };
    } else {
        client->onReady = [self, this] {
            log(u"handleMidRecordingDisconnect() — retry client ready"_s);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (!self)
                        return;
                    // Tells stopSession() that it need not wait for the reconnect any more.
                    self->m_autoRetryInProgress = false;
                    self->m_sessionWasReady = true;
                },
                Qt::QueuedConnection);
        };
        client->onResult = [self](const QString &text, bool) {
            if (self)
                self->setLiveText(text);
        };
    }
    client->onDisconnect = [self, raw, retryClient](const TransportError &error) {
        if (!self)
            return;
        // A first client that fails while finalizing gets as far as the log line;
        // handleMidRecordingDisconnect() acts in state Recording alone.
        const bool active =
            self->m_state == RecordingState::Recording || (!retryClient && self->m_state == RecordingState::Finalizing);
        // Only the dictation's current client counts: an old one that fails late changes nothing.
        if (!active || self->m_asrClient.get() != raw)
            return;
        if (retryClient)
            self->log(u"handleMidRecordingDisconnect() — retry client also disconnected: domain=%1 code=%2"_s.arg(
                error.domain(), QString::number(error.code())));
        else
            self->log(u"onDisconnect — domain=%1 code=%2 desc=%3"_s.arg(error.domain(), QString::number(error.code()),
                                                                        error.description()));
        const quint64 generation = self->m_generation;
        // Queued, because the reconnect drops the client whose callback is still on the stack
        // here. The generation is taken now, so an event that runs late cannot strike the next
        // dictation.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation] {
                if (self)
                    self->handleMidRecordingDisconnect(generation);
            },
            Qt::QueuedConnection);
    };
    return client;
}

QCoro::Task<> RecordingCoordinator::warmUpAfterLaunch()
{
    QCoro::Task<> pause = m_clock->sleep(warmUpDelayMs);
    co_await pause;
    QCoro::Task<> warmUp = performPipelineWarmupIfNeeded();
    co_await warmUp;
}

// Warms up the network and then the microphone, once. Without a token or microphone permission, or
// when a dictation got in first, it leaves m_didRunPipelineWarmup false, so a later call may try
// again.
QCoro::Task<> RecordingCoordinator::performPipelineWarmupIfNeeded()
{
    // The running flag covers the waits, during which m_didRunPipelineWarmup is still false and a
    // second call would otherwise start alongside.
    if (m_didRunPipelineWarmup || m_warmUpRunning || m_state != RecordingState::Idle || !m_deps.tokens)
        co_return;
    m_warmUpRunning = true;
    QString token;
    QCoro::Task<QString> tokenTask = m_deps.tokens->validAccessToken();
    try {
        token = co_await tokenTask;
    } catch (...) {
        m_warmUpRunning = false;
        co_return;
    }
    if (m_deps.microphoneGranted && !m_deps.microphoneGranted()) {
        m_warmUpRunning = false;
        co_return;
    }
    QCoro::Task<> network = warmUpNetworkBestEffort(token);
    co_await network;
    // Looked at again because a dictation may have started during the two waits above; the engine
    // belongs to it then.
    if (m_state != RecordingState::Idle || m_engine->isRecording()) {
        m_warmUpRunning = false;
        co_return;
    }
    std::optional<QString> device;
    if (m_deps.config && !m_deps.config->selectedMicrophoneId().isEmpty())
        device = m_deps.config->selectedMicrophoneId();
    // Done whatever its outcome: a failed warm-up is not tried again.
    const QPointer<RecordingCoordinator> alive(this);
    QCoro::Task<std::optional<QString>> audio = m_engine->warmUp(device);
    const std::optional<QString> failure = co_await audio;
    if (!alive)
        co_return;
    if (failure)
        log(u"performPipelineWarmupIfNeeded — audio warm-up: %1"_s.arg(*failure));
    else
        log(u"performPipelineWarmupIfNeeded — audio warm-up ok"_s);
    m_warmUpRunning = false;
    setDidRunPipelineWarmup(true);
}

// A failed request is logged and nothing more; the caller goes on to the microphone either way.
QCoro::Task<> RecordingCoordinator::warmUpNetworkBestEffort(QString token)
{
    const QString bearer = token;
    if (!m_deps.warmUpRequest)
        co_return;
    QCoro::Task<std::optional<QString>> request = m_deps.warmUpRequest(bearer);
    const std::optional<QString> error = co_await request;
    if (error)
        log(u"warmUpNetworkBestEffort — %1"_s.arg(*error));
}

// MARK: - Stopping

QCoro::Task<> RecordingCoordinator::stopSession()
{
    // Taken before the first wait. Where a later check finds it outdated, a cancel or a device
    // change has taken over, and this coroutine must leave without touching the state.
    const quint64 generation = m_generation;
    m_stopInProgress = true;

    // A reconnect under way gets one short pause, and the stop goes on whether it succeeded or
    // not. If there is still no client when the microphone has stopped, the retranscription branch
    // below takes over.
    if (m_autoRetryInProgress) {
        log(u"stopSession() — autoRetryInProgress, waiting briefly"_s);
        QCoro::Task<> pause = m_clock->sleep(retryWaitMs);
        co_await pause;
        if (!isCurrent(generation))
            co_return;
        m_autoRetryInProgress = false;
    }

    m_pipelineStopAt = m_clock->now();
    m_pipelineFinalAt.reset();
    m_pipelineVia = u"realtime"_s;

    const QDateTime startDate = m_recordingStart.value_or(m_clock->now());
    const QDateTime endDate = m_clock->now();
    // Measured before the tail, so the extra capture time cannot lift a mere tap over the mistouch
    // limit.
    const double d = secondsBetween(startDate, endDate);
    log(u"stopSession() — duration=%1s (mic session; excludes ASR wait / LLM)"_s.arg(fixed(d, 3)));

    // A tap of 150 ms ends here: no tail, no Pop, no context and no recording held.
    if (d < mistouchSeconds) {
        log(u"stopSession() — MISTOUCH (<200ms), discarding"_s);
        AnalyticsTracker::trackDictationCancelled(sessionIdForEvents(), qint64(d * 1000), !m_liveText.isEmpty());
        QCoro::Task<bool> stop = stopMicrophoneDiscarding();
        if (!co_await stop || !isCurrent(generation))
            co_return;
        dropSpeechClient();
        restoreOutputIfMuted();
        returnToIdle();
        co_return;
    }

    // The capture runs on for tailMs after the release, so the end of the last word still reaches
    // both the buffer and the client.
    QCoro::Task<> tail = m_clock->sleep(tailMs);
    co_await tail;
    if (!isCurrent(generation))
        co_return;

    // The client hears the audio until the microphone has stopped, so it gets every chunk the recording keeps; it is
    // detached once no chunk can come any more.
    const QPointer<RecordingCoordinator> alive(this);
    QCoro::Task<> stopping = m_engine->stop();
    // An exception from the engine's stop is swallowed: what was buffered up to then is still
    // processed below.
    try {
        co_await stopping;
    } catch (...) {
    }
    if (!alive || !isCurrent(generation))
        co_return;
    setAudioTarget(nullptr);

    m_sessionPcmData = m_engine->stopBuffering();
    setAudioLevel(0);
    // Played after the microphone has stopped, so the recording cannot contain it.
    playSound(int(SoundEffects::Sound::Pop));
    restoreOutputIfMuted();

    // Only short recordings are measured; a long one goes to the recogniser however quiet it is.
    if (d < shortRecordingSeconds && m_sessionPcmData && !m_sessionPcmData->isEmpty()) {
        const double rms = pcmRMS(*m_sessionPcmData);
        log(u"stopSession() — short recording silence check: duration=%1ms, RMS=%2"_s.arg(fixed(d * 1000, 0),
                                                                                          fixed(rms, 1)));
        // With the limit of 100 that the log line names, a short recording whose samples all lie
        // at ±80 has an RMS of 80 and is discarded, while one at ±120 goes on.
        if (rms < silenceRms) {
            log(u"stopSession() — SILENCE (RMS=%1 < 100.0), discarding"_s.arg(fixed(rms, 1)));
            AnalyticsTracker::trackDictationCancelled(sessionIdForEvents(), qint64(d * 1000), !m_liveText.isEmpty());
            dropSpeechClient();
            m_sessionPcmData.reset();
            setState(RecordingState::Idle);
            setCurrentActionId(std::nullopt);
            setTriggerSource(TriggerSource::Fn);
            m_currentRecordingId.reset();
            endDictation();
            Q_EMIT dictationFinished();
            co_return;
        }
    }

    // From here on the recording is kept, whatever becomes of the recognition.
    holdRecording(startDate, endDate);
    // This reference keeps the client usable through the waits below, even when a cancel clears
    // m_asrClient meanwhile.
    std::shared_ptr<SpeechClient> client = m_asrClient;
    // The flag is needed besides the null test: when the retries are used up, m_asrClient still
    // points at the client that failed last.
    if (!client || m_midRetryFailed) {
        log(u"stopSession() — no client or midRetryFailed=%1, attempting post-recording retranscription"_s.arg(
            boolText(m_midRetryFailed)));
        setAudioTarget(nullptr);
        dropSpeechClient();
        setState(RecordingState::Finalizing);
        m_capturedContext = collectContext();
        QCoro::Task<> fallback = attemptPostRecordingRetranscribe(startDate, endDate);
        co_await fallback;
        co_return;
    }

    log(u"stopSession() — sending finish"_s);
    // The microphone has stopped and the target is detached, so no chunk can follow the finish
    // message.
    if (client->hasTask())
        client->sendFinish();
    setState(RecordingState::Finalizing);
    log(u"stopSession() — state=finalizing, waiting for ASR final..."_s);

    // Collected at the stop and not when the text arrives, because the user may move to another
    // window during the wait.
    m_capturedContext = collectContext();
    log(u"stopSession() — context captured: hasApp=%1, selectedTextLength=%2"_s.arg(
        boolText(m_capturedContext && m_capturedContext->appName),
        QString::number(m_capturedContext && m_capturedContext->selectedText
                            ? characterCount(*m_capturedContext->selectedText)
                            : 0)));

    const double timeout = finalWaitTimeout(d, m_retryCount);
    log(u"stopSession() — waiting for ASR final, timeout=%1s (duration=%2s, retries=%3)"_s.arg(
        fixed(timeout, 1), fixed(d, 1), QString::number(m_retryCount)));

    QString text;
    std::exception_ptr failure;
    QCoro::Task<QString> wait = client->waitForFinal(timeout);
    try {
        text = co_await wait;
    } catch (...) {
        failure = std::current_exception();
    }

    // A text that arrived all the same is thrown away: whoever ended the dictation has already
    // reset its state.
    if (!isCurrent(generation)) {
        if (m_cancelRequested)
            log(u"stopSession() — cancelled during finalizing, bailing out"_s);
        co_return;
    }

    if (!failure) {
        m_pipelineFinalAt = m_clock->now();
        log(u"stopSession() — ASR final text received, length=%1"_s.arg(characterCount(text)));
        // Text of nothing but white space counts as empty; otherwise it is committed as received,
        // untrimmed.
        if (!text.trimmed().isEmpty()) {
            QCoro::Task<> commit = commitResult(text, startDate, endDate, client);
            co_await commit;
        } else {
            const qint64 results = client->resultEventsCount();
            // Not one result event over a recording of this length is put down to the service. A
            // shorter recording, or one whose results came but were empty, is saved as an ordinary
            // empty one.
            const bool isServiceError = results == 0 && d >= serviceErrorSeconds;
            log(u"stopSession() — empty text, zeroResults=%1, duration=%2s, isServiceError=%3, resultEventsCount=%4"_s
                    .arg(boolText(results == 0), fixed(d, 1), boolText(isServiceError), QString::number(results)));
            saveEmptyRecord(startDate, endDate, client, isServiceError);
        }
        co_return;
    }

    const ErrorParts parts = describe(failure);
    log(u"stopSession() — ASR final FAILED: domain=%1 code=%2 desc=%3"_s.arg(parts.domain, QString::number(parts.code),
                                                                             parts.description));
    if (isConnectionFailed(failure)) {
        AnalyticsTracker::trackDictationFailed(sessionIdForEvents(), u"connection_failed"_s, u"finalize"_s);
        dropSpeechClient();
        returnToIdle();
        co_return;
    }
    log(u"stopSession() — attempting post-recording retranscribe as fallback"_s);
    dropSpeechClient();
    QCoro::Task<> fallback = attemptPostRecordingRetranscribe(startDate, endDate);
    co_await fallback;
}

// Gathers what the probes can tell about the application in front; each item may be missing on its
// own. Returns nothing without probes, or when neither application, selection nor title was found.
std::optional<PostprocessContext> RecordingCoordinator::collectContext()
{
    if (!m_deps.probes)
        return std::nullopt;
    ContextProbes &probes = *m_deps.probes;
    // The one budget is passed to all three probes that follow the application's, so they draw on
    // a common allowance.
    const AXBudget budget = probes.contextDeadline(contextBudgetSeconds);
    // Monotonic time, so a change of the system clock cannot distort the logged duration.
    const qint64 began = m_clock->monotonicMs();
    const std::optional<FrontmostAppInfo> app = probes.frontmostAppInfo();
    const std::optional<QString> selected = probes.focusedSelectedText(budget);
    const std::optional<QString> title = probes.focusedWindowTitle(budget);
    const std::optional<WebInfo> web = probes.frontmostBrowserURL(budget);
    log(u"collectContext() — elapsed=%1ms selected=%2 title=%3 url=%4"_s.arg(
        QString::number(m_clock->monotonicMs() - began), QString::number(selected ? characterCount(*selected) : 0),
        boolText(title.has_value()), boolText(web && web->url)));
    // A web address by itself does not make a context; it is added to one that exists for another
    // reason.
    if (!app && !selected && !title)
        return std::nullopt;
    PostprocessContext context;
    if (app) {
        context.appName = app->name;
        context.bundleId = app->bundleIdentifier;
    }
    context.windowTitle = title;
    if (web)
        context.url = web->url;
    context.selectedText = selected;
    return context;
}

// Root mean square of 16-bit samples, low byte first. Empty data gives 0, and an odd last byte is
// ignored. The samples 3 and 4 give the root of 25 / 2, about 3.5.
double RecordingCoordinator::pcmRMS(const QByteArray &pcm)
{
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(pcm.constData());
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        // Put together byte by byte, so neither the machine's byte order nor the data's alignment
        // matters. Bytes 232 and 3 give 232 + 3 × 256 = 1000; 24 and 252 give 64536, which as a
        // signed value is -1000.
        const auto sample = qint16(quint16(bytes[2 * i]) | quint16(bytes[2 * i + 1]) << 8);
        // Summed as double: two squares of -32768 would already overflow a 32-bit int.
        sum += double(sample) * double(sample);
    }
    return std::sqrt(sum / double(samples));
}

// Seconds to wait for the final text: 15, plus 0.3 for each second beyond the fifth, plus 10 after
// a reconnect. A 20-second recording gets 15 + 15 × 0.3 = 19.5, or 29.5 after a reconnect; one of
// up to 5 seconds gets 15.
double RecordingCoordinator::finalWaitTimeout(double durationSeconds, int retryCount)
{
    return 15.0 + std::max(0.0, durationSeconds - 5.0) * 0.3 + (retryCount > 0 ? 10.0 : 0.0);
}

// MARK: - Live events

void RecordingCoordinator::handleAudioLevel(float level)
{
    // Levels are queued from the capture thread, so some arrive after the recording has ended;
    // they must not move the meter again.
    if (m_state != RecordingState::Recording)
        return;
    setAudioLevel(level);
    const QDateTime now = m_clock->now();
    if (level >= voiceLevel) {
        m_lastVoiceTime = now;
        return;
    }
    // Measured from the last level that reached voiceLevel, and checked when a level arrives, so
    // the stop comes with the first quiet level past the limit.
    if (m_lastVoiceTime && m_lastVoiceTime->msecsTo(now) >= silenceLimitMs) {
        log(u"silence auto-stop — 180.0s silence detected, stopping"_s);
        stopDueToSilence();
    }
}

QCoro::Task<> RecordingCoordinator::stopDueToSilence()
{
    // Quiet levels keep coming while the stop waits out its tail, and each of them calls this
    // again; the flag lets the first one through alone.
    if (m_state != RecordingState::Recording || m_stopInProgress)
        co_return;
    log(u"stopDueToSilence() — initiating normal stop after 180.0s silence"_s);
    QCoro::Task<> stop = stopSession();
    co_await stop;
    // Posted once stopSession() has run to its end, recognition included, not at the moment the
    // microphone closes.
    NotificationCenter::shared()->post(NotificationCenter::recordingStoppedDueToSilence());
}

// Replaces a speech client that failed while the microphone goes on. The old client is dropped, a
// fresh token fetched, and a new client is given its start message, the buffered snapshot and then
// the live stream. When that cannot be done, m_midRetryFailed leaves the work to the
// retranscription in stopSession().
QCoro::Task<> RecordingCoordinator::handleMidRecordingDisconnect(quint64 dictation)
{
    const quint64 generation = dictation;
    if (!isCurrent(generation))
        co_return;
    const double elapsed = m_recordingStart ? secondsBetween(*m_recordingStart, m_clock->now()) : 0.0;
    // Both parts must hold for a failure to be ignored as too early: the session was never ready
    // and the recording is still young. Once it has been ready, even a failure in the first
    // moments is retried.
    if (m_state != RecordingState::Recording || (!m_sessionWasReady && elapsed < tooEarlySeconds)) {
        log(u"handleMidRecordingDisconnect() — too early (%1s) and not yet ready, ignoring"_s.arg(fixed(elapsed, 1)));
        co_return;
    }
    // The count is raised after this test, so the first two disconnects pass with 0 and 1, and the
    // third finds 2 and gives up.
    if (m_retryCount > 1) {
        log(u"handleMidRecordingDisconnect() — max retries (2) reached, marking midRetryFailed"_s);
        m_autoRetryInProgress = false;
        m_midRetryFailed = true;
        co_return;
    }
    // Set before the token is awaited, so a stop that begins meanwhile knows to give the reconnect
    // a moment.
    m_autoRetryInProgress = true;
    ++m_retryCount;
    log(u"handleMidRecordingDisconnect() — silent retry #%1, mic stays active"_s.arg(m_retryCount));
    AnalyticsTracker::trackDictationRetry(sessionIdForEvents(), m_retryCount, u"disconnect"_s);
    setAudioTarget(nullptr);
    dropSpeechClient();
    // The chunks share their bytes with the engine's buffer: the snapshot holds no second copy of the recording.
    const QList<QByteArray> snapshot = m_engine->bufferedChunks();
    qsizetype snapshotBytes = 0;
    for (const QByteArray &chunk : snapshot)
        snapshotBytes += chunk.size();
    log(u"handleMidRecordingDisconnect() — snapshot %1 bytes"_s.arg(snapshotBytes));

    QString token;
    std::exception_ptr failure;
    QCoro::Task<QString> tokenTask = m_deps.tokens->validAccessToken();
    try {
        token = co_await tokenTask;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(generation) || m_state != RecordingState::Recording) {
        // The recording ended while the token came: no new session for it.
        co_return;
    }
    if (failure) {
        log(u"handleMidRecordingDisconnect() — token refresh failed: %1"_s.arg(describe(failure).description));
        m_autoRetryInProgress = false;
        // Makes stopSession() transcribe the recording afterwards instead of waiting for a final
        // text from a client.
        m_midRetryFailed = true;
        co_return;
    }

    const ASRSessionConfig config = sessionConfig();
    std::shared_ptr<SpeechClient> client = newSpeechClient(true);
    m_asrClient = client;
    // The new session recognises the replayed audio from its beginning, so its text replaces the
    // old text and does not continue it.
    setLiveText(QString());
    log(u"handleMidRecordingDisconnect() — connecting new ASR client to %1"_s.arg(m_deps.apiOrigin));
    client->connect(token, m_deps.apiOrigin, m_currentRecordingId);
    client->sendStart(config);
    // The replay is queued before the live stream is attached, so the new session hears the old audio first.
    // Each slice is cut from the chunks as it is sent; only the speech client's queue holds it until it leaves.
    int slices = 0;
    QByteArray slice;
    const auto sendSlice = [&] {
        if (client->hasTask())
            client->sendAudio(slice);
        // The client's queue may still share the bytes just sent; a new array leaves them
        // untouched while the next slice is filled.
        slice = QByteArray();
        ++slices;
    };
    for (const QByteArray &chunk : snapshot) {
        // Slices run across chunk borders. With a slice size of 10 and chunks of 7 and 8 bytes,
        // the first slice takes 7 + 3 and is sent, and the other 5 go out after the loop as a
        // shorter last slice.
        for (qsizetype offset = 0; offset < chunk.size();) {
            if (slice.isEmpty())
                slice.reserve(replaySliceBytes);
            const qsizetype take = std::min(chunk.size() - offset, replaySliceBytes - slice.size());
            slice.append(chunk.constData() + offset, take);
            offset += take;
            if (slice.size() == replaySliceBytes)
                sendSlice();
        }
    }
    if (!slice.isEmpty())
        sendSlice();
    setAudioTarget(client);
    if (snapshotBytes > 0)
        log(u"handleMidRecordingDisconnect() — replayed %1 bytes in %2 chunks"_s.arg(snapshotBytes).arg(slices));
}

// MARK: - Helpers

QCoro::Task<bool> RecordingCoordinator::stopMicrophoneDiscarding()
{
    // Closes the microphone and throws the buffered recording away. The result is false when the
    // coordinator was destroyed during the wait; the caller must then return without touching a
    // member.
    setAudioTarget(nullptr);
    // The engine may answer after the app has torn this coordinator down.
    const QPointer<RecordingCoordinator> alive(this);
    QCoro::Task<> stopping = m_engine->stop();
    try {
        co_await stopping;
    } catch (...) {
    }
    if (!alive)
        co_return false;
    m_engine->stopBuffering();
    co_return true;
}

// From here until the next setAudioTarget(), chunks are queued for a client still to come.
// Clearing the list keeps audio of an earlier dictation out of the new session.
void RecordingCoordinator::holdAudioUntilAttached()
{
    QMutexLocker lock(&m_audioClientLock);
    m_heldAudio.clear();
    m_holdingAudio = true;
}

// Attaches the client after sending it what was held, or detaches with null. Returns the size of
// the held audio passed on, 0 on a detach. Say three chunks are held and a fourth comes in while
// they are sent: the first round sends three, the second one, and the third finds the list empty
// and attaches.
qsizetype RecordingCoordinator::setAudioTarget(std::shared_ptr<SpeechClient> client)
{
    std::shared_ptr<SpeechClient> previous;
    QList<QByteArray> held;
    qsizetype sent = 0;
    for (;;) {
        {
            QMutexLocker lock(&m_audioClientLock);
            // The client is attached only once nothing is held any more: a chunk the capture thread hands over
            // meanwhile is held behind the ones being sent, and every later one goes to the client live, after them.
            if (!client || m_heldAudio.isEmpty()) {
                held.swap(m_heldAudio);
                m_holdingAudio = false;
                previous = std::exchange(m_audioTargetClient, std::move(client));
                break;
            }
            // held is empty at this point in every round, so the swap leaves an empty list for the
            // chunks that come in during the sending.
            held.swap(m_heldAudio);
        }
        // Sent outside the lock, which the capture thread takes for every chunk.
        for (const QByteArray &chunk : std::as_const(held)) {
            if (client->hasTask())
                client->sendAudio(chunk);
            sent += chunk.size();
        }
        held.clear();
    }
    // previous and, after a detach, the audio held for a client that never came are released here, outside the lock.
    return sent;
}

void RecordingCoordinator::dropSpeechClient()
{
    // The member is emptied before disconnect(), so a disconnect event the client raises in answer
    // no longer matches the current client and sets off no reconnect.
    if (std::shared_ptr<SpeechClient> client = std::exchange(m_asrClient, nullptr))
        client->disconnect();
}

void RecordingCoordinator::restoreOutputIfMuted()
{
    // Goes first: a mute still waiting for its timer would otherwise strike after the output has
    // been restored.
    cancelScheduledMute();
    // Whatever "Mute System Audio" says now (the user may have turned it off during the recording): what this
    // process muted is put back. Without a mute this does nothing.
    if (m_deps.systemAudio)
        m_deps.systemAudio->restoreOutput();
}

void RecordingCoordinator::cancelScheduledMute()
{
    // 0 stands for no timer, so repeated calls do nothing.
    if (m_muteTimer != 0) {
        m_clock->cancel(m_muteTimer);
        m_muteTimer = 0;
    }
}

void RecordingCoordinator::playSound(int sound)
{
    if (m_deps.sounds)
        m_deps.sounds->play(SoundEffects::Sound(sound));
}

// Shared ending for a dictation that goes no further. It touches neither the microphone nor the
// speech client, so both must have been dealt with before the call.
void RecordingCoordinator::returnToIdle()
{
    setState(RecordingState::Idle);
    setCurrentActionId(std::nullopt);
    setTriggerSource(TriggerSource::Fn);
    m_currentRecordingId.reset();
    endDictation();
    Q_EMIT dictationFinished();
}

// Raising the generation outdates the waits, timers and queued events of the dictation that ends.
// The stop flag is cleared here, as the next session's release would otherwise be ignored.
void RecordingCoordinator::endDictation()
{
    ++m_generation;
    m_stopInProgress = false;
    dropHeldRecording();
    cancelScheduledMute();
}

// Blocks the calling thread until the writers are done; the records can be stored only after that.
void RecordingCoordinator::waitForBackgroundWrites()
{
    m_writers.waitForDone();
    saveWrittenRecordings();
}

// MARK: - Observable setters

void RecordingCoordinator::setState(RecordingState state)
{
    // The setters in this group return early on an equal value, so a signal means a real change.
    // The value is stored before the signal goes out, so a slot that reads the property gets the
    // new one.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void RecordingCoordinator::setLiveText(const QString &text)
{
    if (m_liveText == text)
        return;
    m_liveText = text;
    Q_EMIT liveTextChanged();
}

void RecordingCoordinator::setLastText(const QString &text)
{
    if (m_lastText == text)
        return;
    m_lastText = text;
    Q_EMIT lastTextChanged();
}

void RecordingCoordinator::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void RecordingCoordinator::setAudioLevel(float level)
{
    // An exact comparison is enough here: it is there to silence repeated resets to 0, not to
    // smooth out nearly equal levels.
    if (m_audioLevel == level)
        return;
    m_audioLevel = level;
    Q_EMIT audioLevelChanged();
}

void RecordingCoordinator::setShowBubbleError(bool show)
{
    if (m_showBubbleError == show)
        return;
    m_showBubbleError = show;
    Q_EMIT showBubbleErrorChanged();
}

void RecordingCoordinator::setCurrentActionId(const std::optional<QString> &actionId)
{
    if (m_currentActionId == actionId)
        return;
    m_currentActionId = actionId;
    Q_EMIT currentActionIdChanged();
}

void RecordingCoordinator::setDidRunPipelineWarmup(bool value)
{
    if (m_didRunPipelineWarmup == value)
        return;
    m_didRunPipelineWarmup = value;
    Q_EMIT didRunPipelineWarmupChanged();
}
