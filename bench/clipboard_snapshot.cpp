// Times the paste at the end of a dictation (from the stop until the paste keys are out), side by side for a window
// that holds a text on the clipboard and one that holds a 4K picture (which Qt encodes only when asked), on a private
// X server. The ratio of the two medians is the figure: the user should not wait for a picture they do not paste.
// With the default 4 s of speech the picture is read while the user speaks (ratio about 1: 0.79 on a loaded 8-core
// machine). A dictation shorter than the owner's encoding waits at the paste for what is left of it, up to 3 s: a
// picture still being prepared then is read on after the paste, and put back when it arrives.
// Run: bench_clipboard_snapshot [--smoke] [dictations] [speaking seconds]
#include "BenchSmoke.h"
#include "EventLoopWait.h"
#include "Core/ConfigStore.h"
#include "Desktop/InputWriter.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/ClipboardX11.h"
#include "Platform/Clock.h"
#include "Platform/KeyInjectorX11.h"

#include "FakeSettingsSuite.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbFixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
double median(QList<double> samples)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

void print(const char *what, const QList<double> &samples)
{
    const double longest = samples.isEmpty() ? 0 : *std::max_element(samples.cbegin(), samples.cend());
    std::printf("stop -> paste, %-22s n=%-3lld median %8.2f ms   max %8.2f ms\n", what, (long long)samples.size(),
                median(samples), longest);
}
} // namespace

int main(int argc, char **argv)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    const bool smoke = takeSmokeArgument(argc, argv);
    const int dictations = argc > 1 ? std::max(1, atoi(argv[1])) : smoke ? 1 : 5;
    const double speakingSeconds = argc > 2 ? std::max(0.0, atof(argv[2])) : smoke ? 0.3 : 4.0;

    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    SystemClock systemClock;
    FakeSettingsSuite suite;
    ConfigStore config(&suite);
    config.setCopyToClipboard(false);
    ClipboardX11 clipboard;
    KeyInjectorX11 keys;
    AccessibilityPermissionProbeX11 trust;
    InputWriter writer(&clipboard, &keys, &trust, &config, &systemClock);

    struct Owner {
        const char *name;
        QString option;
        QList<double> samples;
    };
    QList<Owner> owners{{"text owner", u"--own-clipboard"_s, {}}, {"4K picture owner", u"--own-image"_s, {}}};
    for (int i = 0; i < dictations; ++i) {
        for (Owner &owner : owners) {
            // The window copies anew for each dictation: after a paste the app serves the clipboard itself.
            TestTargetWindow copiedFrom;
            TestTargetWindow target;
            if (!copiedFrom.start({u"--no-field"_s, owner.option}) || !target.start({u"--line-edit"_s})) {
                std::fprintf(stderr, "the windows did not come up\n");
                return 1;
            }
            writer.beginSnapshot();
            waitUntil([] { return false; }, int(speakingSeconds * 1000));
            QElapsedTimer stop;
            stop.start();
            const WriteResult result = QCoro::waitFor(writer.write(u"dictated"_s));
            const double elapsed = stop.nsecsElapsed() / 1e6;
            if (!result.success || !target.waitForText(u"dictated"_s, 5000)) {
                std::fprintf(stderr, "the paste did not arrive\n");
                return 1;
            }
            owner.samples.append(elapsed);
            waitUntil([&] { return !writer.restorePending(); }, 5000);
        }
    }

    for (const Owner &owner : std::as_const(owners))
        print(owner.name, owner.samples);
    std::printf("stop -> paste, picture owner / text owner (medians): %.2f\n",
                median(owners.at(1).samples) / std::max(0.01, median(owners.at(0).samples)));
    return 0;
}
