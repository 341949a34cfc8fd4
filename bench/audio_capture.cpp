// Capture on the virtual microphone of a private PulseAudio: time from AudioEngine::start to the first chunk, and the
// CPU this process spends per second of capture (goals: 150 ms and 1 % of one core).
//
// The capture's cost follows how often the server hands over samples. Behind the virtual microphone that is set by
// the keeper stream's latency (a quarter of it), so the figures are given for a 20 ms keeper (a wake-up every 5 ms)
// and an 80 ms keeper (every 20 ms, like a typical sound card period).
#include "AudioTestSupport.h"
#include "BenchSmoke.h"
#include "PulseFixture.h"
#include "TestEnv.h"

#include "Platform/AudioBackends.h"
#include "Speech/AudioEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double serverCpuMs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after "pid (comm)".
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int measure(int keeperLatencyMs, bool smoke)
{
    std::printf("keeper latency %d ms\n", keeperLatencyMs);
    PulseFixture pulse(keeperLatencyMs);
    if (!pulse.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    AudioBackends backends = makeAudioBackends();
    AudioEngine engine(backends.devices.get(), backends.capture.get());

    const int runs = smoke ? 3 : 20;
    QList<double> firstChunkMs;
    for (int run = 0; run < runs; ++run) {
        std::atomic<qint64> firstNs{-1};
        QElapsedTimer clock;
        clock.start();
        const StartOutcome outcome = startAndWait(engine, std::nullopt, [&](const QByteArray &) {
            qint64 none = -1;
            firstNs.compare_exchange_strong(none, clock.nsecsElapsed());
        });
        if (outcome.error) {
            std::fprintf(stderr, "start failed: %s\n", outcome.error->what());
            return 1;
        }
        while (firstNs.load() < 0 && clock.elapsed() < 5000)
            spin(1);
        firstChunkMs.append(firstNs.load() / 1e6);
        QCoro::waitFor(engine.stop());
    }
    const double firstEver = firstChunkMs.takeFirst();
    std::sort(firstChunkMs.begin(), firstChunkMs.end());
    std::printf("  start to first chunk: first start after the server came up %.1f ms; next %d starts: "
                "min %.1f ms, median %.1f ms, max %.1f ms\n",
                firstEver, int(firstChunkMs.size()), firstChunkMs.first(), firstChunkMs.at(firstChunkMs.size() / 2),
                firstChunkMs.last());

    // Steady capture with a consumer and a level callback, as the dictation pipeline runs it.
    std::atomic<qint64> bytes{0};
    std::atomic<float> lastLevel{0};
    QObject::connect(
        &engine, &AudioEngine::audioLevel, &engine, [&](float level) { lastLevel = level; }, Qt::DirectConnection);
    engine.startBuffering();
    const StartOutcome outcome =
        startAndWait(engine, std::nullopt, [&](const QByteArray &chunk) { bytes += chunk.size(); });
    if (outcome.error)
        return 1;
    spin(500);
    const int captureSeconds = smoke ? 1 : 10;
    const double cpuBefore = processCpuMs(), serverBefore = serverCpuMs(pulse.serverPid());
    const qint64 bytesBefore = bytes.load();
    QElapsedTimer wall;
    wall.start();
    spin(captureSeconds * 1000);
    const double seconds = wall.elapsed() / 1000.0;
    const double cpuPerSecond = (processCpuMs() - cpuBefore) / seconds;
    const double serverPerSecond = (serverCpuMs(pulse.serverPid()) - serverBefore) / seconds;
    const double audioSeconds = (bytes.load() - bytesBefore) / 32000.0;
    QCoro::waitFor(engine.stop());
    engine.stopBuffering();
    std::printf("  capture: %.1f s of audio in %.1f s; this process %.2f ms CPU per second (%.2f %% of one core); "
                "sound server %.1f ms per second (with the keeper stream)\n",
                audioSeconds, seconds, cpuPerSecond, cpuPerSecond / 10.0, serverPerSecond);
    return 0;
}

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeArgument(argc, argv);
    TestEnv env;
    QCoreApplication app(argc, argv);
    if (smoke)
        return measure(20, true);
    return measure(20, false) != 0 || measure(80, false) != 0 ? 1 : 0;
}
