#pragma once

#include "Speech/AudioEngine.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <QCoroTask>

#include <optional>

/** @brief What AudioEngine::start gave: the device used, or the error it threw. */
struct StartOutcome {
    std::optional<QString> used;
    std::optional<AudioEngineError> error;
};

/** Starts the engine and catches its error, so a test can QCoro::waitFor it. */
QCoro::Task<StartOutcome> tryStart(AudioEngine &engine, std::optional<QString> deviceUID,
                                   AudioEngine::DataCallback consumer);
/** Runs start to its end in a nested event loop. */
StartOutcome startAndWait(AudioEngine &engine, std::optional<QString> deviceUID, AudioEngine::DataCallback consumer);

/** @brief Collects chunks (and levels) from the capture thread. Thread-safe. */
class ChunkCollector
{
public:
    ChunkCollector() = default;
    ~ChunkCollector();
    Q_DISABLE_COPY_MOVE(ChunkCollector)

    [[nodiscard]] AudioEngine::DataCallback consumer();
    /** Records the engine's levels (on the capture thread) until the collector goes or listens to another engine. */
    void collectLevels(AudioEngine &engine);

    [[nodiscard]] QList<QByteArray> chunks() const;
    [[nodiscard]] QByteArray all() const;
    [[nodiscard]] qsizetype bytes() const;
    [[nodiscard]] QList<float> levels() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<QByteArray> m_chunks;
    qsizetype m_bytes = 0;
    QList<float> m_levels;
    QMetaObject::Connection m_levelConnection;
};

/** A WAV file's bytes: the 44-byte header of 16 kHz mono 16-bit PCM, then pcm. */
QByteArray wavBytes(const QByteArray &pcm);
/**
 * The phrase spoken by espeak-ng (en-us), converted with sox to 16 kHz mono 16-bit little-endian PCM; the work files
 * go into folder. Empty when either program fails.
 */
QByteArray spokenPcm(const QString &phrase, const QString &folder);
/** A 16 kHz mono 16-bit WAV file of seconds of reproducible noise; returns its PCM samples. */
QByteArray writeNoiseWav(const QString &path, double seconds, quint32 seed = 1);
/** 16-bit little-endian PCM with every sample equal to value. */
QByteArray constantPcm(qint16 value, int samples);
