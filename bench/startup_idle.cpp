// Start-up and idle cost of the real app binary on the whole-app test desktop (private X server with openbox, buses,
// sound server with a microphone, sign-in provider, API server with pocketsphinx), measured from the outside:
//  - exec to the main window's first frame (the window's pixels change from what the screen showed), signed in;
//  - resident memory after start-up and after N dictations (shortcut tap, speech into the microphone, tap again,
//    text pasted into a focused window);
//  - CPU over 60 s of idle with the main window hidden, how often each thread of the app woke meanwhile, and which
//    timers fired on its main thread (the app's timer trace, ZANTOC_TIMER_TRACE, read by development builds).
//
//   bench_startup_idle [--smoke] [--runs 5] [--dictations 100] [--idle-seconds 60]

#include "BenchSmoke.h"
#include "DesktopDriver.h"
#include "SessionBusFixture.h"
#include "StatusNotifierWatcherFixture.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "WholeAppRig.h"
#include "XvfbFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>
#include <QThread>

#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/** A "<name>: <n> kB" field of /proc/<pid>/status in MiB. */
double statusMiB(qint64 pid, const QString &field)
{
    for (const QString &line : readFile(u"/proc/%1/status"_s.arg(pid)).split(u'\n')) {
        if (line.startsWith(field + u':'))
            return line.section(u' ', 1, 1, QString::SectionSkipEmpty).toDouble() / 1024.0;
    }
    return 0;
}

/** VmRSS of a process in MiB. */
double residentMiB(qint64 pid)
{
    return statusMiB(pid, u"VmRSS"_s);
}

/** "<total> MiB (heap and other anonymous <n>, mapped files <n>, shared memory <n>)" */
QString residentParts(qint64 pid)
{
    return u"%1 MiB (heap and other anonymous %2, mapped files %3, shared memory %4)"_s
        .arg(residentMiB(pid), 0, 'f', 1)
        .arg(statusMiB(pid, u"RssAnon"_s), 0, 'f', 1)
        .arg(statusMiB(pid, u"RssFile"_s), 0, 'f', 1)
        .arg(statusMiB(pid, u"RssShmem"_s), 0, 'f', 1);
}

/** Resident memory of pid by what is mapped (a file's name, "[heap]", "anonymous"), largest first, in MiB. */
QList<std::pair<QString, double>> residentByMapping(qint64 pid)
{
    QMap<QString, double> sizes;
    QString current;
    for (const QString &line : readFile(u"/proc/%1/smaps"_s.arg(pid)).split(u'\n')) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.isEmpty())
            continue;
        if (!fields.first().endsWith(u':')) { // a mapping's first line: range perms offset dev inode [path]
            current = fields.size() > 5 ? fields.mid(5).join(u' ').section(u'/', -1) : u"anonymous"_s;
        } else if (fields.first() == u"Rss:"_s && fields.size() > 1) {
            sizes[current] += fields.at(1).toDouble() / 1024.0;
        }
    }
    QList<std::pair<QString, double>> result;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        result.append({it.key(), it.value()});
    std::sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return result;
}

void printLargestMappings(qint64 pid, int count)
{
    const QList<std::pair<QString, double>> mappings = residentByMapping(pid);
    for (qsizetype i = 0; i < std::min<qsizetype>(count, mappings.size()); ++i)
        std::printf("    %7.1f MiB  %s\n", mappings.at(i).second, qPrintable(mappings.at(i).first));
}

/** utime + stime of a process or thread in clock ticks. */
qint64 cpuTicks(const QString &statPath)
{
    const QString stat = readFile(statPath);
    const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : 0;
}

/** Per thread of pid: "name (tid)" -> times it was put on a CPU (schedstat's third field). */
QMap<QString, qint64> threadWakeups(qint64 pid)
{
    QMap<QString, qint64> result;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString name = readFile(tasks + u'/' + tid + u"/comm"_s).trimmed();
        const QStringList schedstat = readFile(tasks + u'/' + tid + u"/schedstat"_s).split(u' ');
        if (schedstat.size() >= 3)
            result.insert(name + u" ("_s + tid + u')', schedstat.at(2).trimmed().toLongLong());
    }
    return result;
}

/** The app's main window: its viewable top-level window at least 800 pixels wide. */
Window mainWindowOf(DesktopDriver &desktop, qint64 pid)
{
    for (const DesktopDriver::TopLevel &window : desktop.windowsOf(pid)) {
        if (window.geometry.width() >= 800)
            return Window(window.id);
    }
    return 0;
}

/**
 * True once the app has drawn into the window. Qt maps its windows without a background, so until the first frame the
 * window shows what was below it: on this bare X server the root window's weave, where neighbouring pixels always
 * differ. A drawn window is mostly even areas, and more than one colour.
 */
bool painted(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage *image =
        XGetImage(display, window, 0, 0, uint(attributes.width), uint(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool differs = false;
    qint64 pairs = 0;
    qint64 even = 0;
    for (int y = 0; y < attributes.height; y += 7) {
        for (int x = 0; x + 1 < attributes.width; x += 7) {
            const unsigned long pixel = XGetPixel(image, x, y);
            differs = differs || pixel != first;
            ++pairs;
            even += pixel == XGetPixel(image, x + 1, y) ? 1 : 0;
        }
    }
    XDestroyImage(image);
    return differs && even * 2 > pairs;
}

struct StartUp {
    double firstFrameMs = -1;
    double pollMs = 0;
    double cpuMs = 0; ///< the app's processor time (all threads) until then
};

/** Launches the app and watches for its main window's first painted frame. */
StartUp measureStartUp(WholeAppRig &rig, DesktopDriver &desktop)
{
    StartUp result;
    QElapsedTimer elapsed;
    elapsed.start();
    if (!rig.launchApp())
        return result;
    int polls = 0;
    while (elapsed.elapsed() < 30000) {
        ++polls;
        const Window window = mainWindowOf(desktop, rig.appPid());
        if (window && painted(desktop.display(), window)) {
            result.firstFrameMs = double(elapsed.nsecsElapsed()) / 1e6;
            result.pollMs = result.firstFrameMs / polls;
            result.cpuMs = 1000.0 * double(cpuTicks(u"/proc/%1/stat"_s.arg(rig.appPid()))) / double(sysconf(_SC_CLK_TCK));
            return result;
        }
    }
    return result;
}

/** Files named like pattern under the app's data folder (XDG_DATA_HOME), and their total size in bytes. */
std::pair<int, qint64> dataFiles(const QString &pattern)
{
    std::pair<int, qint64> found{0, 0};
    QDirIterator it(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")), {pattern}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++found.first;
        found.second += it.fileInfo().size();
    }
    return found;
}

/** The timer trace's lines from byte offset on, counted by what fired (the time stamp dropped), most frequent first. */
QList<std::pair<QString, int>> timersFired(const QString &tracePath, qint64 offset)
{
    QFile file(tracePath);
    QMap<QString, int> counts;
    if (file.open(QIODevice::ReadOnly) && file.seek(offset)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                ++counts[QString::fromUtf8(line.mid(line.indexOf(' ') + 1))];
        }
    }
    QList<std::pair<QString, int>> result;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        result.append({it.key(), it.value()});
    std::sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return result;
}

int argument(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    const bool smoke = takeSmokeArgument(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    SessionBusFixture bus;
    if (!xvfb.start() || !bus.start()) {
        std::fprintf(stderr, "Xvfb or the session bus could not be started\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = argument(arguments, u"--runs"_s, smoke ? 1 : 5);
    const int dictations = argument(arguments, u"--dictations"_s, smoke ? 1 : 100);
    const int idleSeconds = argument(arguments, u"--idle-seconds"_s, smoke ? 2 : 60);
    const int settleMs = smoke ? 1000 : 5000;

    WholeAppRig rig;
    if (!rig.start() || !rig.seedSignedIn()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(rig.error()));
        return 1;
    }
    DesktopDriver desktop;
    // A panel with a tray, so the app lives on with its window closed.
    StatusNotifierWatcherFixture tray;
    if (!tray.start()) {
        std::fprintf(stderr, "the tray host could not be started\n");
        return 1;
    }

    // Every start traces its main thread's timers; the last start's trace is read while idle.
    const QString tracePath = env.path() + u"/timer-trace.txt"_s;
    qputenv("ZANTOC_TIMER_TRACE", QFile::encodeName(tracePath));

    // Start-up, signed in: the main window comes up at once.
    QList<double> startUps;
    QList<double> startUpCpu;
    double pollMs = 0;
    for (int run = 0; run < runs; ++run) {
        const StartUp startUp = measureStartUp(rig, desktop);
        if (startUp.firstFrameMs < 0) {
            QStringList windows;
            for (const DesktopDriver::TopLevel &window : desktop.windowsOf(rig.appPid()))
                windows << u"%1 %2x%3"_s.arg(window.title).arg(window.geometry.width()).arg(window.geometry.height());
            std::fprintf(stderr, "run %d: no first frame (app %s, windows: %s); its standard error:\n%s\n", run,
                         rig.appRunning() ? "running" : "ended", qPrintable(windows.join(u", "_s)),
                         qPrintable(rig.appErrors()));
            return 1;
        }
        startUps << startUp.firstFrameMs;
        startUpCpu << startUp.cpuMs;
        pollMs = std::max(pollMs, startUp.pollMs);
        if (run + 1 < runs)
            rig.stopApp();
    }
    std::printf("exec to first frame of the main window (ms, %d runs):", runs);
    for (double ms : startUps)
        std::printf(" %.0f", ms);
    std::sort(startUps.begin(), startUps.end());
    std::printf("; median %.0f (screen polled every %.1f ms)\n", startUps.at(startUps.size() / 2), pollMs);
    std::printf("  the app's processor time until then (ms, all threads):");
    for (double ms : startUpCpu)
        std::printf(" %.0f", ms);
    std::printf("\n");

    // Let the launch's own work (warm-up, profile, vocabulary) end before the memory is read.
    QTest::qWait(settleMs);
    const qint64 pid = rig.appPid();
    std::printf("resident memory after start-up: %s; largest parts:\n", qPrintable(residentParts(pid)));
    printLargestMappings(pid, 10);

    // Dictations into a focused window.
    TestTargetWindow target;
    if (!target.start({u"--line-edit"_s})) {
        std::fprintf(stderr, "the target window did not start\n");
        return 1;
    }
    const QString speech = rig.pulse().speechFile(u"hello world one two three"_s);
    int landed = 0;
    QElapsedTimer dictationTime;
    dictationTime.start();
    double afterFirst = 0;
    std::pair<int, qint64> storeAfterFirst;
    for (int i = 0; i < dictations; ++i) {
        const qsizetype before = target.text().size();
        const int recordingsBefore = dataFiles(u"*.wav"_s).first;
        desktop.tap(XK_Control_R);
        QTest::qWait(300);
        rig.pulse().play(speech);
        desktop.tap(XK_Control_R);
        // A dictation ends with its recording written, and with its text pasted when words were heard.
        QElapsedTimer wait;
        wait.start();
        while (dataFiles(u"*.wav"_s).first == recordingsBefore && wait.elapsed() < 20000)
            QTest::qWait(20);
        while (target.text().size() == before && wait.elapsed() < 3000)
            QTest::qWait(20);
        if (target.text().size() != before)
            ++landed;
        QTest::qWait(300);
        if (i == 0) {
            afterFirst = residentMiB(pid);
            storeAfterFirst = dataFiles(u"*.store*"_s);
        }
    }
    QTest::qWait(3000);
    const double afterDictations = residentMiB(pid);
    const QString afterDictationsParts = residentParts(pid);
    const auto [recordings, recordingBytes] = dataFiles(u"*.wav"_s);
    const auto storeFiles = dataFiles(u"*.store*"_s);
    std::printf("dictations: %d of %d pasted text, %d recordings (%.1f MiB) in %.0f s\n", landed, dictations,
                recordings, double(recordingBytes) / 1048576.0, double(dictationTime.elapsed()) / 1000.0);
    std::printf("resident memory after the first dictation: %.1f MiB; after %d: %.1f MiB (%+.1f MiB from the "
                "first; the record store grew %+.2f MiB on disk)\n",
                afterFirst, dictations, afterDictations, afterDictations - afterFirst,
                double(storeFiles.second - storeAfterFirst.second) / 1048576.0);
    std::printf("  after %d: %s; largest parts:\n", dictations, qPrintable(afterDictationsParts));
    printLargestMappings(pid, 10);
    target.stop();

    // Idle with the main window closed (its close button; the app stays in the tray).
    desktop.closeWindow(mainWindowOf(desktop, pid));
    QTest::qWait(3000);
    if (mainWindowOf(desktop, pid) != 0 || !rig.appRunning()) {
        std::fprintf(stderr, "the main window did not hide, or the app ended\n");
        return 1;
    }
    const qint64 traceOffset = QFileInfo(tracePath).size();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const QMap<QString, qint64> wakeupsBefore = threadWakeups(pid);
    const qint64 ticksBefore = cpuTicks(u"/proc/%1/stat"_s.arg(pid));
    QTest::qWait(idleSeconds * 1000);
    const qint64 ticksAfter = cpuTicks(u"/proc/%1/stat"_s.arg(pid));
    const QMap<QString, qint64> wakeupsAfter = threadWakeups(pid);
    const double cpuSeconds = double(ticksAfter - ticksBefore) / double(ticksPerSecond);
    std::printf("idle %d s, window hidden: CPU %.3f s = %.2f %% of a core\n", idleSeconds, cpuSeconds,
                100.0 * cpuSeconds / idleSeconds);
    std::printf("thread wake-ups while idle (per second):\n");
    for (auto it = wakeupsAfter.cbegin(); it != wakeupsAfter.cend(); ++it) {
        const qint64 count = it.value() - wakeupsBefore.value(it.key(), 0);
        if (count > 0)
            std::printf("  %-40s %6lld (%.1f/s)\n", qPrintable(it.key()), static_cast<long long>(count),
                        double(count) / idleSeconds);
    }
    const QList<std::pair<QString, int>> timers = timersFired(tracePath, traceOffset);
    std::printf("timers fired on the main thread while idle:%s\n", timers.isEmpty() ? " none" : "");
    for (const auto &[timer, count] : timers)
        std::printf("  %6d  %s\n", count, qPrintable(timer));
    // Its standard output carries the app's own diagnostic lines; warnings and errors go to the standard error.
    const QString errors = rig.appErrors();
    if (!errors.trimmed().isEmpty())
        std::printf("the app wrote to its standard error:\n%s\n", qPrintable(errors));
    return 0;
}
