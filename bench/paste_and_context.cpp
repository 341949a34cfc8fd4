// Times a paste into a real window (until the text shows in the target, and until the previous clipboard is back)
// and one context capture of a plain window, on a private X server with a private accessibility bus.
// Run: bench_paste_and_context [--smoke] [iterations]
#include "BenchSmoke.h"
#include "EventLoopWait.h"
#include "Core/ConfigStore.h"
#include "Desktop/ContextProbes.h"
#include "Desktop/InputWriter.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/AccessibilityTreeAtspi.h"
#include "Platform/ActiveWindowX11.h"
#include "Platform/ClipboardX11.h"
#include "Platform/Clock.h"
#include "Platform/KeyInjectorX11.h"

#include "FakeSettingsSuite.h"
#include "ProcessGuard.h"
#include "SessionBusFixture.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbFixture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// Takes the list by value, so sorting leaves the caller's samples in the order they were measured.
void print(const char *what, QList<double> samples)
{
    // A list can be empty when no restore was seen in time, and last() and the index below need at
    // least one sample.
    if (samples.isEmpty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(samples.begin(), samples.end());
    // Picks the sample at index q * n, rounded down and capped at the last one. With 30 samples
    // the median is index 15 and p90 index 27; with smoke's 2 samples both are index 1, the same
    // value as the maximum.
    const auto at = [&](double q) {
        return samples.at(std::min<qsizetype>(samples.size() - 1, qsizetype(q * samples.size())));
    };
    std::printf("%-34s n=%-3lld median %7.2f ms   p90 %7.2f ms   max %7.2f ms\n", what, (long long)samples.size(),
                at(0.5), at(0.9), samples.last());
}
}

int main(int argc, char **argv)
{
    // When the arguments ask for the target window, the process becomes that window and returns
    // here, before it would start an X server and bus of its own.
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    const bool smoke = takeSmokeArgument(argc, argv);
    // A count on the command line wins over the smoke default of 2; zero, a negative number or
    // text that atoi cannot read as a number gives 1 or more through max.
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : smoke ? 2 : 30;

    TestEnv env;
    XvfbFixture xvfb;
    SessionBusFixture bus;
    if (!xvfb.start() || !bus.start()) {
        std::fprintf(stderr, "Xvfb or dbus-daemon could not be started\n");
        return 1;
    }
    // Has to be set before QApplication is constructed, because the platform plugin is chosen
    // there.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ProcessGuard atspi;
    atspi.start(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--launch-immediately"_s});
    // The bus launcher runs as a separate process, so its name appears on the session bus some
    // time after start() returns.
    waitUntil([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.a11y.Bus"_s).value(); },
              20000);

    SystemClock systemClock;
    FakeSettingsSuite suite;
    ConfigStore config(&suite);
    config.setCopyToClipboard(false);
    ClipboardX11 clipboard;
    KeyInjectorX11 keys;
    AccessibilityPermissionProbeX11 trust;
    // The writer gets pointers to the objects above, so they are declared first and are destroyed
    // after it.
    InputWriter writer(&clipboard, &keys, &trust, &config, &systemClock);

    QList<double> visible, restored, writeCall;
    {
        TestTargetWindow target;
        if (!target.start({u"--own-clipboard"_s})) {
            std::fprintf(stderr, "the target window did not come up\n");
            return 1;
        }
        bool restoredNow = false;
        QElapsedTimer clock;
        double restoredAt = 0;
        // The handler notes the time itself, since the signal may arrive while the loop is still
        // waiting for the text; reading the clock after that wait would give too large a figure.
        QObject::connect(&writer, &InputWriter::pasteboardRestored, &writer, [&] {
            restoredNow = true;
            restoredAt = clock.nsecsElapsed() / 1e6;
        });
        // The target keeps earlier pastes, so each round waits for the whole text so far: in round
        // 1 that is text 0 followed by text 1.
        QString expected;
        for (int i = 0; i < iterations; ++i) {
            const QString text = u"Dictated text %1 with ünïcödé ✓. "_s.arg(i);
            expected += text;
            // Cleared before the write starts, so the previous round's restore cannot count for
            // this one.
            restoredNow = false;
            clock.start();
            // waitFor runs an event loop until the coroutine ends, so signals are delivered during
            // the call.
            const WriteResult result = QCoro::waitFor(writer.write(text));
            writeCall.append(clock.nsecsElapsed() / 1e6);
            if (!result.success) {
                std::fprintf(stderr, "write failed: %s\n", qPrintable(result.error.value_or(QString())));
                return 1;
            }
            if (!target.waitForText(expected, 5000)) {
                std::fprintf(stderr, "the text did not arrive\n");
                return 1;
            }
            // Counted from the same start as writeCall, so this figure includes the time spent in
            // write().
            visible.append(clock.nsecsElapsed() / 1e6);
            // Holds back the next paste until the clipboard is back. A timeout is not fatal: the
            // round adds no sample, and the printed n is lower.
            waitUntil([&] { return restoredNow; }, 5000);
            if (restoredNow)
                restored.append(restoredAt);
        }
    }

    QList<double> capture;
    {
        ActiveWindowX11 windows;
        AccessibilityTreeAtspi tree;
        ContextProbes probes(&windows, &tree, &systemClock);
        TestTargetWindow target;
        target.start({u"--line-edit"_s, u"--select=selected words"_s, u"--title=Plain window"_s});
        // Wait until the window's tree is on the bus before timing.
        waitUntil([&] { return probes.focusedSelectedText(probes.contextDeadline(1.0)).has_value(); }, 20000);
        int complete = 0;
        for (int i = 0; i < iterations; ++i) {
            QElapsedTimer clock;
            clock.start();
            // One budget is created inside the timed span and shared by the three probes that take
            // it, so a slow probe leaves less for the next.
            const AXBudget budget = probes.contextDeadline(1.0);
            const auto app = probes.frontmostAppInfo();
            const auto selected = probes.focusedSelectedText(budget);
            const auto title = probes.focusedWindowTitle(budget);
            const auto web = probes.frontmostBrowserURL(budget);
            // Sampled before the values are checked, so incomplete captures count in the timings
            // too; the printed "complete" figure shows how many there were.
            capture.append(clock.nsecsElapsed() / 1e6);
            if (app && selected == u"selected words"_s && title == u"Plain window"_s && web)
                ++complete;
        }
        std::printf("context captures with every value: %d of %d\n", complete, iterations);
    }

    print("write() returned", writeCall);
    print("write() -> text in target", visible);
    print("write() -> clipboard restored", restored);
    print("context capture (plain window)", capture);
    atspi.stop();
    return 0;
}
