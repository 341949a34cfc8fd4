/*
 * Starts an audio engine for tests, gathers what its callbacks deliver, and makes PCM and WAV
 * input. The start helpers turn a thrown AudioEngineError into a value. ChunkCollector's callbacks
 * write under the mutex that its getters also take, and the getters return copies, so a test can
 * read while capture goes on. The sound helpers agree on 16 kHz mono 16-bit little-endian samples,
 * so one second is 32,000 bytes.
 */
#include "AudioTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

using namespace Qt::StringLiterals;

QCoro::Task<StartOutcome> tryStart(AudioEngine &engine, std::optional<QString> deviceUID,
                                   AudioEngine::DataCallback consumer)
{
    StartOutcome outcome;
    try {
        outcome.used = co_await engine.start(std::move(deviceUID), std::move(consumer));
    } catch (const AudioEngineError &error) {
        outcome.error = error;
    }
    co_return outcome;
}

StartOutcome startAndWait(AudioEngine &engine, std::optional<QString> deviceUID, AudioEngine::DataCallback consumer)
{
    return QCoro::waitFor(tryStart(engine, std::move(deviceUID), std::move(consumer)));
}

AudioEngine::DataCallback ChunkCollector::consumer()
{
    // The callback holds a bare pointer to the collector, which therefore has to outlive the
    // engine's use of it.
    return [this](const QByteArray &chunk) {
        QMutexLocker lock(&m_mutex);
        m_chunks.append(chunk);
        m_bytes += chunk.size();
    };
}

ChunkCollector::~ChunkCollector()
{
    // The level lambda captures this while the connection belongs to the engine; left connected,
    // it would write into a destroyed collector.
    QObject::disconnect(m_levelConnection);
}

void ChunkCollector::collectLevels(AudioEngine &engine)
{
    QObject::disconnect(m_levelConnection);
    // With the engine as context the connection ends with the engine. The direct connection runs
    // the lambda on the emitting thread, hence the lock.
    m_levelConnection = QObject::connect(
        &engine, &AudioEngine::audioLevel, &engine,
        [this](float level) {
            QMutexLocker lock(&m_mutex);
            m_levels.append(level);
        },
        Qt::DirectConnection);
}

QList<QByteArray> ChunkCollector::chunks() const
{
    QMutexLocker lock(&m_mutex);
    return m_chunks;
}

QByteArray ChunkCollector::all() const
{
    QMutexLocker lock(&m_mutex);
    QByteArray joined;
    joined.reserve(m_bytes);
    for (const QByteArray &chunk : m_chunks)
        joined.append(chunk);
    return joined;
}

qsizetype ChunkCollector::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

QList<float> ChunkCollector::levels() const
{
    QMutexLocker lock(&m_mutex);
    return m_levels;
}

void ChunkCollector::clear()
{
    QMutexLocker lock(&m_mutex);
    m_chunks.clear();
    m_bytes = 0;
    m_levels.clear();
}

QByteArray writeNoiseWav(const QString &path, double seconds, quint32 seed)
{
    QRandomGenerator random(seed);
    // Half a second gives 8000 samples, or 16,000 bytes. The same seed repeats the same samples;
    // the upper bound 8000 is excluded.
    const int samples = static_cast<int>(seconds * 16000);
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(random.bounded(-8000, 8000)), pcm.data() + 2 * i);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(wavBytes(pcm));
    return pcm;
}

QByteArray wavBytes(const QByteArray &pcm)
{
    QByteArray header;
    const auto u32 = [&header](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        header.append(b, 4);
    };
    const auto u16 = [&header](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        header.append(b, 2);
    };
    header.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples. One second of
    // sound gives 32,036.
    u32(static_cast<quint32>(pcm.size() + 36));
    header.append("WAVEfmt ");
    // The format chunk has 16 bytes: PCM, one channel, 16,000 samples a second, 32,000 bytes a
    // second (16,000 x 2), 2 bytes a frame, 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    header.append("data");
    u32(static_cast<quint32>(pcm.size()));
    return header + pcm;
}

QByteArray spokenPcm(const QString &phrase, const QString &folder)
{
    const QString wav = folder + u"/espeak.wav"_s;
    const QString raw = folder + u"/espeak.raw"_s;
    QProcess espeak;
    espeak.setStandardOutputFile(wav);
    espeak.start(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"--stdout"_s, phrase});
    // waitForFinished is also false when the program could not be started, so a missing espeak-ng
    // ends here.
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
        return {};
    QProcess sox;
    sox.start(u"sox"_s,
              {wav, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, u"-e"_s, u"signed-integer"_s, u"-t"_s,
               u"raw"_s, raw});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray constantPcm(qint16 value, int samples)
{
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(value, pcm.data() + 2 * i);
    return pcm;
}
