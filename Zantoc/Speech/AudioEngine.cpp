#include "Speech/AudioEngine.h"

#include "Platform/Clock.h"
#include "Platform/IAudioCapture.h"
#include "Platform/IAudioDevices.h"
#include "Platform/SharedInstance.h"

#include <QFuture>
#include <QMutexLocker>
#include <QPointer>
#include <QPromise>
#include <QtEndian>

#include <QCoroFuture>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<AudioEngine> s_shared{"AudioEngine::shared()"};

AudioInputDevice toDevice(const AudioSource &source)
{
    return AudioInputDevice{source.index, source.name, source.description};
}
} // namespace

AudioEngine::AudioEngine(IAudioDevices *devices, IAudioCapture *capture, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
    , m_capture(capture)
    , m_queue(new QObject)
{
    m_thread.setObjectName(u"xyz.brismor-qd.zantoc-mac.audio-engine"_s);
    m_queue->moveToThread(&m_thread);
    m_thread.start();

    connect(m_devices, &IAudioDevices::sourcesChanged, this, &AudioEngine::deviceListChanged);
    // Delivered on the worker thread, so a restart never overlaps a start or stop.
    connect(m_devices, &IAudioDevices::defaultSourceChanged, m_queue, [this] { restartOnDefault(); });
}

AudioEngine::~AudioEngine()
{
    disconnect(m_devices, nullptr, this, nullptr);
    disconnect(m_devices, nullptr, m_queue, nullptr);
    // Work queued before this runs first, so every awaiting caller is answered.
    QMetaObject::invokeMethod(
        m_queue, [this] { teardownUnit(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_queue;
    s_shared.uninstall(this);
}

AudioEngine *AudioEngine::shared()
{
    return s_shared.find();
}

void AudioEngine::install(AudioEngine *engine)
{
    s_shared.install(engine);
}

void AudioEngine::startBuffering()
{
    QMutexLocker lock(&m_bufferLock);
    m_pcmChunks.clear();
    m_isBuffering = true;
}

namespace {
QByteArray joined(const QList<QByteArray> &chunks)
{
    qsizetype total = 0;
    for (const QByteArray &chunk : chunks)
        total += chunk.size();
    QByteArray all;
    all.reserve(total);
    for (const QByteArray &chunk : chunks)
        all.append(chunk);
    return all;
}
} // namespace

QByteArray AudioEngine::stopBuffering()
{
    QList<QByteArray> taken;
    {
        QMutexLocker lock(&m_bufferLock);
        m_isBuffering = false;
        taken.swap(m_pcmChunks);
    }
    return joined(taken);
}

QList<QByteArray> AudioEngine::bufferedChunks() const
{
    QMutexLocker lock(&m_bufferLock);
    return m_pcmChunks;
}

template<typename Body>
auto AudioEngine::onQueue(Body body) -> QCoro::Task<std::invoke_result_t<Body &>>
{
    using Result = std::invoke_result_t<Body &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        m_queue,
        [promise, body = std::move(body)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    body();
                else
                    promise->addResult(body());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> AudioEngine::start(std::optional<QString> deviceUID, DataCallback dataCallback)
{
    // Named before it is awaited (Platform/OneShot.h says why).
    auto body = [this, deviceUID = std::move(deviceUID), consumer = std::move(dataCallback)]() mutable {
        return startUnit(deviceUID, std::move(consumer));
    };
    QCoro::Task<std::optional<QString>> started = onQueue(std::move(body));
    const std::optional<QString> used = co_await started;
    co_return used;
}

QCoro::Task<std::optional<QString>> AudioEngine::startAfter(Clock *clock, qint64 delayMs,
                                                             std::optional<QString> deviceUID, DataCallback dataCallback)
{
    using Result = std::optional<QString>;
    // Answers the caller once, even when the delay never ends (the worker goes first): the start is then dropped.
    struct Answer {
        QPromise<Result> promise;
        bool given = false;
        ~Answer()
        {
            if (given)
                return;
            promise.setException(std::make_exception_ptr(AudioEngineError::auhalSetupFailed(-1)));
            promise.finish();
        }
    };
    auto answer = std::make_shared<Answer>();
    QFuture<Result> future = answer->promise.future();
    answer->promise.start();
    const quint64 stops = m_stopRequests.load();
    // The sources are listed now, while the delay runs: listing them is a round trip to the sound server, which on a
    // busy machine took as long as the delay again, and every sample of that time was lost. At the delay's end only
    // the stream's own start stands between the user and the first sample. The worker runs this before the delayed
    // start, which finds the list ready.
    auto listed = std::make_shared<std::optional<QList<AudioInputDevice>>>();
    QMetaObject::invokeMethod(
        m_queue, [this, listed] { *listed = inputDevices(); }, Qt::QueuedConnection);
    clock->schedule(
        delayMs, m_queue,
        [this, answer, stops, listed, deviceUID = std::move(deviceUID), consumer = std::move(dataCallback)]() mutable {
            answer->given = true;
            try {
                // A stop came first: the dictation this start was for is over.
                if (m_stopRequests.load() != stops)
                    throw StartCancelled();
                const QList<AudioInputDevice> devices = *listed ? **listed : inputDevices();
                answer->promise.addResult(startUnit(devices, deviceUID, std::move(consumer)));
            } catch (...) {
                answer->promise.setException(std::current_exception());
            }
            answer->promise.finish();
        });
    co_return co_await future;
}

QCoro::Task<> AudioEngine::stop()
{
    ++m_stopRequests;
    co_await onQueue([this] { stopUnit(); });
}

void AudioEngine::stopAndWait()
{
    ++m_stopRequests;
    QMetaObject::invokeMethod(
        m_queue, [this] { stopUnit(); }, Qt::BlockingQueuedConnection);
}

QCoro::Task<std::optional<QString>> AudioEngine::warmUp(std::optional<QString> deviceUID)
{
    QPointer<AudioEngine> self(this);
    qint64 generation = 0;
    auto body = [this, deviceUID = std::move(deviceUID)] {
        startUnit(deviceUID, [](const QByteArray &) {});
        m_warmUpCapture = true;
        return m_lifecycleGeneration.load();
    };
    try {
        QCoro::Task<qint64> started = onQueue(std::move(body));
        generation = co_await started;
    } catch (const AudioEngineError &error) {
        co_return error.message();
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    } catch (...) {
        co_return u"unknown error"_s;
    }
    if (!self)
        co_return std::nullopt;
    // A real start may have replaced the warm-up capture meanwhile; it is left running then.
    try {
        co_await onQueue([this, generation] {
            if (m_lifecycleGeneration.load() == generation)
                stopUnit();
        });
    } catch (...) {
    }
    co_return std::nullopt;
}

void AudioEngine::waitForQueuedWork()
{
    QMetaObject::invokeMethod(
        m_queue, [] {}, Qt::BlockingQueuedConnection);
}

QList<AudioInputDevice> AudioEngine::inputDevices() const
{
    QList<AudioInputDevice> devices;
    const QList<AudioSource> sources = m_devices->sources();
    devices.reserve(sources.size());
    for (const AudioSource &source : sources)
        devices.append(toDevice(source));
    return devices;
}

void AudioEngine::requestInputDevices()
{
    QMetaObject::invokeMethod(
        m_queue, [this] { Q_EMIT inputDevicesListed(inputDevices()); }, Qt::QueuedConnection);
}

std::optional<AudioInputDevice> AudioEngine::inputDevice(quint32 id) const
{
    const std::optional<AudioSource> source = m_devices->source(id);
    if (!source)
        return std::nullopt;
    return toDevice(*source);
}

float AudioEngine::level(const char *pcm, qsizetype bytes)
{
    const qsizetype frames = bytes / 2;
    if (frames == 0)
        return 0.0f;
    float sumOfSquares = 0.0f;
    for (qsizetype i = 0; i < frames; ++i) {
        const auto sample = static_cast<float>(qFromLittleEndian<qint16>(pcm + 2 * i));
        sumOfSquares += sample * sample;
    }
    const float rms = std::sqrt(sumOfSquares / static_cast<float>(frames));
    return std::min(1.0f, rms / kFullScaleRms);
}

std::optional<QString> AudioEngine::startUnit(const std::optional<QString> &deviceUID, DataCallback consumer)
{
    return startUnit(inputDevices(), deviceUID, std::move(consumer));
}

std::optional<QString> AudioEngine::startUnit(const QList<AudioInputDevice> &devices,
                                              const std::optional<QString> &deviceUID, DataCallback consumer)
{
    // On Linux the record permission is the sound server answering with at least one input source.
    if (devices.isEmpty())
        throw AudioEngineError::notAuthorized();

    teardownUnit();
    m_warmUpCapture = false;

    QString sourceName;
    std::optional<QString> used;
    if (deviceUID && !deviceUID->isEmpty()) {
        for (const AudioInputDevice &device : devices) {
            if (device.uid == *deviceUID) {
                sourceName = device.uid;
                used = device.uid;
                break;
            }
        }
    }

    m_dataCallback = std::move(consumer);
    const qint64 generation = m_lifecycleGeneration.load() + 1;
    const IAudioCapture::StartResult result = m_capture->start(
        sourceName, [this](const char *data, qsizetype bytes) { renderInput(data, bytes); },
        [this, generation] {
            QMetaObject::invokeMethod(
                m_queue, [this, generation] { handleCaptureLost(generation); }, Qt::QueuedConnection);
        });
    switch (result.outcome) {
    case IAudioCapture::Outcome::Started:
        break;
    case IAudioCapture::Outcome::FormatRefused:
        teardownUnit();
        throw AudioEngineError::converterCreationFailed();
    case IAudioCapture::Outcome::NoServer:
        teardownUnit();
        throw AudioEngineError::auhalSetupFailed(-1);
    case IAudioCapture::Outcome::Failed:
        teardownUnit();
        throw AudioEngineError::auhalSetupFailed(result.status);
    }
    m_recording = true;
    m_lifecycleGeneration = generation;
    return used;
}

void AudioEngine::stopUnit()
{
    // The capture is stopped before the fields its callbacks read are cleared.
    m_capture->stop();
    m_recording = false;
    m_warmUpCapture = false;
    m_dataCallback = {};
    teardownUnit();
}

void AudioEngine::teardownUnit()
{
    m_capture->stop();
}

void AudioEngine::restartOnDefault()
{
    if (!m_recording || !m_dataCallback)
        return;
    if (m_warmUpCapture) {
        // Nobody listens to the warm-up: following the new default would only leave a microphone open, since the
        // warm-up's own stop then finds a newer capture and keeps it.
        stopUnit();
        return;
    }
    DataCallback consumer = m_dataCallback;
    teardownUnit();
    m_recording = false;
    try {
        startUnit(std::nullopt, std::move(consumer));
    } catch (const AudioEngineError &) {
        m_dataCallback = {};
        QMetaObject::invokeMethod(this, &AudioEngine::configurationChanged, Qt::QueuedConnection);
    }
}

void AudioEngine::handleCaptureLost(qint64 generation)
{
    // Only the capture that is still current counts; an older one was replaced on purpose.
    if (m_lifecycleGeneration.load() == generation)
        restartOnDefault();
}

void AudioEngine::renderInput(const char *data, qsizetype bytes)
{
    if (!m_dataCallback || bytes < 2)
        return;
    const QByteArray chunk(data, bytes);
    m_dataCallback(chunk);
    {
        QMutexLocker lock(&m_bufferLock);
        if (m_isBuffering)
            m_pcmChunks.append(chunk);
    }
    Q_EMIT audioLevel(level(chunk.constData(), chunk.size()));
}
