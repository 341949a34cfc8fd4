// A dictation with real parts (DictationRig) on a private X server and a private sound server, the development
// server in this process:
// 1. shortcut press (XTest) to the first audio frame at the server (goal: median under 150 ms), split into the key
//    reaching the coordinator, the speech socket opening at the server, and the first frame;
// 2. the second press to the text visible in a focused window of another process, with an immediate final answer
//    and no language-model step (goal: under 150 ms), split into stop, context capture, finalize wait, text stage
//    and paste;
// 3. resident memory growth per minute of capture against the audio's own 1.83 MiB (1.92 MB) per minute (goal: the
//    audio held at most twice).
// Usage: bench_dictation [capture seconds, default 120]
#include "DictationRig.h"
#include "PulseFixture.h"
#include "SpeechRoutes.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbFixture.h"

#include "Desktop/InputWriter.h"
#include "Dictation/RecordingCoordinator.h"
#include "Speech/AudioEngine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

double residentMb()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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

bool waitFor(const std::function<bool()> &done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

int pressToFirstFrame(DictationRig &rig, int runs)
{
    rig.server.setScenario(u"speech.mode"_s, u"normal"_s);
    SpeechRouteState *speech = rig.speech();
    Figures toCoordinator, toSocket, toFrame;
    for (int run = 0; run < runs; ++run) {
        const int index = int(speech->sessions.size());
        QElapsedTimer clock;
        qint64 coordinatorNs = -1, socketNs = -1, frameNs = -1;
        QObject context;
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
        if (!waitFor([&] { return frameNs >= 0; }, 10000)) {
            std::fprintf(stderr, "run %d: no audio reached the server\n", run);
            return 1;
        }
        toCoordinator.add(coordinatorNs / 1e6);
        toSocket.add(socketNs / 1e6);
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
    std::printf("  first audio frame at the server: %s (the 120 ms pause before the microphone included)\n",
                qPrintable(toFrame.text()));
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

int memoryPerMinute(DictationRig &rig, int seconds)
{
    rig.server.setScenario(u"speech.mode"_s, u"normal"_s);
    rig.shortcut();
    if (!rig.waitForState(u"recording"_s, 10000))
        return 1;
    QTest::qWait(5000); // allocations of the start settle
    QList<std::pair<double, double>> samples; // (minutes, MB)
    // The development server runs in this process and keeps every frame it receives: its share is left out.
    const auto serverHeldMb = [&rig] {
        qint64 bytes = 0;
        for (const RecordedSpeechSession &session : rig.speech()->sessions)
            bytes += session.audioBytes();
        return double(bytes) / (1024.0 * 1024.0);
    };
    const double serverBefore = serverHeldMb();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        samples.append({clock.elapsed() / 60000.0, residentMb()});
        QTest::qWait(5000);
    }
    samples.append({clock.elapsed() / 60000.0, residentMb()});
    // Least-squares slope of resident memory over time.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &[x, y] : samples) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(samples.size());
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double serverPerMinute = (serverHeldMb() - serverBefore) / (clock.elapsed() / 60000.0);
    rig.shortcut();
    rig.waitForState(u"idle"_s, 60000);
    rig.coordinator->waitForBackgroundWrites();
    std::printf("memory over %d s of capture: resident %.1f MB -> %.1f MB, growth %.2f MB per minute, of which the "
                "development server's recording %.2f: the app %.2f MB per minute (audio itself: 1.83 MiB per minute; "
                "held at most twice: under 3.66)\n",
                seconds, samples.first().second, samples.last().second, slope, serverPerMinute,
                slope - serverPerMinute);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    const int captureSeconds = argc > 1 ? std::max(20, atoi(argv[1])) : 120;
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    PulseFixture pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    int result = 0;
    {
        DictationRig rig(env.path() + u"/bench"_s);
        QString error;
        if (!rig.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        result = pressToFirstFrame(rig, 20);
        if (result == 0)
            result = stopToVisibleText(rig, 10);
        if (result == 0)
            result = memoryPerMinute(rig, captureSeconds);
    }
    pulse.stop();
    return result;
}
