/*
 * Runs the audio engine on a scripted device list and a hand-fed capture, and checks what reaches
 * its consumer, buffer, level listeners and owner. A test starts the engine, pushes PCM into the
 * fake capture and asserts straight away, since a push has delivered its chunk by the time it
 * returns. Starts, stops and changes of the default device go through the engine's worker, so
 * tests await a task, poll, or queue a stop behind the change before they assert.
 * lifecycleGeneration() counts the starts and moves that succeeded; failures and stops leave it
 * alone.
 */
#include "AudioTestSupport.h"
#include "FakeAudioCapture.h"
#include "FakeAudioDevices.h"
#include "FakeClock.h"
#include "TestEnv.h"

#include "Speech/AudioEngine.h"

#include "Platform/Clock.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace {
// The ids 1 and 7 differ from the list positions 0 and 1, so a lookup that mixed up id and index
// would show.
const QList<AudioSource> kSources{{1, u"testmic"_s, u"Test microphone"_s}, {7, u"usbmic"_s, u"USB microphone"_s}};
}

// The engine's own rules, on a capture the test drives; the same paths against the real server are in
// tst_audiocapture.
class TestAudioEngine : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    // The engine works on raw pointers to both fakes, so they are declared before it: members are
    // destroyed in reverse order, engine first.
    std::unique_ptr<FakeAudioDevices> m_devices;
    std::unique_ptr<FakeAudioCapture> m_capture;
    std::unique_ptr<AudioEngine> m_engine;

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void init()
    {
        m_devices = std::make_unique<FakeAudioDevices>();
        m_devices->setSources(kSources);
        m_capture = std::make_unique<FakeAudioCapture>();
        m_engine = std::make_unique<AudioEngine>(m_devices.get(), m_capture.get());
    }

    void cleanup()
    {
        // The engine goes first because its destructor still has to stop the capture. The check
        // between the resets holds that rule for whatever state a test left behind.
        m_engine.reset();
        QVERIFY(!m_capture->isRunning());
        m_capture.reset();
        m_devices.reset();
    }

    // An empty source stands for the default device. A requested id that is unlisted, empty or
    // absent gives that source and reports std::nullopt as the device used, so the caller can tell
    // that no named device was taken.
    void deviceChoice_data()
    {
        QTest::addColumn<std::optional<QString>>("requested");
        QTest::addColumn<QString>("source");
        QTest::addColumn<std::optional<QString>>("used");
        QTest::newRow("listed device") << std::optional(u"usbmic"_s) << u"usbmic"_s << std::optional(u"usbmic"_s);
        QTest::newRow("unknown device") << std::optional(u"gone"_s) << QString() << std::optional<QString>();
        QTest::newRow("empty id") << std::optional(QString()) << QString() << std::optional<QString>();
        QTest::newRow("no id") << std::optional<QString>() << QString() << std::optional<QString>();
    }
    void deviceChoice()
    {
        QFETCH(std::optional<QString>, requested);
        QFETCH(QString, source);
        QFETCH(std::optional<QString>, used);
        ChunkCollector collector;
        const StartOutcome outcome = startAndWait(*m_engine, requested, collector.consumer());
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.used, used);
        // One entry also rules out a failed first attempt followed by a fallback, as failed
        // attempts are recorded too.
        QCOMPARE(m_capture->starts(), QStringList{source});
        QVERIFY(m_engine->isRecording());
        QCOMPARE(m_engine->lifecycleGeneration(), 1);
    }

    void chunksReachConsumerBufferAndLevel()
    {
        ChunkCollector collector;
        collector.collectLevels(*m_engine);
        // Buffering is switched on before the capture runs, and the very first chunk must already
        // be kept.
        m_engine->startBuffering();
        QVERIFY(!startAndWait(*m_engine, std::nullopt, collector.consumer()).error);

        // The level is the amplitude over 6000: 600 gives 0.1, 0 gives 0 and 6000 gives 1. Three
        // different chunks make a swapped order visible.
        const QByteArray loud = constantPcm(6000, 160), quiet = constantPcm(600, 160), silent = constantPcm(0, 160);
        QVERIFY(m_capture->push(quiet));
        QVERIFY(m_capture->push(silent));
        QCOMPARE(m_engine->bufferedChunks(), (QList<QByteArray>{quiet, silent}));
        QCOMPARE(m_engine->bufferedChunks(), (QList<QByteArray>{quiet, silent})); // reading leaves the buffer as it is
        QVERIFY(m_capture->push(loud));
        QCOMPARE(m_engine->bufferedChunks(), (QList<QByteArray>{quiet, silent, loud}));

        QCOMPARE(collector.chunks(), (QList<QByteArray>{quiet, silent, loud}));
        const QList<float> levels = collector.levels();
        // A failed QCOMPARE leaves the test function, so the indexing below does not run on a
        // shorter list.
        QCOMPARE(levels.size(), 3);
        QVERIFY(qAbs(levels[0] - 0.1f) < 1e-5f);
        QCOMPARE(levels[1], 0.0f);
        QCOMPARE(levels[2], 1.0f);

        // The chunks are joined in arrival order and the buffer is emptied; a second stop, further
        // down, gives an empty array and not the old audio.
        QCOMPARE(m_engine->stopBuffering(), quiet + silent + loud);
        QVERIFY(m_capture->push(loud));
        QCOMPARE(collector.chunks().size(), 4); // still delivered, no longer kept
        QVERIFY(m_engine->bufferedChunks().isEmpty());
        QVERIFY(m_engine->stopBuffering().isEmpty());
    }

    // Level listeners stay connected across a stop and the next start.
    void levelListenersStayAcrossStopAndStart()
    {
        ChunkCollector collector;
        // Connected once, while the consumer is passed again at each start. Two pushes must give
        // two levels: one would mean that the stop cut the connection, three that the second start
        // doubled it.
        collector.collectLevels(*m_engine);
        QVERIFY(!startAndWait(*m_engine, std::nullopt, collector.consumer()).error);
        QVERIFY(m_capture->push(constantPcm(600, 160)));
        QCoro::waitFor(m_engine->stop());
        QVERIFY(!m_capture->isRunning());
        QVERIFY(!m_engine->isRecording());

        QVERIFY(!startAndWait(*m_engine, std::nullopt, collector.consumer()).error);
        QVERIFY(m_capture->push(constantPcm(600, 160)));
        QCOMPARE(collector.chunks().size(), 2);
        QCOMPARE(collector.levels().size(), 2);
    }

    void level_data()
    {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<float>("expected");
        QTest::newRow("silence") << constantPcm(0, 320) << 0.0f;
        QTest::newRow("tenth") << constantPcm(600, 320) << 0.1f;
        QTest::newRow("negative tenth") << constantPcm(-600, 320) << 0.1f;
        QTest::newRow("full scale") << constantPcm(6000, 320) << 1.0f;
        // 32768 / 6000 is about 5.46, which is clamped to 1. The negation of this sample does not
        // fit 16 bits, so its magnitude needs a wider type.
        QTest::newRow("above full scale") << constantPcm(-32768, 320) << 1.0f;
        QTest::newRow("empty") << QByteArray() << 0.0f;
        // One byte holds no whole 16-bit sample. As with empty input, the sample count is zero and
        // the result must be 0, not a division by that count.
        QTest::newRow("half a sample") << QByteArray(1, '\x7f') << 0.0f;
    }
    void level()
    {
        QFETCH(QByteArray, pcm);
        QFETCH(float, expected);
        // The second argument is a length in bytes, not in samples.
        QVERIFY2(qAbs(AudioEngine::level(pcm.constData(), pcm.size()) - expected) < 1e-5f,
                 qPrintable(QString::number(AudioEngine::level(pcm.constData(), pcm.size()))));
    }

    // The source list is checked before the capture is touched, so a refused start leaves an
    // earlier recording on its device and still delivering.
    void noSourceIsNotAuthorizedAndLeavesCaptureAlone()
    {
        ChunkCollector collector;
        QVERIFY(!startAndWait(*m_engine, u"usbmic"_s, collector.consumer()).error);
        m_devices->setSources({});

        const StartOutcome outcome = startAndWait(*m_engine, std::nullopt, collector.consumer());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AudioEngineError::Kind::notAuthorized);
        QCOMPARE(outcome.error->message(), u"Microphone access not authorized"_s);
        QVERIFY(m_capture->isRunning());
        QCOMPARE(m_capture->source(), u"usbmic"_s);
        QVERIFY(m_capture->push(constantPcm(1, 10)));
        QCOMPARE(collector.chunks().size(), 1);
    }

    // Status 3 does not show in its message, 5 does, and the 0 of a missing server comes out as
    // -1.
    void startFailures_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("format refused") << int(IAudioCapture::Outcome::FormatRefused) << 3
                                        << int(AudioEngineError::Kind::converterCreationFailed)
                                        << u"Failed to create audio format converter"_s;
        QTest::newRow("stream failed") << int(IAudioCapture::Outcome::Failed) << 5
                                       << int(AudioEngineError::Kind::auhalSetupFailed)
                                       << u"Audio hardware setup failed (error 5)"_s;
        QTest::newRow("server gone") << int(IAudioCapture::Outcome::NoServer) << 0
                                     << int(AudioEngineError::Kind::auhalSetupFailed)
                                     << u"Audio hardware setup failed (error -1)"_s;
    }
    void startFailures()
    {
        QFETCH(int, outcome);
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // Used up by the start below. The reason text is in none of the expected messages.
        m_capture->failNextStarts({{IAudioCapture::Outcome(outcome), status, u"reason"_s}});
        ChunkCollector collector;
        const StartOutcome result = startAndWait(*m_engine, std::nullopt, collector.consumer());
        QVERIFY(result.error);
        QCOMPARE(int(result.error->kind()), kind);
        QCOMPARE(result.error->message(), message);
        QCOMPARE(QString::fromUtf8(result.error->what()), message);
        QVERIFY(!m_engine->isRecording());
        QCOMPARE(m_engine->lifecycleGeneration(), 0);
    }

    // A warm-up is a start followed by a stop: the chosen device is opened once and nothing is
    // left running. std::nullopt means that there is no failure to report.
    void warmUpAloneLeavesNothingRunning()
    {
        QCOMPARE(QCoro::waitFor(m_engine->warmUp(u"usbmic"_s)), std::nullopt);
        QCOMPARE(m_capture->starts(), QStringList{u"usbmic"_s});
        QVERIFY(!m_capture->isRunning());
        QVERIFY(!m_engine->isRecording());
        QCOMPARE(m_engine->lifecycleGeneration(), 1);
    }

    // When the warm-up's stop comes up, the generation has gone from 1 to 2 and the running
    // capture belongs to the real start, so that stop must leave it alone.
    void warmUpOvertakenByRealStart()
    {
        ChunkCollector collector;
        // Both tasks start at once: the warm-up's start is queued first, the real start second, and the warm-up's
        // stop only after that.
        QCoro::Task<std::optional<QString>> warmUp = m_engine->warmUp(std::nullopt);
        QCoro::Task<StartOutcome> real = tryStart(*m_engine, u"usbmic"_s, collector.consumer());
        // Awaited so that the warm-up's stop has been dealt with; otherwise the checks below could
        // pass before it had a chance to end the capture.
        QCoro::waitFor(warmUp);
        const StartOutcome outcome = QCoro::waitFor(real);
        QVERIFY(!outcome.error);
        QCOMPARE(m_capture->starts(), (QStringList{QString(), u"usbmic"_s}));
        QVERIFY(m_capture->isRunning());
        QVERIFY(m_engine->isRecording());
        QCOMPARE(m_engine->lifecycleGeneration(), 2);
        QVERIFY(m_capture->push(constantPcm(1, 10)));
        QCOMPARE(collector.chunks().size(), 1);
    }

    // The caller's device id (made at run time, so it lives on the heap) and the data its consumer owns are
    // released exactly once by start, stop and warm-up: a closure built inside an awaited expression was released
    // twice, taking a reference from under the caller.
    void callerDataIsReleasedOnce()
    {
        const QString uid = QString::fromLatin1("usbmic");
        const QString callerCopy = uid; // a second holder: a lost reference leaves uid detached
        const auto owned = std::make_shared<int>(0);
        ChunkCollector collector;
        const AudioEngine::DataCallback consumer = [owned, inner = collector.consumer()](const QByteArray &chunk) {
            inner(chunk);
        };

        QVERIFY(!startAndWait(*m_engine, uid, consumer).error);
        // isDetached() is true once a single reference is left. uid and callerCopy make two, so
        // true here would mean that the engine gave back a reference it had not taken.
        QVERIFY(!uid.isDetached());
        QCOMPARE(owned.use_count(), 3); // here, the caller's consumer, the engine's
        QVERIFY(m_capture->push(constantPcm(1, 10)));
        QCOMPARE(collector.chunks().size(), 1);
        QCoro::waitFor(m_engine->stop());
        // stop() must drop the engine's copy of the consumer, taking 3 to 2. Still 3 would be a
        // leak, 1 a double release.
        QCOMPARE(owned.use_count(), 2);

        QCoro::waitFor(m_engine->warmUp(uid));
        QVERIFY(!uid.isDetached());
        QCOMPARE(m_capture->starts(), (QStringList{u"usbmic"_s, u"usbmic"_s}));
        QCOMPARE(callerCopy, u"usbmic"_s);
    }

    // Without sources a start fails as not authorized. The warm-up returns that failure as text,
    // so its caller needs no try block, and the capture is not asked at all.
    void warmUpFailureIsReportedNotThrown()
    {
        m_devices->setSources({});
        const std::optional<QString> failure = QCoro::waitFor(m_engine->warmUp(std::nullopt));
        QVERIFY(failure && !failure->isEmpty());
        QVERIFY(m_capture->starts().isEmpty());
        QCOMPARE(m_engine->lifecycleGeneration(), 0);
    }

    // With no recording there is nothing to move, so a new default must not open the capture.
    void defaultChangeWhileIdleDoesNothing()
    {
        m_devices->setDefaultSource(u"usbmic"_s);
        QCoro::waitFor(m_engine->stop()); // runs after the change on the worker queue
        QVERIFY(m_capture->starts().isEmpty());
    }

    // A new default moves the recording even though usbmic was asked for by id. The restart passes
    // an empty source, so it goes to the default instead of naming testmic.
    void defaultChangeMovesCaptureKeepingConsumerAndBuffer()
    {
        ChunkCollector collector;
        collector.collectLevels(*m_engine);
        m_engine->startBuffering();
        QVERIFY(!startAndWait(*m_engine, u"usbmic"_s, collector.consumer()).error);
        QVERIFY(m_capture->push(constantPcm(600, 10)));

        m_devices->setDefaultSource(u"testmic"_s);
        // The move happens on the worker, so the generation is polled: 1 from the start, 2 once
        // the restart has succeeded. A chunk pushed earlier could still meet the old stream.
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->lifecycleGeneration(), 2, 10000);
        QCOMPARE(m_capture->starts(), (QStringList{u"usbmic"_s, QString()}));
        QVERIFY(m_engine->isRecording());
        QVERIFY(m_capture->push(constantPcm(6000, 10)));
        QCOMPARE(collector.chunks().size(), 2);
        QCOMPARE(collector.levels().size(), 2);
        // One buffer holds both halves, 10 samples of 600 and then 10 of 6000, 40 bytes in all:
        // the move does not clear it.
        QCOMPARE(m_engine->stopBuffering(), constantPcm(600, 10) + constantPcm(6000, 10));
    }

    // The restart goes straight to the default with the same consumer. Had the named device been
    // tried again first, starts() would hold a second usbmic.
    void lostSourceMovesCaptureToDefault()
    {
        ChunkCollector collector;
        QVERIFY(!startAndWait(*m_engine, u"usbmic"_s, collector.consumer()).error);
        m_capture->loseStream();
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->lifecycleGeneration(), 2, 10000);
        QCOMPARE(m_capture->starts(), (QStringList{u"usbmic"_s, QString()}));
        QVERIFY(m_capture->push(constantPcm(1, 10)));
        QCOMPARE(collector.chunks().size(), 1);
    }

    // When the restart fails, the recording ends and configurationChanged tells the owner, who has
    // no pending task that could carry the error.
    void failedMoveEndsCaptureAndTellsOwnerOnMainThread()
    {
        int told = 0;
        bool onMainThread = false;
        connect(m_engine.get(), &AudioEngine::configurationChanged, this, [&] {
            ++told;
            onMainThread = QThread::currentThread() == qApp->thread();
        });
        ChunkCollector collector;
        collector.collectLevels(*m_engine);
        QVERIFY(!startAndWait(*m_engine, std::nullopt, collector.consumer()).error);
        // Set after the first start has succeeded, so that the failure hits the move.
        m_capture->failNextStarts({{IAudioCapture::Outcome::Failed, 25, {}}});

        m_devices->setDefaultSource(u"usbmic"_s);
        // The macro runs the main event loop while it polls, which a signal sent from the worker
        // needs to reach this thread.
        QTRY_COMPARE_WITH_TIMEOUT(told, 1, 10000);
        QVERIFY(onMainThread);
        QVERIFY(!m_engine->isRecording());
        QVERIFY(!m_capture->isRunning());

        // A later change finds nothing to restart.
        m_devices->setDefaultSource(u"testmic"_s);
        // Queued behind the default change, so a restart would be on record by now. The two starts
        // are the first one and the failed move.
        QCoro::waitFor(m_engine->stop());
        QCOMPARE(m_capture->starts().size(), 2);
        QCOMPARE(told, 1);
    }

    void deviceListChangeReachesOwnerOnMainThread()
    {
        int told = 0;
        connect(m_engine.get(), &AudioEngine::deviceListChanged, this, [&] {
            // A failed QCOMPARE returns from the lambda before the increment, so a wrong thread
            // also shows as a missing count.
            QCOMPARE(QThread::currentThread(), qApp->thread());
            ++told;
        });
        m_devices->setSources(kSources.mid(0, 1));
        // No event loop runs in between, so the signal must arrive within setSources() itself.
        QCOMPARE(told, 1);
        QCOMPARE(m_engine->inputDevices(), (QList<AudioInputDevice>{{1, u"testmic"_s, u"Test microphone"_s}}));
        QCOMPARE(m_engine->inputDevice(1), std::optional<AudioInputDevice>({1, u"testmic"_s, u"Test microphone"_s}));
        QCOMPARE(m_engine->inputDevice(7), std::nullopt);
    }

    // The start a dictation asks for 120 ms ahead: the delay runs on the engine's thread, so capture begins on time
    // while the caller's thread runs no events at all (as while a window draws its first frame). A stop asked for
    // during the delay cancels the start: capture never begins.
    void delayedStartRunsWhileTheCallerIsBusyAndAStopCancelsIt()
    {
        SystemClock clock;
        ChunkCollector collector;
        QElapsedTimer elapsed;
        elapsed.start();
        // A QCoro task runs to its first suspension when called, so the delay is under way before
        // anything awaits it.
        QCoro::Task<std::optional<QString>> starting =
            m_engine->startAfter(&clock, 120, std::nullopt, collector.consumer());
        const QDeadlineTimer limit(30000);
        // Yielding handles no events, so a start that needed the caller's event loop would reach
        // the 30 second limit and fail below instead of hanging.
        while (!m_capture->isRunning() && !limit.hasExpired())
            QThread::yieldCurrentThread();
        QVERIFY(m_capture->isRunning());
        QVERIFY(elapsed.elapsed() >= 120);
        QVERIFY(m_capture->push(constantPcm(3000, 160)));
        // 160 samples of 2 bytes make 320 bytes, delivered before the start task is awaited.
        QCOMPARE(collector.bytes(), 320);
        QCOMPARE(QCoro::waitFor(std::move(starting)), std::optional<QString>());
        QCoro::waitFor(m_engine->stop());

        QCoro::Task<std::optional<QString>> cancelled =
            m_engine->startAfter(&clock, 120, std::nullopt, collector.consumer());
        QCoro::Task<> stopping = m_engine->stop();
        // Gives true for a cancelled start and false for one that went through; other exceptions
        // pass on. The task is a by-value parameter, so the coroutine's frame owns it while
        // suspended.
        const auto endsCancelled = [](QCoro::Task<std::optional<QString>> start) -> QCoro::Task<bool> {
            try {
                co_await start;
            } catch (const AudioEngine::StartCancelled &) {
                co_return true;
            }
            co_return false;
        };
        QVERIFY(QCoro::waitFor(endsCancelled(std::move(cancelled))));
        QCoro::waitFor(std::move(stopping));
        // The one start is from the first half of the test.
        QCOMPARE(m_capture->starts().size(), 1);
        QVERIFY(!m_capture->isRunning());
        QVERIFY(!m_engine->isRecording());
    }

    // The delayed start lists the sources and chooses one while the delay runs: on a real server a listing is a
    // round trip, and one made after the delay holds the first samples up by as long. At the delay's end the stream
    // starts with nothing asked of the device list.
    void delayedStartChoosesTheSourceDuringTheDelay()
    {
        // The test moves this clock itself, so work done before and after the end of the delay can
        // be told apart without real timing.
        FakeClock clock;
        ChunkCollector collector;
        QCoro::Task<std::optional<QString>> starting =
            m_engine->startAfter(&clock, 120, u"usbmic"_s, collector.consumer());
        m_engine->waitForQueuedWork();
        const int listedDuringTheDelay = m_devices->listings();
        QCOMPARE(listedDuringTheDelay, 1);
        QVERIFY(!m_capture->isRunning());
        clock.advance(120);
        // A second wait, because the start that follows the delay may still have to run on the
        // worker.
        m_engine->waitForQueuedWork();
        QCOMPARE(m_capture->starts(), QStringList{u"usbmic"_s});
        QCOMPARE(m_devices->listings(), listedDuringTheDelay);
        QCOMPARE(QCoro::waitFor(std::move(starting)), std::optional(u"usbmic"_s));
    }

    // The engine is destroyed in the middle of a recording. push() returning false shows that the
    // capture hands out no further chunk to an engine that is gone.
    void destructionStopsCaptureAndWorker()
    {
        ChunkCollector collector;
        QVERIFY(!startAndWait(*m_engine, std::nullopt, collector.consumer()).error);
        m_engine.reset();
        QVERIFY(!m_capture->isRunning());
        QVERIFY(!m_capture->push(constantPcm(1, 10)));
    }
};

// Creates the application object that the event loop and qApp->thread() rely on. The moc output
// follows the class because Q_OBJECT is used in a source file.
QTEST_MAIN(TestAudioEngine)
#include "tst_audioengine.moc"
