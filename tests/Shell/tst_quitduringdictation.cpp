// Quitting while the user dictates, with the built app (sanitizers on in the test build) on a private desktop, its
// "Mute System Audio" on: every way out, the app's own quit commands and the signals a session or a terminal sends,
// ends the dictation in order and the app with status 0. No sanitizer report, the speakers the recording muted are
// on again, no microphone stream is left and no mute marker waits for the next start. A dictation the user has
// already stopped is kept, with its recording, whichever way the session ends the app.

#include "Core/SettingsSuites.h"
#include "CrashLogText.h"
#include "DesktopDriver.h"
#include "Dictation/RecordingCoordinator.h"
#include "Platform/TerminationSignals.h"
#include "ProcessRun.h"
#include "SessionManagerFixture.h"
#include "Speech/SystemAudio.h"
#include "StatusNotifierWatcherFixture.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"
#include "TestEnv.h"
#include "WholeAppRig.h"
#include "XvfbFixture.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <X11/keysym.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 30000;
// The diagnostic log's line for a lost display.
const QString kDisplayLost = QStringLiteral("[Display] the connection to the X server is lost");

QString screenshots()
{
    return QStringLiteral(ZANTOC_BINARY_DIR "/screenshots");
}

/** The mute marker a run leaves while the output is muted by it, in the app's settings. */
bool muteMarkerLeft()
{
    const SettingsSuites::Suites settings = SettingsSuites::make();
    return settings.appGroupOrStandard()->contains(QString::fromLatin1(SystemAudio::kMarkerKey));
}

/** Connections to a listening Unix socket, accepted or still waiting (the kernel lists both under its path). */
int connectionsTo(const QString &socketPath)
{
    QFile table(u"/proc/net/unix"_s);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QByteArray path = line.split(' ').constLast();
        count += path == socketPath.toUtf8() || path == '@' + socketPath.toUtf8() ? 1 : 0;
    }
    return count;
}
} // namespace

class TestQuitDuringDictation : public QObject
{
    Q_OBJECT
    WholeAppRig m_rig;
    std::unique_ptr<DesktopDriver> m_desktop;
    std::unique_ptr<StatusNotifierWatcherFixture> m_tray;
    qsizetype m_errorsSeen = 0;
    qsizetype m_outputSeen = 0;

    /** Launches the app signed in and waits until its main view listens for the dictation shortcut. */
    bool launchToTheMainView(const QList<int> &ignoredSignals = {})
    {
        if (!m_rig.launchApp({}, ignoredSignals))
            return false;
        // A first start may show the permissions screen before the main view.
        if (const auto proceed = m_desktop->waitFor(m_rig.appPid(), u"Continue"_s, u"push button"_s, 3000))
            m_desktop->click(*proceed);
        return m_desktop->waitFor(m_rig.appPid(), u"Home"_s, u"page tab"_s, kWaitMs).has_value();
    }

    /** Taps the dictation shortcut and waits until the microphone is open and the speakers are muted. */
    bool startMutedDictation()
    {
        return m_desktop->tap(XK_Control_R)
            && QTest::qWaitFor([this] { return m_rig.pulse().recordingClients() == std::optional(1); }, kWaitMs)
            && QTest::qWaitFor([this] { return m_rig.pulse().sinkMuted() == std::optional(true); }, kWaitMs);
    }

    /** What the app wrote to stdout, and the sanitizer's reports on stderr, since the last look. */
    QString newOutput()
    {
        const QString output = m_rig.appOutput().mid(m_outputSeen);
        m_outputSeen += output.size();
        return output;
    }
    QString newSanitizerReports()
    {
        const QString errors = m_rig.appErrors().mid(m_errorsSeen);
        m_errorsSeen += errors.size();
        return errors.contains(u"Sanitizer"_s) || errors.contains(u"runtime error"_s) ? errors.left(4000) : QString();
    }

    /** The next start puts back the output an earlier run left muted and forgets the marker; then it quits. */
    void nextStartPutsTheOutputBack()
    {
        QVERIFY(launchToTheMainView());
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.pulse().sinkMuted(), std::optional(false), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!muteMarkerLeft(), kWaitMs);
        QCOMPARE(::kill(pid_t(m_rig.appPid()), SIGTERM), 0);
        QVERIFY(m_rig.waitForAppExit(kWaitMs));
        newOutput();
        const QString reports = newSanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_rig.start(), qPrintable(m_rig.error()));
        m_desktop = std::make_unique<DesktopDriver>();
        QVERIFY(m_desktop->display());
        m_tray = std::make_unique<StatusNotifierWatcherFixture>();
        QVERIFY(m_tray->start());
        QVERIFY2(m_rig.seedSignedIn(), qPrintable(m_rig.error()));
        const SettingsSuites::Suites settings = SettingsSuites::make();
        settings.appGroupOrStandard()->setValue(u"zantoc.muteSystemDuringRecording"_s, true);
        settings.appGroupOrStandard()->sync();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_desktop->screenshot(screenshots(),
                                  u"quitduringdictation-failed-"_s + QString::fromUtf8(QTest::currentDataTag()));
        m_rig.stopApp();
    }

    void cleanupTestCase()
    {
        m_rig.keepAppOutput(screenshots(), u"quitduringdictation"_s);
        m_desktop.reset();
        m_tray.reset();
    }

    void quitWhileRecording_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("zantoc --quit (the desktop entry's Quit)") << u"--quit"_s;
        QTest::newRow("Ctrl+Q in the main window") << u"ctrl+q"_s;
        QTest::newRow("Quit Zantoc in the tray menu") << u"tray"_s;
        QTest::newRow("SIGTERM (the session ends)") << u"SIGTERM"_s;
        QTest::newRow("SIGINT (Ctrl+C in the terminal)") << u"SIGINT"_s;
        QTest::newRow("SIGHUP (the terminal closes)") << u"SIGHUP"_s;
    }
    void quitWhileRecording()
    {
        QFETCH(QString, way);
        QVERIFY(launchToTheMainView());
        const QString trayItem = way == u"tray"_s ? m_tray->waitForItem(kWaitMs) : QString();
        QCOMPARE(m_rig.pulse().sinkMuted(), std::optional(false));

        // The dictation shortcut (a tap of the right Control key): the microphone opens, the speakers go quiet.
        QVERIFY(m_desktop->tap(XK_Control_R));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.pulse().recordingClients(), std::optional(1), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.pulse().sinkMuted(), std::optional(true), kWaitMs);
        m_rig.pulse().speak(u"open the door"_s); // chunks flow to the speech server meanwhile

        if (way == u"--quit"_s) {
            QProcess action;
            QVERIFY(runToEnd(action, QStringLiteral(ZANTOC_APP_BIN), {way}, kWaitMs));
            QCOMPARE(action.exitCode(), 0);
        } else if (way == u"ctrl+q"_s) {
            QVERIFY(m_desktop->tap(XK_q, {XK_Control_L}));
        } else if (way == u"tray"_s) {
            QVERIFY2(m_tray->triggerMenuEntry(trayItem, u"Quit Zantoc"_s), qPrintable(m_tray->lastError()));
        } else {
            const int number = way == u"SIGTERM"_s ? SIGTERM : way == u"SIGINT"_s ? SIGINT : SIGHUP;
            QCOMPARE(::kill(pid_t(m_rig.appPid()), number), 0);
        }

        m_rig.waitForAppExit(kWaitMs);
        const QString errors = m_rig.appErrors().mid(m_errorsSeen);
        m_errorsSeen += errors.size();
        const QString output = m_rig.appOutput().mid(m_outputSeen);
        m_outputSeen += output.size();
        QVERIFY2(!m_rig.appRunning(), "the app did not end");
        // Everything that went wrong, in one message.
        QStringList problems;
        if (m_rig.pulse().sinkMuted() != std::optional(false))
            problems << u"the speakers stay muted"_s;
        if (m_rig.pulse().recordingClients() != std::optional(0))
            problems << u"a microphone stream is left"_s;
        if (errors.contains(u"Sanitizer"_s) || errors.contains(u"runtime error"_s))
            problems << u"the terminal shows:\n"_s + errors.left(4000);
        if (m_rig.appExitCode() != 0)
            problems << (m_rig.appExitCode() ? u"exit code "_s + QString::number(*m_rig.appExitCode())
                                             : u"ended by a signal"_s);
        // The quit found the dictation running and ended it.
        if (!output.contains(u"prepareToQuit() — state=recording"_s))
            problems << u"no orderly end of the dictation in the log"_s;
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"; "_s)));
        const SettingsSuites::Suites settings = SettingsSuites::make();
        QVERIFY(!settings.appGroupOrStandard()->contains(QString::fromLatin1(SystemAudio::kMarkerKey)));
    }

    // Started with nohup, which ignores SIGHUP, and in the background of a script, which ignores SIGINT as well: the
    // terminal closing, or Ctrl+C in it, leaves the app running. SIGTERM still ends it in order.
    void ignoredSignalsStayIgnored_data()
    {
        QTest::addColumn<QList<int>>("ignored");
        QTest::newRow("nohup zantoc") << QList<int>{SIGHUP};
        QTest::newRow("nohup zantoc & (from a script)") << QList<int>{SIGHUP, SIGINT};
    }
    void ignoredSignalsStayIgnored()
    {
        QFETCH(QList<int>, ignored);
        QVERIFY(launchToTheMainView(ignored));
        const auto app = pid_t(m_rig.appPid());
        for (const int number : ignored)
            QCOMPARE(::kill(app, number), 0);
        QVERIFY(m_rig.appRunning());
        QCOMPARE(::kill(app, SIGTERM), 0);
        m_rig.waitForAppExit(kWaitMs);
        QVERIFY2(!m_rig.appRunning(), "the app did not end");
        QCOMPARE(m_rig.appExitCode(), std::optional(0));
        const QString output = newOutput();
        QVERIFY(output.contains(u"quit — SIGTERM received"_s));
        for (const int number : ignored) {
            const QString line = u"quit — "_s + TerminationSignals::name(number) + u" received"_s;
            QVERIFY2(!output.contains(line), qPrintable(line));
        }
        const QString reports = newSanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports));
    }

    // A signal that comes while the app is still setting itself up, here while it waits for the X server (a display
    // of its own, stopped by its pid until the signal is sent): the app ends with status 0 instead of by the signal.
    void signalDuringTheLaunch_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalDuringTheLaunch()
    {
        QFETCH(int, number);
        XvfbFixture display; // the app started meanwhile uses it: it names itself in DISPLAY until it goes
        QVERIFY(display.start());
        const QString socket = u"/tmp/.X11-unix/X"_s + display.display().mid(1);
        const int before = connectionsTo(socket);
        QVERIFY(before > 0);
        QCOMPARE(::kill(display.pid(), SIGSTOP), 0);
        const auto resume = qScopeGuard([&display] { ::kill(display.pid(), SIGCONT); });
        QVERIFY(m_rig.launchApp());
        QVERIFY(QTest::qWaitFor([&] { return connectionsTo(socket) > before || !m_rig.appRunning(); }, kWaitMs));
        QVERIFY2(m_rig.appRunning(), "the app ended before it reached the display");
        QCOMPARE(::kill(pid_t(m_rig.appPid()), number), 0);
        QCOMPARE(::kill(display.pid(), SIGCONT), 0);
        m_rig.waitForAppExit(kWaitMs);
        QVERIFY2(!m_rig.appRunning(), "the app did not end");
        QVERIFY2(!m_rig.appEndingSignal(),
                 qPrintable(u"ended by signal "_s + QString::number(m_rig.appEndingSignal().value_or(0))));
        QCOMPARE(m_rig.appExitCode(), std::optional(0));
        newOutput();
        const QString reports = newSanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports));
    }

    // A quit that waits, here for a sound server that stopped answering (stopped by its pid) while the dictation had
    // the speakers muted: a second SIGTERM ends the app at once, by that signal. The mute marker stays, and the next
    // start puts the speakers back.
    void secondSignalEndsAtOnce()
    {
        QVERIFY(launchToTheMainView());
        QVERIFY(startMutedDictation());
        const pid_t server = m_rig.pulse().serverPid();
        QCOMPARE(::kill(server, SIGSTOP), 0);
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        const auto app = pid_t(m_rig.appPid());
        QCOMPARE(::kill(app, SIGTERM), 0);
        QVERIFY(QTest::qWaitFor(
            [this] { return m_rig.appOutput().mid(m_outputSeen).contains(u"quit — SIGTERM received"_s); }, kWaitMs));
        QCOMPARE(::kill(app, SIGTERM), 0);
        m_rig.waitForAppExit(kWaitMs);
        resume.dismiss();
        QCOMPARE(::kill(server, SIGCONT), 0);
        QVERIFY2(!m_rig.appRunning(), "the app did not end");
        QCOMPARE(m_rig.appEndingSignal(), std::optional(SIGTERM));
        newOutput();
        const QString reports = newSanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports));
        // The unmute the quit had sent may still reach the server once it runs again, or not: the marker stays.
        QVERIFY(muteMarkerLeft());
        nextStartPutsTheOutputBack();
    }

    // A logout stops the sound server along with the apps: the quit cannot unmute the speakers, and keeps the mute
    // marker. The next start finds the server back with the speakers still muted (the server keeps the mute it saw
    // last), unmutes them and forgets the marker.
    void quitWithTheSoundServerGone()
    {
        QVERIFY(launchToTheMainView());
        QVERIFY(startMutedDictation());
        m_rig.pulse().stop();
        bool serverBack = false;
        const auto restart = qScopeGuard([&] {
            if (!serverBack)
                m_rig.pulse().start();
        });
        QCOMPARE(::kill(pid_t(m_rig.appPid()), SIGTERM), 0);
        m_rig.waitForAppExit(kWaitMs);
        QVERIFY2(!m_rig.appRunning(), "the app did not end");
        QCOMPARE(m_rig.appExitCode(), std::optional(0));
        newOutput();
        const QString reports = newSanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports));
        QVERIFY(muteMarkerLeft());

        serverBack = true;
        QVERIFY2(m_rig.pulse().start(), qPrintable(m_rig.pulse().error()));
        QVERIFY(m_rig.pulse().pactl({u"set-sink-mute"_s, u"speaker"_s, u"1"_s}));
        nextStartPutsTheOutputBack();
    }

    // The user has stopped a 6.5 s dictation and the speech server is slow (here it never answers): the app ends
    // while it waits for the final text, or while it sends the recording once more (the fallback), the ways a logout
    // ends it: the signal a session's end sends, the session manager's "die", or the display going away first (the X
    // server stopped). What was recorded is kept: one record as a failed dictation leaves it, with the WAV file of
    // the recording, for History to transcribe again. Without its display the app is ended by exit() from whichever
    // of its threads meets the broken connection first: with OpenGL and Qt Quick's threaded render loop (a desktop
    // with a GPU) that can be the render thread.
    void quitAfterTheStopKeepsTheRecording_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<QString>("way");
        QTest::newRow("SIGTERM while finalizing") << u"finalizing"_s << u"SIGTERM"_s;
        QTest::newRow("SIGTERM during the fallback re-transcription") << u"fallback"_s << u"SIGTERM"_s;
        QTest::newRow("the session manager ends the session while finalizing") << u"finalizing"_s << u"session"_s;
        QTest::newRow("the display ends while finalizing") << u"finalizing"_s << u"display"_s;
        QTest::newRow("the display ends while finalizing, a render thread drawing")
            << u"finalizing"_s << u"display, threaded"_s;
        // Logging rules that users set to quiet Qt's messages, in the app's environment: the platform's warning of
        // the broken connection is not shown, and the recording is kept all the same.
        QTest::newRow("the display ends while finalizing, a render thread drawing, Qt's warnings off")
            << u"finalizing"_s << u"display, threaded; QT_LOGGING_RULES=default.warning=false"_s;
        QTest::newRow("the display ends while finalizing, every Qt message off")
            << u"finalizing"_s << u"display; QT_LOGGING_RULES=*=false"_s;
    }
    void quitAfterTheStopKeepsTheRecording()
    {
        QFETCH(QString, during);
        QFETCH(QString, way);
        QVERIFY2(m_rig.restartApiServer({u"speech.mode=silent"_s}), qPrintable(m_rig.error()));
        const auto usualServer = qScopeGuard([this] { m_rig.restartApiServer(); });
        const QString storePath = TranscribeRecordStore::defaultFilePath();
        const int recordsBefore = TranscribeRecordStore(storePath).count();
        const qsizetype outputBefore = m_rig.appOutput().size();
        const qsizetype errorsBefore = m_rig.appErrors().size();
        const qsizetype displayLossesBefore = crashLogText().count(kDisplayLost);
        SessionManagerFixture session;
        if (way == u"session"_s)
            QVERIFY(session.start()); // the app joins it as it starts
        const bool threaded = way.startsWith(u"display, threaded"_s);
        const QString rules = way.section(u"; QT_LOGGING_RULES="_s, 1);
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        const QByteArray usualRules = qgetenv("QT_LOGGING_RULES");
        const auto usualRenderer = qScopeGuard([&] {
            for (const char *name : {"QSG_RHI_BACKEND", "QSG_RENDER_LOOP", "QSG_INFO"})
                qunsetenv(name);
            qputenv("ASAN_OPTIONS", sanitizer);
            qputenv("QT_LOGGING_RULES", usualRules);
        });
        if (!rules.isEmpty())
            qputenv("QT_LOGGING_RULES", (usualRules.isEmpty() ? QByteArray() : usualRules + ';') + rules.toUtf8());
        if (threaded) {
            // OpenGL through Mesa's software rasteriser on the test's X server, each window drawn by a thread of its
            // own. The leak scan is off (Mesa's leaks are expected with the display gone; the slow unwinder the
            // other rows use deadlocks in Mesa's shader compiler).
            qputenv("QSG_RHI_BACKEND", "opengl");
            qputenv("QSG_RENDER_LOOP", "threaded");
            qputenv("QSG_INFO", "1");
            qputenv("ASAN_OPTIONS", sanitizer + ":detect_leaks=0:fast_unwind_on_malloc=1");
        }
        QVERIFY(launchToTheMainView());
        if (threaded) {
            QTRY_VERIFY_WITH_TIMEOUT(m_rig.appErrors().mid(errorsBefore).contains(u"threaded render loop"_s), kWaitMs);
            QVERIFY2(m_rig.appErrors().mid(errorsBefore).contains(u"Using QRhi with backend OpenGL"_s),
                     qPrintable(m_rig.appErrors().mid(errorsBefore).left(4000)));
        }

        QVERIFY(m_desktop->tap(XK_Control_R));
        QElapsedTimer recording;
        recording.start();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.pulse().recordingClients(), std::optional(1), kWaitMs);
        const qint64 microphoneSeenAt = recording.elapsed();
        QVERIFY(m_rig.pulse().speak(u"open the door"_s));
        QTest::qWait(int(std::max<qint64>(0, 6500 - recording.elapsed())));
        const qint64 stoppedAt = recording.elapsed();
        QVERIFY(m_desktop->tap(XK_Control_R));
        const QString waiting = during == u"finalizing"_s
            ? u"stopSession() — state=finalizing, waiting for ASR final..."_s
            : u"attemptPostRecordingRetranscribe() — retranscribing "_s;
        // The live wait gives up after 15 s and more; the fallback then waits as long again.
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.appOutput().mid(outputBefore).contains(waiting), 3 * kWaitMs);
        const QRegularExpressionMatch started =
            QRegularExpression(u"startSession\\(\\) — state=recording, recordingId=([0-9A-F-]{36})"_s)
                .match(m_rig.appOutput().mid(outputBefore));
        QVERIFY(started.hasMatch());
        const QString id = started.captured(1);

        if (way == u"session"_s) {
            QVERIFY(session.endSession());
        } else if (way.startsWith(u"display"_s)) {
            // The X server closes the app's connection, as when it ends.
            const QList<DesktopDriver::TopLevel> windows = m_desktop->windowsOf(m_rig.appPid());
            QVERIFY(!windows.isEmpty());
            XKillClient(m_desktop->display(), windows.first().id);
            XSync(m_desktop->display(), False);
        } else {
            QCOMPARE(::kill(pid_t(m_rig.appPid()), way == u"SIGTERM"_s ? SIGTERM : SIGHUP), 0);
        }
        m_rig.waitForAppExit(kWaitMs);
        QVERIFY2(!m_rig.appRunning(), "the app did not end");
        const QString errors = m_rig.appErrors().mid(errorsBefore);
        m_errorsSeen = m_rig.appErrors().size();
        m_outputSeen = m_rig.appOutput().size();
        QStringList problems;
        // Without its display the app keeps the recording and ends at once, nothing torn down, on whichever thread
        // met the loss: no report of any thread, the render thread's included.
        if (errors.contains(u"Sanitizer"_s) || errors.contains(u"runtime error"_s))
            problems << u"the terminal shows:\n"_s + errors.left(4000);
        // Without its display the app says so in its diagnostic log, whatever the logging rules; the rules the user
        // set still decide what the terminal shows.
        if (way.startsWith(u"display"_s) && crashLogText().count(kDisplayLost) <= displayLossesBefore)
            problems << u"the diagnostic log does not tell of the lost display"_s;
        if (!rules.isEmpty() && errors.contains(u"The X11 connection broke"_s))
            problems << u"the platform's warning shows, though the logging rules turn it off"_s;
        // The app ends with status 0; without its display the platform ends it with a status of its own.
        if (!m_rig.appExitCode() || (!way.startsWith(u"display"_s) && m_rig.appExitCode() != 0))
            problems << (m_rig.appExitCode() ? u"exit code "_s + QString::number(*m_rig.appExitCode())
                                             : u"ended by a signal"_s);

        TranscribeRecordStore store(storePath);
        if (store.count() != recordsBefore + 1)
            problems << u"%1 new records"_s.arg(store.count() - recordsBefore);
        TranscribeRecord *record = store.record(id);
        if (!record)
            problems << u"no record of the dictation"_s;
        QVERIFY2(record, qPrintable(problems.join(u"; "_s)));
        if (record->transcribeContent() != u"[ASR service error]"_s
            || record->fields().rawTranscribeContent != std::optional(u"__ASR_SERVICE_ERROR__"_s))
            problems << u"the record reads "_s + record->transcribeContent();
        QFile wav(record->audioFilePath());
        const bool wavThere = !record->audioFilePath().isEmpty() && wav.open(QIODevice::ReadOnly);
        if (!wavThere)
            problems << u"no WAV file at \""_s + record->audioFilePath() + u'"';
        QVERIFY2(wavThere, qPrintable(problems.join(u"; "_s)));
        // The file holds the recording, with the speech in it: every sample of the app's stream, from when the sound
        // server had it open (when this test saw it, at the latest) to the stop tapped here (the app records on for
        // 50 ms after it takes the tap in). Nothing of that depends on how busy the machine is. The microphone opens
        // 120 ms after the press, however long the app's windows took to draw meanwhile (a first frame with OpenGL
        // in software compiles shaders for a while); with a build beside, the app's threads wake up to 0.2 s late, at
        // the pause's end as at the stop (the time is then lost at one end, gained at the other): its start gets that
        // much beyond the pause, a microphone held up by a first frame misses more. At the end only what came in
        // while the stop reached the microphone. The dictation is as long as the app's main thread saw it: it takes
        // the taps in a few tenths of a second late on a busy machine.
        const QByteArray bytes = wav.readAll();
        const QByteArray samples = bytes.mid(44);
        const double seconds = double(samples.size()) / 32000.0;
        const double dictation = double(record->recordingStartTime().msecsTo(record->recordingEndTime())) / 1000.0;
        int peak = 0;
        for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
            peak = std::max(peak, std::abs(int(qint16(quint8(samples[i]) | quint8(samples[i + 1]) << 8))));
        const double heard = dictation - double(RecordingCoordinator::micStartDelayMs) / 1000.0;
        const double streamSeen = double(stoppedAt - microphoneSeenAt) / 1000.0;
        if (bytes.left(44) != RecordingCoordinator::wavHeader(quint32(samples.size())) || dictation < 6.0
            || seconds < streamSeen || seconds < heard - 0.35
            || seconds > heard + double(RecordingCoordinator::tailMs) / 1000.0 + 0.5 || peak < 1000)
            problems << u"the WAV file is not the recording: %1 s of audio for a %2 s dictation (the stream seen open "
                        u"for %3 s before the stop), peak %4"_s.arg(seconds)
                            .arg(dictation)
                            .arg(streamSeen)
                            .arg(peak);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"; "_s)));
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            QCoreApplication app(argc, argv);
            TestQuitDuringDictation test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_quitduringdictation.moc"
