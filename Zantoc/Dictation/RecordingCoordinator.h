#pragma once

#include "Core/CancelToken.h"
#include "Core/RecordingMode.h"
#include "Desktop/RecordingCoordinatorPort.h"
#include "Dictation/SpeechClient.h"
#include "Dictation/UnsavedRecordings.h"
#include "Platform/OneShot.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/PostprocessContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AudioEngine;
class AuthTokenStore;
class Clock;
class ConfigStore;
class ContextProbes;
class HotwordsStore;
class IdentityManager;
class InputWriter;
class SettingsSuite;
class SoundEffects;
class SystemAudio;
class TokenProvider;
class TranscribeRecordStore;
class TranslateSettings;
class WebhookService;
struct WebhookPayload;

/**
 * @brief Carries one dictation from the shortcut press to the pasted text, its history record and its WAV file.
 *
 * Main thread only, except sendAudioChunk(), which the capture thread calls. Every dictation gets a generation
 * number; after each await the running step checks it and, when the dictation was cancelled, aborted or replaced
 * meanwhile, touches nothing shared any more. Views read the properties below; nobody else keeps dictation state.
 */
class RecordingCoordinator : public QObject, public RecordingCoordinatorPort
{
    Q_OBJECT
    /** "idle", "recording", "finalizing" or "committing". */
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(QString lastText READ lastText NOTIFY lastTextChanged)
    /** Empty when there is no error to show. */
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool showBubbleError READ showBubbleError NOTIFY showBubbleErrorChanged)
    /** "dictation", "translate", or empty when no dictation runs. */
    Q_PROPERTY(QString currentActionId READ currentActionIdText NOTIFY currentActionIdChanged)
    /** "fn" or "headphone". */
    Q_PROPERTY(QString triggerSource READ triggerSourceText NOTIFY triggerSourceChanged)
    Q_PROPERTY(bool didRunPipelineWarmup READ didRunPipelineWarmup NOTIFY didRunPipelineWarmupChanged)

public:
    using PostprocessFunction = std::function<QCoro::Task<QString>(LLMPostprocess::Request, CancelToken)>;
    using TranscribeFunction = std::function<QCoro::Task<QString>(QByteArray pcm, std::optional<QString> recordingId)>;
    using WarmUpRequest = std::function<QCoro::Task<std::optional<QString>>(QString token)>;

    struct Dependencies {
        AudioEngine *engine = nullptr;
        SpeechClientFactory makeSpeechClient;
        QString apiOrigin;
        /** The sign-in check of a press: the current tokens' access token, when valid for more than 60 s. */
        std::function<std::optional<QString>()> storedAccessToken;
        TokenProvider *tokens = nullptr;
        ConfigStore *config = nullptr;
        SystemAudio *systemAudio = nullptr;
        SoundEffects *sounds = nullptr;
        ContextProbes *probes = nullptr; ///< null: no context is captured
        InputWriter *writer = nullptr;
        HotwordsStore *hotwords = nullptr; ///< null: an empty vocabulary
        IdentityManager *identities = nullptr; ///< null: no identity
        TranslateSettings *translate = nullptr;
        PostprocessFunction postprocess;
        TranscribeFunction transcribeOnce;
        TranscribeRecordStore *records = nullptr;
        WebhookService *webhook = nullptr; ///< null: no webhook
        SettingsSuite *standardSettings = nullptr; ///< the first-dictation marker
        Clock *clock = nullptr;
        /** The data folder; recordings go to its "recordings" folder. */
        QString dataFolder;
        /** The recording log; empty: "zantoc-recording.log" in the log folder. */
        QString logPath;
        QDateTime appLaunchTime;
        /** Brings the main window forward; may be empty. */
        std::function<void()> openMainWindow;
        /** Whether the microphone may be used (warm-up only; must not wait on the sound server); empty: yes. */
        std::function<bool()> microphoneGranted;
        /** The warm-up's request to the API server; returns an error text on failure. Empty: no request. */
        WarmUpRequest warmUpRequest;
    };

    // Limits and pauses of one dictation.
    static constexpr qint64 micStartDelayMs = 120;
    static constexpr qint64 muteDelayMs = 150;
    static constexpr qint64 retryWaitMs = 200;
    static constexpr qint64 tailMs = 50;
    static constexpr double mistouchSeconds = 0.2;
    static constexpr double shortRecordingSeconds = 0.8;
    static constexpr double silenceRms = 100.0;
    static constexpr double serviceErrorSeconds = 3.0;
    static constexpr double contextBudgetSeconds = 1.0;
    static constexpr float voiceLevel = 0.01f;
    static constexpr qint64 silenceLimitMs = 180000;
    static constexpr double tooEarlySeconds = 2.0;
    static constexpr int retryLimit = 2;
    static constexpr qsizetype replaySliceBytes = 3200;
    static constexpr qint64 bubbleErrorMs = 2000;
    static constexpr qint64 warmUpDelayMs = 400;
    static constexpr qint64 llmLimitMs = 4000;
    // How long a quit waits for a stop under way to end its recording, for a paste in flight, then for the user's
    // clipboard to come back after it.
    static constexpr qint64 quitStopLimitMs = 2000;
    static constexpr qint64 quitPasteLimitMs = 5000;
    static constexpr qint64 quitRestoreLimitMs = 2000;

    explicit RecordingCoordinator(Dependencies deps, QObject *parent = nullptr);
    ~RecordingCoordinator() override;

    /** The coordinator installed by the composition root; null before. */
    static RecordingCoordinator *shared();
    static void install(RecordingCoordinator *coordinator);

    // Observable state.
    [[nodiscard]] RecordingState state() const override { return m_state; }
    [[nodiscard]] QString stateName() const { return recordingStateName(m_state); }
    [[nodiscard]] QString liveText() const { return m_liveText; }
    [[nodiscard]] QString lastText() const { return m_lastText; }
    [[nodiscard]] std::optional<QString> errorMessage() const { return m_errorMessage; }
    [[nodiscard]] QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    [[nodiscard]] float audioLevel() const { return m_audioLevel; }
    [[nodiscard]] bool showBubbleError() const { return m_showBubbleError; }
    [[nodiscard]] std::optional<QString> currentActionId() const override { return m_currentActionId; }
    [[nodiscard]] QString currentActionIdText() const { return m_currentActionId.value_or(QString()); }
    [[nodiscard]] TriggerSource triggerSource() const override { return m_triggerSource; }
    [[nodiscard]] QString triggerSourceText() const { return triggerSourceName(m_triggerSource); }
    void setTriggerSource(TriggerSource source) override;
    [[nodiscard]] bool didRunPipelineWarmup() const { return m_didRunPipelineWarmup; }

    // Per-dictation values (tests and diagnostics).
    [[nodiscard]] std::optional<QString> currentRecordingId() const { return m_currentRecordingId; }
    [[nodiscard]] std::optional<QDateTime> firstPacketTime() const { return m_firstPacketTime; }
    [[nodiscard]] int retryCount() const { return m_retryCount; }
    [[nodiscard]] bool autoRetryInProgress() const { return m_autoRetryInProgress; }
    [[nodiscard]] bool midRetryFailed() const { return m_midRetryFailed; }
    [[nodiscard]] bool sessionWasReady() const { return m_sessionWasReady; }
    [[nodiscard]] bool cancelRequested() const { return m_cancelRequested; }
    [[nodiscard]] bool hasSpeechClient() const { return m_asrClient != nullptr; }
    [[nodiscard]] std::optional<PostprocessContext> capturedContext() const { return m_capturedContext; }
    [[nodiscard]] QString pipelineVia() const { return m_pipelineVia; }
    [[nodiscard]] QString logPath() const { return m_logPath; }

    // Entry points of the shortcut matcher.
    QCoro::Task<> handleKeyPress(QString actionId) override;
    QCoro::Task<> handleKeyRelease() override;
    QCoro::Task<> cancelPending() override;
    void upgradeActionId(const QString &actionId) override;

    /** The audio settings' microphone choice changed; it applies from the next start. */
    Q_INVOKABLE void switchAudioDevice(const QString &uniqueId);
    /** Capture could not go on after the default input changed. */
    QCoro::Task<> handleAudioConfigurationChange();
    /** Shows the bubble's error face for 2 s. */
    void flashBubbleError();
    /**
     * Hands one captured chunk to the current speech client, or holds it for the dictation's client when the
     * microphone started before that client was attached. Capture thread.
     */
    void sendAudioChunk(const QByteArray &chunk);
    /**
     * The app is quitting: no dictation starts any more; one still recording is cancelled without a sound (its
     * capture stopped, the output it muted put back); one already stopped keeps its recording at once
     * (keepStoppedRecording()), a stop under way being let reach that point first; then a paste in flight is let
     * finish and the user's clipboard come back after it, each wait bounded. The coordinator may go once this is
     * done.
     */
    QCoro::Task<> prepareToQuit();
    /**
     * The app is ending: a dictation stopped but not yet recorded (waiting for its final text, in the fallback
     * re-transcription, in the commit's model step) gets its record and WAV file now, without waiting for any
     * server: the record a failed dictation leaves ("[ASR service error]", so that History transcribes it again),
     * or, once the text was recognised, that text as a failed model step leaves it. Nothing is pasted. Whatever of
     * that dictation still waits somewhere then finds it over. The WAV file is complete on disk before the record
     * is stored. False when there was nothing to keep.
     */
    bool keepStoppedRecording();
    /**
     * The process's exit handler, for an end without the orderly quit (the display gone: the platform calls exit(),
     * on whichever thread met the loss first). Writes every recording of the process still without its record, each
     * WAV file before its record, as keepStoppedRecording() would, and returns: nothing is woken, cancelled or
     * closed, and no coordinator is touched, so it may run on any thread while the main thread still runs.
     */
    static void keepRecordingsAtExit();
    /** Waits 400 ms, then runs the one-time warm-up. */
    QCoro::Task<> warmUpAfterLaunch();
    QCoro::Task<> performPipelineWarmupIfNeeded();

    /** One line of the recording log (also printed on standard output). Any thread. */
    void log(const QString &message) const;
    /**
     * Waits until the background WAV writes have finished and stores the records waiting for them (quit, tests);
     * records of failed ones have no audio.
     */
    void waitForBackgroundWrites();

    // Pure rules.
    /** Root mean square of 16-bit little-endian samples, in sample units; 0 below one sample. */
    [[nodiscard]] static double pcmRMS(const QByteArray &pcm);
    /** 15 s + 0.3 s per second beyond 5 s, + 10 s after a reconnect. */
    [[nodiscard]] static double finalWaitTimeout(double durationSeconds, int retryCount);
    [[nodiscard]] static QString strippingWhitespaceAndPunctuation(const QString &text);
    /** Ideographs, kana and Hangul one each, plus one per run of other letters and digits. */
    [[nodiscard]] static int countWords(const QString &text);
    /** Whether the language-model step runs for this text. */
    [[nodiscard]] static bool llmGate(const QString &itnText, bool isTranslateMode,
                                      const std::optional<PostprocessContext> &context);
    /** Distinct texts, canonically equivalent ones counted once (order kept). */
    [[nodiscard]] static QStringList distinctHotwords(const QStringList &texts);

    // Recordings.
    [[nodiscard]] static QString recordingsDirectory(const QString &dataFolder, const QDateTime &start);
    [[nodiscard]] static QByteArray wavHeader(quint32 dataSize);
    [[nodiscard]] static QString audioFilePath(const QString &dataFolder, const QDateTime &start, const QDateTime &end);
    /**
     * Writes the WAV file (owner-only, through a temporary file and a rename) and returns its path; none when it
     * could not be written, with the reason in error.
     */
    [[nodiscard]] static std::optional<QString> saveAudioFile(const QString &dataFolder, const QByteArray &pcm,
                                                              const QDateTime &start, const QDateTime &end,
                                                              QString *error = nullptr);
    /**
     * Removes the temporaries ("<start>_<end>.wav.tmp-<id>") that WAV writers cut off by the end of their process
     * left in the day folders of dataFolder's recordings; one that a writer of this process still uses stays, and
     * nothing else is touched. Returns the paths removed. Any thread.
     */
    static QStringList removeStaleTemporaries(const QString &dataFolder);

Q_SIGNALS:
    void stateChanged();
    void liveTextChanged();
    void lastTextChanged();
    void errorMessageChanged();
    void audioLevelChanged();
    void showBubbleErrorChanged();
    void currentActionIdChanged();
    void triggerSourceChanged();
    void didRunPipelineWarmupChanged();
    /** A dictation left the pipeline (committed, recorded as empty, discarded or failed). */
    void dictationFinished();

private:
    struct ModelOutcome {
        std::optional<QString> answer;
        QString error;
    };

    QCoro::Task<> startSession();
    QCoro::Task<> stopSession();
    QCoro::Task<> stopDueToSilence();
    QCoro::Task<> handleMidRecordingDisconnect(quint64 generation);
    QCoro::Task<> commitResult(QString rawText, QDateTime startDate, QDateTime endDate,
                               std::shared_ptr<SpeechClient> client);
    LLMPostprocess::Request modelRequest(const QString &itnText, const std::optional<PostprocessContext> &context,
                                         bool isTranslateMode) const;
    /** The model step raced against its limit; never throws. */
    QCoro::Task<ModelOutcome> runModelStep(LLMPostprocess::Request request);
    QCoro::Task<QString> runLLMWithTimeout(LLMPostprocess::Request request, CancelToken task);
    QCoro::Task<> attemptPostRecordingRetranscribe(QDateTime startDate, QDateTime endDate);
    void saveEmptyRecord(const QDateTime &startDate, const QDateTime &endDate,
                         const std::shared_ptr<SpeechClient> &client, bool isServiceError);
    QCoro::Task<> warmUpNetworkBestEffort(QString token);

    std::optional<PostprocessContext> collectContext();
    void handleAudioLevel(float level);
    ASRSessionConfig sessionConfig() const;
    std::shared_ptr<SpeechClient> newSpeechClient(bool retryClient);
    /** The recording of the running dictation as its record and WAV file will have it. */
    UnsavedRecordings::Recording newRecording(const QDateTime &start, const QDateTime &end) const;
    /** Lists the stopped dictation's recording as kept, until its record is written or the dictation dropped. */
    void holdRecording(const QDateTime &start, const QDateTime &end);
    void dropHeldRecording();
    /**
     * The held recording taken off the list, or, when none is held, a new one. None when the exit handler has taken
     * and written it meanwhile: it is not written again.
     */
    std::optional<UnsavedRecordings::Recording> takeHeldRecording(const QDateTime &start, const QDateTime &end);
    /**
     * Writes the WAV file, then the record: on this thread before returning (now), or the file in the background
     * and the record from the main thread once the file is complete.
     */
    void persistRecording(UnsavedRecordings::Recording recording, bool now);
    /** Stores the records whose WAV files the background writer has finished. Main thread. */
    void saveWrittenRecordings();
    void startWebhook(const WebhookPayload &payload);
    void markFirstDictationSuccess();

    /** Detaches live audio, stops the microphone and drops its buffer; false when this coordinator is gone by then. */
    QCoro::Task<bool> stopMicrophoneDiscarding();
    /** From now until the next attach or detach, what the capture thread hands over is held for the next client. */
    void holdAudioUntilAttached();
    /**
     * Makes client the receiver of live audio (null: none). An attached client first gets the audio held for it, in
     * the order it was captured; a detach drops what was held. Returns the bytes held that were sent first.
     */
    qsizetype setAudioTarget(std::shared_ptr<SpeechClient> client);
    /** Resumes once done is resolved, or after limitMs on the clock. */
    QCoro::Task<> waitAtMost(std::shared_ptr<OneShot<>> done, qint64 limitMs);
    void dropSpeechClient();
    void restoreOutputIfMuted();
    void cancelScheduledMute();
    void playSound(int sound);
    /** Idle, with the dictation's action, trigger and identifier cleared. */
    void returnToIdle();
    /** The dictation is over: the next awaits of its steps see a new generation. */
    void endDictation();
    [[nodiscard]] bool isCurrent(quint64 generation) const { return generation == m_generation; }
    [[nodiscard]] QString sessionIdForEvents() const
    {
        return m_currentRecordingId.value_or(QStringLiteral("unknown"));
    }

    void setState(RecordingState state);
    void setLiveText(const QString &text);
    void setLastText(const QString &text);
    void setErrorMessage(const std::optional<QString> &message);
    void setAudioLevel(float level);
    void setShowBubbleError(bool show);
    void setCurrentActionId(const std::optional<QString> &actionId);
    void setDidRunPipelineWarmup(bool value);

    Dependencies m_deps;
    AudioEngine *m_engine;
    Clock *m_clock;
    QString m_logPath;

    RecordingState m_state = RecordingState::Idle;
    QString m_liveText;
    QString m_lastText;
    std::optional<QString> m_errorMessage;
    float m_audioLevel = 0;
    bool m_showBubbleError = false;
    std::optional<QString> m_currentActionId;
    TriggerSource m_triggerSource = TriggerSource::Fn;
    std::shared_ptr<SpeechClient> m_asrClient;
    std::optional<QString> m_currentRecordingId;
    std::optional<QDateTime> m_recordingStart;
    std::optional<QDateTime> m_firstPacketTime;
    std::optional<QByteArray> m_sessionPcmData;
    bool m_autoRetryInProgress = false;
    bool m_midRetryFailed = false;
    int m_retryCount = 0;
    bool m_sessionWasReady = false;
    QMutex m_audioClientLock;
    std::shared_ptr<SpeechClient> m_audioTargetClient;
    // Guarded by m_audioClientLock too: the chunks captured before the dictation's first client was attached.
    bool m_holdingAudio = false;
    QList<QByteArray> m_heldAudio;
    std::optional<PostprocessContext> m_capturedContext;
    std::optional<QString> m_currentAsrLanguage;
    bool m_didRunPipelineWarmup = false;
    bool m_cancelRequested = false;
    std::optional<QDateTime> m_pipelineStopAt;
    std::optional<QDateTime> m_pipelineFinalAt;
    QString m_pipelineVia = QStringLiteral("realtime");
    std::optional<CancelToken> m_currentLLMTask;
    std::optional<QDateTime> m_lastVoiceTime;

    quint64 m_generation = 0;
    bool m_stopInProgress = false;
    quint64 m_muteTimer = 0;
    bool m_warmUpRunning = false;
    bool m_quitting = false;
    /**
     * The key of the dictation's recording in UnsavedRecordings, from the stop's end of the recording until the
     * dictation's record is on its way or the dictation dropped.
     */
    std::optional<quint64> m_heldRecording;
    /** Resolved when the paste of the commit in flight has returned; null while none is in flight. */
    std::shared_ptr<OneShot<>> m_pasteInFlight;
    QThreadPool m_writers;
};
