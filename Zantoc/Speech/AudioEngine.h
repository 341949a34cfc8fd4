#pragma once

#include "Speech/AudioEngineError.h"
#include "Speech/AudioInputDevice.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class IAudioCapture;
class IAudioDevices;

/**
 * @brief Captures the microphone for dictation as 16 kHz mono signed 16-bit PCM chunks.
 *
 * Starting and stopping run one after another on the worker thread "xyz.brismor-qd.zantoc-mac.audio-engine" and are
 * awaited by the caller (main thread). Each chunk goes to the consumer on the capture thread, then, while buffering,
 * into the replay buffer, then its level (0..1) goes out as audioLevel() from the capture thread. While capturing, a
 * change of the server's default source, or the loss of the source in use, moves capture to the (new) default source
 * with the same consumer; when that fails, capture ends and configurationChanged() is emitted on the main thread.
 * A warm-up's capture is stopped instead of moved, so a warm-up always ends with the microphone closed.
 * The data callback stays a plain function: it runs on the capture thread for every chunk and has one consumer.
 */
class AudioEngine : public QObject
{
    Q_OBJECT
public:
    using DataCallback = std::function<void(const QByteArray &chunk)>;
    /** A delayed start that a stop overtook. */
    struct StartCancelled : std::exception {
        [[nodiscard]] const char *what() const noexcept override { return "microphone start cancelled by a stop"; }
    };

    static constexpr int kTargetSampleRate = 16000;
    /** Root-mean-square sample value that reads as full level. */
    static constexpr float kFullScaleRms = 6000.0f;

    /** The devices and the capture backend must outlive the engine. */
    AudioEngine(IAudioDevices *devices, IAudioCapture *capture, QObject *parent = nullptr);
    ~AudioEngine() override;

    /** The engine installed by the composition root; null before. */
    static AudioEngine *shared();
    static void install(AudioEngine *engine);

    /** Empties the replay buffer and starts keeping chunks. */
    void startBuffering();
    /** Stops keeping chunks and returns the kept ones joined, leaving the buffer empty. */
    QByteArray stopBuffering();
    /** The kept chunks, sharing their bytes with the buffer (nothing is copied); buffering goes on unchanged. */
    [[nodiscard]] QList<QByteArray> bufferedChunks() const;

    /**
     * Captures from the source whose unique identifier is deviceUID, or from the default source when it is absent,
     * empty or unknown. Returns the identifier actually used, none for the default. Throws AudioEngineError.
     */
    QCoro::Task<std::optional<QString>> start(std::optional<QString> deviceUID, DataCallback dataCallback);
    /**
     * As start(), delayMs on clock from now. The delay runs on the worker thread, so nothing the caller's thread does
     * meanwhile (drawing a window, say) holds the microphone up; the sources are listed, and the one to record
     * chosen, while it runs. A stop asked for before the delay is over cancels it: capture never starts, and the
     * start ends with StartCancelled.
     */
    QCoro::Task<std::optional<QString>> startAfter(Clock *clock, qint64 delayMs, std::optional<QString> deviceUID,
                                                   DataCallback dataCallback);
    QCoro::Task<> stop();
    /**
     * Stops capture behind the starts and stops asked for so far, and returns once it has stopped: no chunk reaches
     * a consumer handed to start() any more. Blocks the caller; for a consumer that is going away. Never from the
     * worker thread.
     */
    void stopAndWait();
    /**
     * Starts and stops capture once so the first real start is quick; a real start in between wins. Never throws:
     * returns the start's failure text, none when capture started (a failure to stop is ignored).
     */
    QCoro::Task<std::optional<QString>> warmUp(std::optional<QString> deviceUID);

    /** Every source that can record, in the server's order; empty when the server cannot be asked. Any thread. */
    [[nodiscard]] QList<AudioInputDevice> inputDevices() const;
    /**
     * Reads inputDevices() on the worker thread, behind any start or stop already asked for, and answers with
     * inputDevicesListed(); for the main thread, which must never wait for the server.
     */
    void requestInputDevices();
    /** One source by its index; none for a monitor, an unknown index or no server. Any thread. */
    [[nodiscard]] std::optional<AudioInputDevice> inputDevice(quint32 id) const;

    /** min(1, rms / 6000) over little-endian 16-bit samples; 0 for an empty block. */
    [[nodiscard]] static float level(const char *pcm, qsizetype bytes);

    /**
     * Blocks until the starts and stops queued so far have run on the worker thread; their callers resume in a later
     * turn of their event loop. Never from the worker thread. Lets a test wait for the engine, not for time.
     */
    void waitForQueuedWork();

    [[nodiscard]] bool isRecording() const { return m_recording.load(); }
    /** Counts successful starts of capture. */
    [[nodiscard]] qint64 lifecycleGeneration() const { return m_lifecycleGeneration.load(); }

Q_SIGNALS:
    /** The level (0..1) of each captured chunk, emitted on the capture thread while capturing. */
    void audioLevel(float level);
    /** Capture ended because moving to a new default source failed (main thread). */
    void configurationChanged();
    /** A source appeared or disappeared (main thread). */
    void deviceListChanged();
    /** The answer to requestInputDevices(), delivered to receivers on their own thread. */
    void inputDevicesListed(const QList<AudioInputDevice> &devices);

private:
    template<typename Body>
    auto onQueue(Body body) -> QCoro::Task<std::invoke_result_t<Body &>>;

    // Worker thread only.
    std::optional<QString> startUnit(const std::optional<QString> &deviceUID, DataCallback consumer);
    /** As above, choosing from devices, the sources as listed a moment before. */
    std::optional<QString> startUnit(const QList<AudioInputDevice> &devices, const std::optional<QString> &deviceUID,
                                     DataCallback consumer);
    void stopUnit();
    void teardownUnit();
    void restartOnDefault();
    void handleCaptureLost(qint64 generation);

    // Capture thread.
    void renderInput(const char *data, qsizetype bytes);

    IAudioDevices *m_devices;
    IAudioCapture *m_capture;
    QThread m_thread;
    QObject *m_queue;

    std::atomic_bool m_recording = false;
    std::atomic<qint64> m_lifecycleGeneration = 0;
    // Counts the stops asked for; a delayed start that sees it changed since it was asked for does not start.
    std::atomic<quint64> m_stopRequests = 0;
    // Changed on the worker thread only while no capture runs; read by the capture thread.
    DataCallback m_dataCallback;
    // Worker thread only: the running capture is the warm-up's.
    bool m_warmUpCapture = false;

    mutable QMutex m_bufferLock;
    QList<QByteArray> m_pcmChunks;
    bool m_isBuffering = false;
};
