// CPU of this process while the bubble shows the level meter, against the same time with the bubble hidden (the level
// still changing 30 times a second, as during a recording). Runs on a private Xvfb with the software Qt Quick renderer.
// Arguments: seconds a phase (10), rounds (5).
#include "BenchSmoke.h"
#include "FakeDictationState.h"
#include "Platform/Clock.h"
#include "Shell/BubblePanelManager.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZantocPlugin)

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    double cpuShare = 0; // CPU seconds per wall second
    double framesPerSecond = 0;
};

/** Runs the event loop for `seconds` while a level like speech arrives every 1/30 s, counting the frames `window`
 * shows (none given: no count). */
Measured measure(FakeDictationState &coordinator, double seconds, QQuickWindow *window = nullptr)
{
    int frames = 0;
    QMetaObject::Connection counting;
    if (window)
        counting = QObject::connect(window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    QTimer levels;
    int step = 0;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        ++step;
        coordinator.setAudioLevel(float(0.3 + 0.25 * std::sin(step * 0.4)));
    });
    levels.start(33);
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(qint64(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    const double wallSeconds = double(wall.elapsed()) / 1000.0;
    return {(cpuSeconds() - before) / wallSeconds, frames / wallSeconds};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeArgument(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start())
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    SystemClock clock;
    Clock::install(&clock);
    // Rounds of one phase with the bubble and one without; the shares of a busy machine scatter, their median less.
    const double seconds = argc > 1 ? std::atof(argv[1]) : smoke ? 0.5 : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : smoke ? 1 : 5;

    QQmlEngine engine;
    FakeDictationState coordinator;
    BubblePanelManager manager(&coordinator,
                               [&] { return BubblePanelManager::createPanelWindow(&engine, &coordinator); });
    manager.setupPanel();
    manager.update();

    std::vector<double> shares;
    std::vector<double> frameCosts;
    for (int round = 1; round <= rounds; ++round) {
        coordinator.setState(QStringLiteral("recording"));
        measure(coordinator, smoke ? 0.2 : 1.0); // the bubble fades in, the meter settles
        const Measured shown = measure(coordinator, seconds, qobject_cast<QQuickWindow *>(manager.panel()));
        coordinator.setState(QStringLiteral("idle"));
        measure(coordinator, 0.5);
        const Measured hidden = measure(coordinator, seconds);
        const double share = shown.cpuShare - hidden.cpuShare;
        const double frameMs = shown.framesPerSecond > 0 ? share * 1000 / shown.framesPerSecond : 0;
        std::printf("round %d: bubble shown %.2f %%, %.1f frames per second; without it %.2f %%; "
                    "meter's share %.2f %%, %.3f ms of CPU a frame\n",
                    round, shown.cpuShare * 100, shown.framesPerSecond, hidden.cpuShare * 100, share * 100, frameMs);
        shares.push_back(share);
        frameCosts.push_back(frameMs);
    }
    std::printf("one frame of the meter (median):  %.3f ms of CPU\n", median(frameCosts));
    std::printf("meter's share (median of %d):     %.2f %% of one core (goal under 2 %%)\n", rounds,
                median(shares) * 100);
    Clock::install(nullptr);
    return 0;
}
