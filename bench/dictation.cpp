// A dictation with real parts (DictationRig) on a private X server and a private sound server, the development
// server in this process:
// 1. shortcut press (XTest) to the first audio frame at the server (goal: median under 150 ms), split into the key
//    reaching the coordinator, the speech socket opening at the server, and the first frame; and the press to the
//    first captured audio (the microphone's stream open, its first block), for the first dictation after the start
//    (the warm-up done, the live bubble drawing its first frame meanwhile, as in the app) beside the later ones;
// 2. the second press to the text visible in a focused window of another process, with an immediate final answer
//    and no language-model step (goal: under 150 ms), split into stop, context capture, finalize wait, text stage
//    and paste;
// 3. resident memory growth per minute of capture against the audio's own 1.83 MiB (1.92 MB) per minute (goal: the
//    audio held at most twice), with the development server in a process of its own so that its recording is not
//    counted.
// Usage: bench_dictation [--smoke] [capture seconds, default 120] [all | latency | memory, default all]
#include "BenchSmoke.h"
#include "DictationRig.h"
#include "ProcessGuard.h"
#include "PulseFixture.h"
#include "SpeechRoutes.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbFixture.h"

#include "Desktop/InputWriter.h"
#include "Dictation/RecordingCoordinator.h"
#include "Shell/BubblePanelManager.h"
#include "Shell/RendererChoice.h"
#include "Speech/AudioEngine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

using namespace Qt::StringLiterals;

namespace {

double residentMb(const QString &process = u"self"_s)
{
    QFile statm(u"/proc/"_s + process + u"/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/** Bytes the allocator has handed out and not had back (under AddressSanitizer: its own count). */
double heapInUseMb()
{
#if defined(__SANITIZE_ADDRESS__)
    return double(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
#else
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
#endif
}

double slopePerMinute(const QList<std::pair<double, double>> &samples)
{
    // Least-squares slope over (minutes, value).
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &[x, y] : samples) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(samples.size());
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

struct Figures {
    QList<double> values;
    void add(double v) { values.append(v); }
    [[nodiscard]] QString text() const
    {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty())
            return u"-"_s;
        return u"median %1 ms (min %2, max %3)"_s.arg(sorted.at(sorted.size() / 2), 0, 'f', 1)
            .arg(sorted.first(), 0, 'f', 1)
            .arg(sorted.last(), 0, 'f', 1);
    }
};

// Runs the event loop as the app does, blocking until an event comes, and looks at done() every millisecond.
// (QTest::qWaitFor sleeps 10 ms between rounds of events, which would add up to 10 ms to every hop through the main
// thread and distort the figures.)
bool waitFor(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= ms)
            loop.quit();
    });
    check.setTimerType(Qt::PreciseTimer);
    check.start(1);
    loop.exec();
    return done();
}

int pressToFirstFrame(DictationRig &rig, int runs)
{
    rig.server.setScenario(u"speech.mode"_s, u"normal"_s);
    SpeechRouteState *speech = rig.speech();
    Figures toCoordinator, toSocket, toChunk, toFrame, toFirstOpen, toLaterOpen, toFirstChunk, toLaterChunk;
    for (int run = 0; run < runs; ++run) {
        const int index = int(speech->sessions.size());
        QElapsedTimer clock;
        qint64 coordinatorNs = -1, socketNs = -1, frameNs = -1;
        std::atomic<qint64> chunkNs = -1;
        QObject context;
        // The engine's first chunk, on the capture thread.
        QObject::connect(
            rig.engine.get(), &AudioEngine::audioLevel, &context,
            [&] {
                qint64 none = -1;
                chunkNs.compare_exchange_strong(none, clock.nsecsElapsed());
            },
            Qt::DirectConnection);
        QObject::connect(rig.coordinator.get(), &RecordingCoordinator::stateChanged, &context, [&] {
            if (coordinatorNs < 0 && rig.coordinator->state() == RecordingState::Recording)
                coordinatorNs = clock.nsecsElapsed();
        });
        QObject::connect(speech, &SpeechRouteState::sessionChanged, &context, [&](int changed) {
            if (changed != index)
                return;
            if (socketNs < 0)
                socketNs = clock.nsecsElapsed();
            if (frameNs < 0 && !speech->sessions.at(index).frames.isEmpty())
                frameNs = clock.nsecsElapsed();
        });
        clock.start();
        rig.shortcut();
        // The level goes out after the chunk itself, so the server may have the frame first.
        // The microphone's stream open at the sound server (looked at every millisecond).
        qint64 openNs = -1;
        if (!waitFor(
                [&] {
                    if (openNs < 0 && rig.engine->isRecording())
                        openNs = clock.nsecsElapsed();
                    return frameNs >= 0 && chunkNs.load() >= 0;
                },
                10000)) {
            std::fprintf(stderr, "run %d: no audio reached the server\n", run);
            return 1;
        }
        toCoordinator.add(coordinatorNs / 1e6);
        toSocket.add(socketNs / 1e6);
        toChunk.add(chunkNs.load() / 1e6);
        (run == 0 ? toFirstChunk : toLaterChunk).add(chunkNs.load() / 1e6);
        (run == 0 ? toFirstOpen : toLaterOpen).add(openNs / 1e6);
        toFrame.add(frameNs / 1e6);
        QTest::qWait(400);
        rig.shortcut();
        if (!rig.waitForState(u"idle"_s, 20000))
            return 1;
        QTest::qWait(300);
    }
    std::printf("press to first audio frame at the server, %d runs:\n", runs);
    std::printf("  key reaches the coordinator: %s\n", qPrintable(toCoordinator.text()));
    std::printf("  speech socket open at the server: %s\n", qPrintable(toSocket.text()));
    std::printf("  first audio chunk out of the engine: %s (the 120 ms pause before the microphone included)\n",
                qPrintable(toChunk.text()));
    std::printf("  first audio frame at the server: %s\n", qPrintable(toFrame.text()));
    std::printf("press to the first captured audio (the 120 ms pause included): the microphone's stream open at the "
                "sound server, then its first block out of the engine:\n");
    std::printf("  first dictation after the start (the bubble's first frame meanwhile): open %s; first block %s\n",
                qPrintable(toFirstOpen.text()), qPrintable(toFirstChunk.text()));
    std::printf("  later dictations: open %s; first block %s\n", qPrintable(toLaterOpen.text()),
                qPrintable(toLaterChunk.text()));
    return 0;
}

int stopToVisibleText(DictationRig &rig, int runs)
{
    const QString phrase = u"hello world"_s;
    rig.server.setScenario(u"speech.mode"_s, u"normal"_s);
    rig.server.setScenario(u"speech.finalText"_s, phrase);
    Figures stop, context, finalize, textStage, paste, total;
    for (int run = 0; run < runs; ++run) {
        TestTargetWindow target;
        if (!target.start({u"--line-edit"_s}))
            return 1;
        rig.shortcut();
        if (!rig.waitForState(u"recording"_s, 10000))
            return 1;
        QTest::qWait(1200);
        QElapsedTimer clock;
        qint64 finalizingNs = -1, committingNs = -1, pasteNs = -1;
        QObject watch;
        QObject::connect(rig.coordinator.get(), &RecordingCoordinator::stateChanged, &watch, [&] {
            if (rig.coordinator->state() == RecordingState::Finalizing && finalizingNs < 0)
                finalizingNs = clock.nsecsElapsed();
            if (rig.coordinator->state() == RecordingState::Committing && committingNs < 0)
                committingNs = clock.nsecsElapsed();
        });
        QObject::connect(rig.writer.get(), &InputWriter::injectingKeys, &watch, [&] {
            if (pasteNs < 0)
                pasteNs = clock.nsecsElapsed();
        });
        const qsizetype logBefore = rig.recordingLog().size();
        clock.start();
        rig.shortcut();
        if (!target.waitForText(phrase, 20000)) {
            std::fprintf(stderr, "run %d: the text did not arrive (%s)\n", run, qPrintable(target.text()));
            return 1;
        }
        const qint64 visibleNs = clock.nsecsElapsed();
        rig.waitForState(u"idle"_s, 10000);
        // The context capture's own figure, from the recording log.
        static const QRegularExpression collected(u"collectContext\\(\\) — elapsed=(\\d+)ms"_s);
        const QRegularExpressionMatch match = collected.match(rig.recordingLog().mid(logBefore));
        const double contextMs = match.hasMatch() ? match.captured(1).toDouble() : 0;
        stop.add(finalizingNs / 1e6);
        context.add(contextMs);
        finalize.add((committingNs - finalizingNs) / 1e6 - contextMs);
        textStage.add((pasteNs - committingNs) / 1e6);
        paste.add((visibleNs - pasteNs) / 1e6);
        total.add(visibleNs / 1e6);
        QTest::qWait(1500); // the clipboard goes back before the next run
    }
    std::printf("second press to the text visible in the focused window, %d runs (final answer immediate, no model "
                "step):\n",
                runs);
    std::printf("  total: %s\n", qPrintable(total.text()));
    std::printf("  stop (50 ms tail, microphone stop): %s\n", qPrintable(stop.text()));
    std::printf("  context capture: %s\n", qPrintable(context.text()));
    std::printf("  finalize wait: %s\n", qPrintable(finalize.text()));
    std::printf("  text stage (normalisation, record, paste preparation): %s\n", qPrintable(textStage.text()));
    std::printf("  paste (keys sent to the text shown by the other process): %s\n", qPrintable(paste.text()));
    return 0;
}

int memoryPerMinute(DictationRig &rig, pid_t serverPid, int seconds)
{
    const int sampleMs = std::min(5000, seconds * 500);
    rig.shortcut();
    if (!rig.waitForState(u"recording"_s, 10000))
        return 1;
    QTest::qWait(sampleMs); // allocations of the start settle
    QList<std::pair<double, double>> resident, heap, server; // (minutes, MB)
    QElapsedTimer clock;
    clock.start();
    const auto sample = [&] {
        const double minutes = clock.elapsed() / 60000.0;
        resident.append({minutes, residentMb()});
        heap.append({minutes, heapInUseMb()});
        server.append({minutes, residentMb(QString::number(serverPid))});
    };
    while (clock.elapsed() < seconds * 1000) {
        sample();
        QTest::qWait(sampleMs);
    }
    sample();
    rig.shortcut();
    rig.waitForState(u"idle"_s, 60000);
    rig.coordinator->waitForBackgroundWrites();
    std::printf("memory over %d s of capture (development server in its own process): resident %.1f MB -> %.1f MB, "
                "growth %.2f MiB per minute; heap in use %.1f MB -> %.1f MB, growth %.2f MiB per minute (audio itself: "
                "1.83 MiB per minute; held at most twice: under 3.66); the development server's process: resident "
                "growth %.2f MiB per minute\n",
                seconds, resident.first().second, resident.last().second, slopePerMinute(resident),
                heap.first().second, heap.last().second, slopePerMinute(heap), slopePerMinute(server));
    return 0;
}

/** The development server as a process of its own; its origin, or an empty text. */
QString startServerProcess(ProcessGuard &process)
{
    if (!process.start(QStringLiteral(DEVSERVER_BIN), {u"--port"_s, u"0"_s, u"--scenario"_s, u"speech.mode=normal"_s}))
        return {};
    const QByteArray line = process.readLine(20000);
    if (!line.startsWith("listening on "))
        return {};
    return QString::fromUtf8(line.mid(int(qstrlen("listening on ")))).trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    const bool smoke = takeSmokeArgument(argc, argv);
    const int captureSeconds = smoke ? 2 : argc > 1 ? std::max(20, atoi(argv[1])) : 120;
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray("all");
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The renderer the app would choose on this X server.
    RendererChoice::apply();
    QGuiApplication app(argc, argv);
    PulseFixture pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    int result = 0;
    if (mode == "all" || mode == "latency") {
        DictationRig rig(env.path() + u"/bench"_s);
        QString error;
        if (!rig.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // As the app starts: the bubble made and hidden, then the one-time warm-up.
        Clock::install(&rig.clock);
        const auto uninstall = qScopeGuard([] { Clock::install(nullptr); });
        QQmlEngine engine;
        BubblePanelManager bubble(rig.coordinator.get(), [&engine, &rig] {
            return BubblePanelManager::createPanelWindow(&engine, rig.coordinator.get());
        });
        bubble.setupPanel();
        bubble.update();
        rig.coordinator->warmUpAfterLaunch();
        if (!waitFor([&] { return rig.coordinator->didRunPipelineWarmup(); }, 20000)) {
            std::fprintf(stderr, "the warm-up did not end\n");
            return 1;
        }
        result = pressToFirstFrame(rig, smoke ? 2 : 20);
        if (result == 0)
            result = stopToVisibleText(rig, smoke ? 1 : 10);
    }
    if (result == 0 && (mode == "all" || mode == "memory")) {
        ProcessGuard server;
        const QString origin = startServerProcess(server);
        if (origin.isEmpty()) {
            std::fprintf(stderr, "the development server did not start\n");
            return 1;
        }
        DictationRig rig(env.path() + u"/bench-memory"_s);
        QString error;
        if (!rig.start(&error, origin)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        result = memoryPerMinute(rig, server.pid(), captureSeconds);
    }
    pulse.stop();
    return result;
}
