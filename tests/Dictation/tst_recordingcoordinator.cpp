/*
 * Runs a RecordingCoordinator from key press to idle with fakes for the microphone, speech client,
 * clipboard, keys, output and settings around it. Each test row gets a fresh Rig; a test presses a
 * key, feeds audio, lets a fake client answer and then checks state, log, analytics, sounds,
 * pastes, records and WAV files. Most waiting is in fake time: the clock moves only when the test
 * advances it, after main-thread events and the engine's worker have been drained. Work on real
 * threads is awaited in real time, and background writes must be awaited before records or files
 * are read.
 */
#include "AudioTestSupport.h"
#include "FailingSpeechPeer.h"
#include "FakeAccessibilityTree.h"
#include "FakeActiveWindowSource.h"
#include "FakeAnalyticsClient.h"
#include "FakeAudioCapture.h"
#include "FakeAudioDevices.h"
#include "FakeClipboardAccess.h"
#include "FakeClock.h"
#include "FakeFnUsage.h"
#include "FakeKeyboardTap.h"
#include "FakeKeyInjector.h"
#include "FakeOutputMute.h"
#include "FakePermissionProbes.h"
#include "FakeSettingsSuite.h"
#include "FakeSoundPlayer.h"
#include "FakeSpeechClient.h"
#include "FakeSystemLog.h"
#include "FakeTokenProvider.h"
#include "Installed.h"
#include "TestEnv.h"

#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "Desktop/ContextProbes.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/InputWriter.h"
#include "Desktop/SoundEffects.h"
#include "Dictation/RecordingCoordinator.h"
#include "Pages/History/HistoryRecordModel.h"
#include "Speech/AudioEngine.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/LLMPostprocessError.h"
#include "Speech/Retranscription.h"
#include "Speech/SystemAudio.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"
#include "Stores/ShortcutStore.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include "Speech/ASRClientError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QSemaphore>
#include <QUuid>

#include <QCoroSignal>

#include <atomic>
#include <cmath>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Makes the optional context a registered meta type, so that a test data column can hold it and
// QFETCH can read it back as the same type.
Q_DECLARE_METATYPE(std::optional<PostprocessContext>)

namespace {

// A tiny file system of its own mounted over a folder for the length of a test, so that writes run out of space.
struct SmallDisk {
    // Mount point, kept so that the destructor unmounts exactly the folder the constructor
    // covered.
    QString path;
    // False when the mount was refused, as it is for an ordinary user. Callers must check it
    // before relying on the size limit; otherwise they would be writing to the real disk.
    bool mounted = false;

    // Covers the folder, which must exist already, with a tmpfs of the given size. What the folder
    // held before is hidden until the unmount. No error is raised here: the outcome is left in
    // mounted, so that a test can skip itself.
    SmallDisk(const QString &folder, qint64 bytes)
        : path(folder)
    {
        // The size option is in bytes, so 16 * 1024 gives "size=16384,mode=0700". The array is a
        // named local because mount() reads it through a plain pointer.
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                          options.constData())
            == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open; a
        // plain unmount would fail as busy and leave the folder covered for later tests.
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time, so the object stays where it was built;
    // std::optional::emplace creates it in place.
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
};

/** Every stored value of a record, for comparing a record with itself at another time. */
QString recordText(const TranscribeRecord &record)
{
    const TranscribeRecord::Fields &f = record.fields();
    // Absent values become "(none)" and present ones their text, so a missing value and an empty
    // string do not compare equal.
    const auto optional = [](const auto &value) {
        return value ? QVariant::fromValue(*value).toString() : u"(none)"_s;
    };
    // Times keep their milliseconds and the segment bytes are written as hex, so small changes
    // still alter the text. A field added to the record has to be added here too, or a rewrite of
    // it would go unnoticed.
    return QStringList{f.id,
                       f.recordingStartTime.toString(Qt::ISODateWithMs),
                       f.recordingEndTime.toString(Qt::ISODateWithMs),
                       f.audioFilePath,
                       f.transcribeMethod,
                       f.transcribeContent,
                       optional(f.rawTranscribeContent),
                       f.segmentsData ? QString::fromLatin1(f.segmentsData->toHex()) : u"(none)"_s,
                       f.firstPacketTime.toString(Qt::ISODateWithMs),
                       f.vadConfirmTime.toString(Qt::ISODateWithMs),
                       f.recordingModeRaw,
                       optional(f.actionId),
                       optional(f.postprocessTimeMs),
                       f.createdAt.toString(Qt::ISODateWithMs)}
        .join(u" | "_s);
}

// One block of constant samples well above the silence level the tests use. The default of 320
// samples is 640 bytes, or 20 ms at the 16,000 Hz the session asks for.
QByteArray loudPcm(int samples = 320)
{
    return constantPcm(3000, samples);
}

// The coordinator with every part around it faked, on a clock the test moves.
struct Rig {
    // The fields below are built in the order they are declared and hold pointers to one another,
    // so a part must stand after the ones it points to. Destruction runs the other way, which ends
    // the coordinator before the fakes it uses.
    TestEnv *env;
    FakeClock clock;
    FakeSettingsSuite settings;
    FakeSettingsSuite standard;
    ConfigStore config{&settings};
    FakeAudioDevices devices;
    FakeAudioCapture capture;
    AudioEngine engine{&devices, &capture};
    FakeOutputMute output;
    SystemAudio systemAudio{&output, &settings, &clock};
    FakeSoundPlayer player;
    SoundEffects sounds{&player, &config};
    FakeActiveWindowSource windows;
    FakeAccessibilityTree tree{&clock};
    ContextProbes probes{&windows, &tree, &clock};
    FakeClipboardAccess clipboard;
    FakeKeyInjector keys;
    FakeAccessibilityPermissionProbe trust;
    InputWriter writer{&clipboard, &keys, &trust, &config, &clock};
    // Hands out the token for a reconnect ("test-token"), while the first connection uses
    // storedToken. The different texts let a test see which source a client was given.
    FakeTokenProvider tokens;
    FakeAnalyticsClient analytics;
    // A store file of its own for each Rig, so that a record count in one test is not affected by
    // the records of another.
    TranscribeRecordStore records;
    FakeSpeechClientFactory speech{&clock};
    // Empty means signed out. The coordinator reads it through a callback, so a test can change it
    // between two key presses.
    std::optional<QString> storedToken = u"stored-token"_s;
    // The text of each model request, noted before any answer exists, so a request that is
    // cancelled or fails is still counted.
    QStringList llmCalls;
    // Replaces the default model step when set. It may hold references to a test's locals, so a
    // task it returns has to end, or no longer need those locals, before the test function
    // returns.
    std::function<QCoro::Task<QString>(LLMPostprocess::Request, CancelToken)> llm;
    // The audio of each fallback recognition, noted when it is asked for. An empty list shows that
    // the fallback was not tried at all.
    QList<QByteArray> transcribed;
    // Replaces the fallback recognition when set; without it the fallback fails with "no server",
    // so tests that expect a text from it must set one.
    std::function<QCoro::Task<QString>(QByteArray)> transcribe;
    std::unique_ptr<HotwordsStore> hotwords; // empty unless a test adds words
    std::unique_ptr<IdentityManager> identities; // none active unless a test picks one
    // Held by pointer so that a test can destroy it early, or build a second one on the same
    // folders and store. Code that runs after a test must allow for it being null.
    std::unique_ptr<RecordingCoordinator> coordinator;
    QString dataFolder;
    /** What the coordinator was built with, for a test that builds another one (a later start of the app). */
    RecordingCoordinator::Dependencies dependencies;

    // Builds a signed-in user with one microphone, an unmuted speaker and permission to paste,
    // which is the state in which a plain dictation succeeds. Tests then take away the one thing
    // they are about. The random names keep the data folder and the store of each row apart.
    explicit Rig(TestEnv *e)
        : env(e)
        , dataFolder(e->path() + u"/data-"_s + QUuid::createUuid().toString(QUuid::Id128))
        , records(e->path() + u"/records-%1.store"_s.arg(QUuid::createUuid().toString(QUuid::Id128)))
    {
        devices.setSources({{1, u"testmic"_s, u"Test microphone"_s}});
        output.sinks.insert(u"speaker"_s, FakeOutputMute::Sink{});
        output.defaultSink = u"speaker"_s;
        trust.trusted = true;
        // The paste target fetches the text at once.
        keys.onPaste = [this] { clipboard.fetch(); };
        config.setEnableSoundEffects(true);
        RecordingCoordinator::Dependencies deps;
        deps.engine = &engine;
        // Each connection the coordinator opens goes through this factory and ends up in
        // speech.clients, oldest first, which is how the tests count reconnects.
        deps.makeSpeechClient = speech.factory();
        deps.apiOrigin = u"http://127.0.0.1:9"_s;
        // The callbacks capture this, so the Rig must stay at one address while a coordinator or a
        // copy of the dependencies exists. The test class keeps it behind a unique_ptr.
        deps.storedAccessToken = [this] { return storedToken; };
        deps.tokens = &tokens;
        deps.config = &config;
        deps.systemAudio = &systemAudio;
        deps.sounds = &sounds;
        deps.probes = &probes;
        deps.writer = &writer;
        hotwords =
            std::make_unique<HotwordsStore>(HotwordsStore::Dependencies{{}, dataFolder, nullptr, {}, &clock}, false);
        identities = std::make_unique<IdentityManager>(
            IdentityManager::Dependencies{{}, nullptr, &settings, u"production"_s, {}});
        deps.hotwords = hotwords.get();
        deps.identities = identities.get();
        // This lambda is not a coroutine itself: it returns the task of another one. A coroutine
        // lambda with captures would read them from the lambda object after a suspension, when
        // that object may be gone.
        deps.postprocess = [this](LLMPostprocess::Request request, CancelToken cancel) -> QCoro::Task<QString> {
            llmCalls.append(request.text);
            if (llm)
                return llm(std::move(request), std::move(cancel));
            // The inner coroutine has no captures and takes the text by value, so the text lives
            // in the coroutine frame. The suffix makes a text that went through the model differ
            // from the recognised one.
            return [](QString text) -> QCoro::Task<QString> { co_return text + u" (edited)"_s; }(request.text);
        };
        // The audio is noted before the answer is chosen, so a failing fallback leaves its input
        // in transcribed too.
        deps.transcribeOnce = [this](QByteArray pcm, std::optional<QString>) -> QCoro::Task<QString> {
            transcribed.append(pcm);
            if (transcribe)
                return transcribe(pcm);
            return []() -> QCoro::Task<QString> {
                throw std::runtime_error("no server");
                // Not reached, but a co_return in the body is what makes this lambda a coroutine.
                // The exception is therefore stored in the task and thrown where the coordinator
                // awaits it.
                co_return QString();
            }();
        };
        deps.records = &records;
        // Separate from the suite behind config: the flag that marks the first successful
        // dictation is read and written here.
        deps.standardSettings = &standard;
        deps.clock = &clock;
        deps.dataFolder = dataFolder;
        // A new log file for each Rig, so that a test which counts a line in it counts only its
        // own dictations.
        deps.logPath = e->logFolder() + u"recording-%1.log"_s.arg(QUuid::createUuid().toString(QUuid::Id128));
        deps.appLaunchTime = clock.now();
        // The copy must be taken before deps is moved into the coordinator; afterwards its
        // callbacks and strings would be in a moved-from state.
        dependencies = deps;
        coordinator = std::make_unique<RecordingCoordinator>(std::move(deps));
    }

    ~Rig()
    {
        // End whatever the scenario left suspended (a dictation waiting for its server, a model step or a pause on
        // this clock), so that no coroutine outlives the test.
        if (coordinator && coordinator->state() != RecordingState::Idle)
            QCoro::waitFor(coordinator->cancelPending());
        // Jumps straight to the next sleeper instead of stepping, so a 60 s model answer left
        // behind takes one round. The minimum of 1 ms keeps the clock moving when something is due
        // now, and the limit of 1000 rounds ends the loop if a coroutine keeps going back to
        // sleep.
        for (int i = 0; i < 1000 && clock.pendingCount() > 0; ++i) {
            QCoreApplication::processEvents();
            clock.advance(std::max<qint64>(1, clock.nextDueIn()));
        }
        // A test may have destroyed the coordinator itself. When it is there, its writers have to
        // finish while the store and the data folder still exist.
        if (coordinator)
            coordinator->waitForBackgroundWrites();
        // Delivers what the last writers and coroutines queued for the main thread, before the
        // objects they are meant for are destroyed.
        QCoreApplication::processEvents();
    }

    /** Runs events and moves the clock in small steps until done() or the fake time limit. */
    /**
     * Lets the work in flight run to where it waits for the clock: the engine's worker thread and the main thread's
     * queued events, back and forth, so that how fast the machine is never decides what the fake clock sees.
     */
    void settle()
    {
        // One round is not enough, since an event on the main thread can queue engine work whose
        // result is a new event. The closing call after the loop delivers what the fifth round of
        // engine work posted.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            engine.waitForQueuedWork();
        }
        QCoreApplication::processEvents();
    }
    // The condition is tested before the clock moves, so one that already holds costs no fake
    // time. With a limit of 500 and steps of 10 it is tested at 0, 10, ... 500 ms, the clock then
    // moves once more, and a last test follows at 510 ms. A false result means the limit passed in
    // fake time, however long that took in reality.
    bool runUntil(const std::function<bool()> &done, qint64 limitMs = 60000, qint64 stepMs = 10)
    {
        for (qint64 spent = 0; spent <= limitMs; spent += stepMs) {
            settle();
            if (done())
                return true;
            clock.advance(stepMs);
        }
        settle();
        return done();
    }
    /** Moves the clock by ms, letting the capture thread and queued work catch up on the way. */
    void pass(qint64 ms)
    {
        // Steps of at most 10 ms let a sleeper that wakes early start its next sleep at about the
        // right time. The total is exact: pass(25) moves the clock by 10, 10 and 5.
        for (qint64 spent = 0; spent < ms; spent += 10) {
            settle();
            clock.advance(std::min<qint64>(10, ms - spent));
        }
        settle();
    }
    // Clients are counted in the order they were made and stay in the list after a disconnect, so
    // index 0 is still the first session after a reconnect. The index must exist: nothing is
    // returned for a client that was not made.
    FakeSpeechClient &client(int i = 0) { return *speech.clients.at(i); }
    /** Press, wait until the microphone runs. */
    bool startRecording(const QString &action = u"dictation"_s)
    {
        // The key is not released here, so the dictation runs on until the test stops it. A false
        // result means the microphone was not running within 2 s of fake time.
        coordinator->handleKeyPress(action);
        return runUntil([this] { return capture.isRunning(); }, 2000);
    }
    /** Feeds ms of audio (20 ms blocks) while the clock moves. */
    void speak(qint64 ms, qint16 value = 3000)
    {
        // Each round pushes 640 bytes and then moves the clock by their 20 ms, so audio and time
        // stay in step: speak(400) gives 20 blocks, or 12,800 bytes. A length that is not a
        // multiple of 20 is rounded up to the next block.
        for (qint64 spent = 0; spent < ms; spent += 20) {
            capture.push(constantPcm(value, 320));
            pass(20);
        }
    }
    // Idle says that the dictation is over, not that its files are on disk. Tests that look at
    // records or WAV files call waitForBackgroundWrites() after this.
    bool stopAndSettle()
    {
        coordinator->handleKeyRelease();
        return runUntil([this] { return coordinator->state() == RecordingState::Idle; });
    }
    [[nodiscard]] QStringList eventNames() const
    {
        // The order of sending is kept, since some tests look at the last event to see how a
        // dictation ended.
        QStringList names;
        for (const FakeAnalyticsClient::Event &event : analytics.events())
            names.append(event.name);
        return names;
    }
    [[nodiscard]] QString logText() const
    {
        // Reads the whole file on each call, so a condition polled with it sees lines as they
        // arrive. A log that cannot be opened reads as empty, which makes a contains() check fail
        // and not the helper.
        QFile file(coordinator->logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

} // namespace

// Holds the scenarios. The settings, the environment and the notification centre are shared by all
// of them, while the Rig is replaced for each data row. Qt Test calls cleanup() after a failed row
// too, so the Rig's destructor also drains dictations that a failed check left half way.
class TestRecordingCoordinator : public QObject
{
    Q_OBJECT
    InstalledSettings m_settings; // the analytics calls read the stored opt-out there

    std::unique_ptr<TestEnv> m_env;
    NotificationCenter m_notifications;
    // Given the address of m_notifications and declared after it, so it is destroyed first and
    // does not outlast the object it refers to.
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};
    // Declared last among the members and therefore destroyed first, while the environment it
    // points to is still there.
    std::unique_ptr<Rig> rig;

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }
    void init() { rig = std::make_unique<Rig>(m_env.get()); }
    void cleanup() { rig.reset(); }

    void signInMissingShowsTheSignInScreenAndStaysIdle()
    {
        // The press is refused before anything is opened: no sound, no event and no client. The
        // action id is set all the same and stays after the refusal.
        rig->storedToken.reset();
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        rig->coordinator->handleKeyPress(u"translate"_s);
        // Longer than the 120 ms the microphone waits, so a start that was only delayed would show
        // in the checks below.
        rig->pass(200);
        QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
        QCOMPARE(rig->coordinator->currentActionId(), std::optional(u"translate"_s));
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().first().toString(), u"navigateToAuth"_s);
        QVERIFY(rig->player.plays.isEmpty());
        QVERIFY(rig->analytics.events().isEmpty());
        QVERIFY(rig->speech.clients.isEmpty());
        QVERIFY(rig->logText().contains(u"startSession() — NOT AUTHENTICATED, navigating to login"_s));
    }

    void startConnectsThenStartsTheMicrophone()
    {
        // No event is processed between the press and the next checks, so the state, the client,
        // the sound and the event must all be there when handleKeyPress() returns. Only the
        // microphone comes later.
        rig->coordinator->handleKeyPress(u"dictation"_s);
        QCOMPARE(rig->coordinator->state(), RecordingState::Recording);
        QCOMPARE(rig->speech.clients.size(), 1);
        FakeSpeechClient &client = rig->client();
        QCOMPARE(client.token, u"stored-token"_s);
        QCOMPARE(client.recordingId, rig->coordinator->currentRecordingId());
        // The id is a UUID in its 36-character form with hyphens and in capitals. The client must
        // carry the same one, since the record is later looked up under it.
        QCOMPARE(rig->coordinator->currentRecordingId()->size(), 36);
        QCOMPARE(*rig->coordinator->currentRecordingId(), rig->coordinator->currentRecordingId()->toUpper());
        QVERIFY(client.start);
        QCOMPARE(client.start->sampleRate, 16000);
        QCOMPARE(client.start->format, u"pcm"_s);
        // With no words and no identity chosen the fields are absent, not empty lists or strings.
        QVERIFY(!client.start->hotwords && !client.start->identityId && !client.start->vocabularyId);
        QVERIFY(!rig->capture.isRunning()); // the microphone waits 120 ms
        QCOMPARE(rig->player.plays, QStringList{u"Tink"_s});
        QCOMPARE(rig->eventNames(), QStringList{u"zantoc_app_dictation_started"_s});
        QCOMPARE(rig->analytics.events().first().properties.value(u"identity_id"_s).toString(), u"none"_s);
        QVERIFY(rig->runUntil([&] { return rig->capture.isRunning(); }, 1000));
        QVERIFY(rig->clock.monotonicMs() >= 120);
        rig->capture.push(loudPcm());
        // One block of 320 samples of two bytes each: the client must get 640 bytes, neither cut
        // nor sent twice.
        QVERIFY(rig->runUntil([&] { return client.audioBytes() == 640; }, 100));
        QVERIFY(rig->runUntil([&] { return rig->coordinator->audioLevel() > 0; }, 100));
    }

    // Two ways to lose the microphone. Without a source the user is sent to the permissions page
    // and sees no bubble; with a source that refuses to start it is the other way round. The
    // second row leaves the message empty because the test only asks that there is one.
    void engineFailure_data()
    {
        QTest::addColumn<bool>("noMicrophone");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("bubble");
        QTest::addColumn<QString>("notification");
        QTest::newRow("access missing") << true << u"Microphone access required"_s << false
                                        << u"navigateToPermissions"_s;
        QTest::newRow("start failed") << false << QString() << true << QString();
    }
    void engineFailure()
    {
        QFETCH(bool, noMicrophone);
        QFETCH(QString, message);
        QFETCH(bool, bubble);
        QFETCH(QString, notification);
        // Muting is switched on so that a mute scheduled for the recording has the chance to
        // outlive the failed start.
        rig->config.setMuteSystemDuringRecording(true);
        if (noMicrophone)
            rig->devices.setSources({});
        else
            rig->capture.failNextStarts({{IAudioCapture::Outcome::Failed, 7, u"refused"_s}});
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        // Translate is used here because the action id must survive the failure, and a default of
        // dictation could hide a lost one.
        rig->coordinator->handleKeyPress(u"translate"_s);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 2000));
        // Time for anything still scheduled from the start, such as the mute, to show itself
        // before the final checks.
        rig->pass(300);
        QVERIFY(rig->coordinator->errorMessage());
        if (!message.isEmpty())
            QCOMPARE(*rig->coordinator->errorMessage(), message);
        QCOMPARE(rig->coordinator->showBubbleError(), bubble);
        QCOMPARE(posted.isEmpty(), notification.isEmpty());
        if (!notification.isEmpty())
            QCOMPARE(posted.first().first().toString(), notification);
        // The session was opened before the microphone was tried, so a failed start has to close
        // it again.
        QVERIFY(rig->client().disconnected);
        QVERIFY(!rig->coordinator->currentRecordingId());
        QCOMPARE(rig->coordinator->currentActionId(), std::optional(u"translate"_s));
        QVERIFY(!rig->systemAudio.isMutedByUs()); // the output is never left muted
        QCOMPARE(rig->player.plays, QStringList{u"Tink"_s});
    }

    void warmUp_data()
    {
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<QString>("line");
        QTest::newRow("capture starts") << false << u"performPipelineWarmupIfNeeded — audio warm-up ok"_s;
        QTest::newRow("capture fails") << true << u"performPipelineWarmupIfNeeded — audio warm-up: "_s;
    }
    // The warm-up starts the capture once and stops it again, without starting a dictation. A
    // failed try counts as done too, so it is not repeated.
    void warmUp()
    {
        QFETCH(bool, startFails);
        QFETCH(QString, line);
        if (startFails)
            rig->capture.failNextStarts({{IAudioCapture::Outcome::Failed, 7, u"refused"_s}});
        rig->coordinator->warmUpAfterLaunch();
        // Ten milliseconds short of the delay nothing may have started; the runUntil() below then
        // crosses it.
        rig->pass(RecordingCoordinator::warmUpDelayMs - 10);
        QVERIFY(rig->capture.starts().isEmpty());
        // Done whatever the outcome, and only once.
        QVERIFY(rig->runUntil([&] { return rig->coordinator->didRunPipelineWarmup(); }, 1000));
        const QString log = rig->logText();
        QVERIFY2(log.contains(line), qPrintable(log));
        QCOMPARE(log.contains(u"audio warm-up ok"_s), !startFails);
        QCOMPARE(rig->capture.starts().size(), 1);
        QVERIFY(!rig->capture.isRunning());
        // A direct call after the scheduled one has to return without touching the capture, so the
        // number of starts stays at one.
        QCoro::waitFor(rig->coordinator->performPipelineWarmupIfNeeded());
        QCOMPARE(rig->capture.starts().size(), 1);
        QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
    }

    // The recogniser hears what the WAV holds: the microphone starts 120 ms after the press however long the speech
    // client takes to set up, and what it heard before the client was attached reaches the client first, in order,
    // then the live audio, each chunk once; a chunk captured while the stop waits for the microphone still reaches
    // the client.
    void recogniserHearsTheWholeRecording_data()
    {
        // The number of blocks pushed while the speech client is still being made. Zero stands for
        // the usual order, in which the client is ready before the microphone.
        QTest::addColumn<int>("early"); // chunks the microphone hears before the client is set up
        QTest::addColumn<bool>("whileStopping"); // one more chunk comes while the microphone stops
        QTest::newRow("client set up before the microphone") << 0 << false;
        QTest::newRow("client set up after the first chunk") << 1 << false;
        QTest::newRow("client set up after three chunks") << 3 << false;
        QTest::newRow("a chunk while the microphone stops") << 0 << true;
    }
    void recogniserHearsTheWholeRecording()
    {
        QFETCH(int, early);
        QFETCH(bool, whileStopping);
        rig->speech.autoFinal = u"hello world"_s;
        QList<QByteArray> captured;
        // Each block gets its own sample value (1000, 1100, 1200, ...), so a block that is lost,
        // doubled or out of place makes the comparison with captured fail.
        const auto nextChunk = [&] {
            captured.append(constantPcm(qint16(1000 + 100 * captured.size()), 320));
            return captured.last();
        };
        bool heardEarly = true;
        if (early > 0) {
            // The hook runs inside handleKeyPress(), before the coordinator has its client. Moving
            // the clock by the start delay there brings the microphone up first, and waiting for
            // the engine makes sure it is ready to take the blocks.
            rig->speech.onMake = [&] {
                rig->clock.advance(RecordingCoordinator::micStartDelayMs);
                rig->engine.waitForQueuedWork();
                for (int i = 0; i < early; ++i)
                    heardEarly = rig->capture.push(nextChunk()) && heardEarly;
            };
        }
        QVERIFY(rig->startRecording());
        QVERIFY(heardEarly);
        for (int i = 0; i < 10; ++i) {
            QVERIFY(rig->capture.push(nextChunk()));
            rig->pass(20);
        }
        if (whileStopping) {
            // The block is made here and the hook gets its own copy, so captured is not changed
            // from whatever thread stops the capture.
            const QByteArray last = nextChunk();
            rig->capture.onNextStop([capture = &rig->capture, last] { capture->push(last); });
        }
        // Has to be read before the stop: the coordinator clears the id when the dictation ends.
        const std::optional<QString> id = rig->coordinator->currentRecordingId();
        QVERIFY(rig->stopAndSettle());
        QCOMPARE(rig->speech.clients.size(), 1);
        QVERIFY(rig->client().finished);
        // Whole frames are compared, not just the joined bytes, so the early blocks must also
        // arrive with their borders as captured.
        QCOMPARE(rig->client().frames(), captured);
        // Three early blocks give 3 * 640 = 1920 bytes in the line. With none the line must be
        // missing, not say 0 bytes.
        const QString earlyLine = u"sent %1 bytes captured before the speech client was attached"_s.arg(640 * early);
        QCOMPARE(rig->logText().contains(earlyLine), early > 0);
        rig->coordinator->waitForBackgroundWrites();
        const TranscribeRecord *record = rig->records.record(*id);
        QVERIFY(record);
        QFile wav(record->audioFilePath());
        QVERIFY(wav.open(QIODevice::ReadOnly));
        // The samples start after the 44-byte header. The file must hold the same audio as the
        // client heard, the early and the late blocks included.
        QCOMPARE(wav.readAll().mid(44), captured.join());
    }

    // The release comes 60 ms after the press, before the 120 ms start delay is over and below the
    // 200 ms under which a press counts as a mistouch. The pending start and the pending mute both
    // have to be dropped.
    void doubleTapInsideThePauseNeverStartsTheMicrophone()
    {
        rig->config.setMuteSystemDuringRecording(true);
        rig->coordinator->handleKeyPress(u"dictation"_s);
        rig->pass(60);
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 500));
        // Runs well past both delays, so a start or a mute that had merely been postponed would be
        // seen.
        rig->pass(1000);
        QVERIFY(rig->capture.starts().isEmpty());
        QVERIFY(!rig->engine.isRecording());
        QVERIFY(rig->output.writes.isEmpty()); // the late mute did not happen either
        QVERIFY(rig->client().disconnected);
        QCOMPARE(rig->eventNames().last(), u"zantoc_app_dictation_cancelled"_s);
        QVERIFY(rig->logText().contains(u"stopSession() — MISTOUCH (<200ms), discarding"_s));
        QCOMPARE(rig->records.count(), 0);
    }

    // Long enough not to be a mistouch, but with samples of zero the level is 0.0, below the limit
    // of 100.0. The microphone did run, so its closing sound plays, yet the session is not asked
    // for a final text.
    void shortSilenceIsDiscarded()
    {
        QVERIFY(rig->startRecording());
        rig->speak(400, 0);
        QVERIFY(rig->stopAndSettle());
        QCOMPARE(rig->player.plays, (QStringList{u"Tink"_s, u"Pop"_s}));
        QVERIFY(rig->logText().contains(u"RMS=0.0 < 100.0), discarding"_s));
        QCOMPARE(rig->eventNames().last(), u"zantoc_app_dictation_cancelled"_s);
        QVERIFY(!rig->client().finished);
        QCOMPARE(rig->records.count(), 0);
    }

    // The reference run for a dictation that works: recording, tail, waiting for the final text,
    // paste, record. It also fixes which analytics events such a run sends.
    void normalStopCommitsPastesAndRecords()
    {
        rig->config.setMuteSystemDuringRecording(true);
        // An invalid value makes the user one who has not yet had a successful dictation, so the
        // first-success event is due.
        rig->standard.setValue(u"analytics.firstDictationDone"_s, QVariant());
        QVERIFY(rig->startRecording());
        rig->pass(200);
        // The output is asked on its own thread.
        QVERIFY(QTest::qWaitFor([&] { return rig->systemAudio.isMutedByUs() && rig->systemAudio.isSettled(); }, 5000));
        QCOMPARE(rig->output.writes.first(), u"mute speaker 1"_s);
        FakeSpeechClient &client = rig->client();
        client.ready();
        rig->speak(400);
        // The first partial result sets the first packet time, which must lie before the end of
        // the recording in the record checked below.
        client.result(u"hello"_s);
        rig->speak(1000);
        const std::optional<QString> id = rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        QVERIFY(client.finished);
        // The output comes back when the microphone stops, not when the text arrives, so a slow
        // server does not keep the sound off.
        QVERIFY(!rig->systemAudio.isMutedByUs());
        // The wait is chosen from the length of the recording and the number of reconnects. This
        // one is short and has no reconnect, so the lowest value, 15 s, applies.
        QCOMPARE(client.waits, QList<double>{15.0});
        client.final(u"hello world"_s);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        QCOMPARE(rig->coordinator->lastText(), u"hello world"_s);
        // A single paste and nothing after it: no Return key is pressed.
        QCOMPARE(rig->keys.sent, QStringList{u"paste"_s});
        QVERIFY(!rig->coordinator->currentActionId() && !rig->coordinator->currentRecordingId());
        QVERIFY(client.disconnected);
        rig->coordinator->waitForBackgroundWrites();
        TranscribeRecord *record = rig->records.record(*id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), u"hello world"_s);
        QCOMPARE(record->fields().rawTranscribeContent, std::optional(u"hello world"_s));
        QCOMPARE(record->transcribeMethod(), u"ASR_PROXY"_s);
        QCOMPARE(record->fields().actionId, std::optional(u"dictation"_s));
        QVERIFY(record->firstPacketTime() < record->recordingEndTime());
        QFile wav(record->audioFilePath());
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        // The header is rebuilt from the real file size, so a length field that does not match the
        // samples written would fail here.
        QCOMPARE(bytes.left(44), RecordingCoordinator::wavHeader(quint32(bytes.size() - 44)));
        // The two speak() calls pushed 1400 ms, or 44,800 bytes. The bound of one second is loose
        // on purpose; the exact bytes are compared in the test of the whole recording.
        QVERIFY(bytes.size() > 44 + 32000); // everything captured, the tail included
        // Recordings are private to the user: neither the group nor others may read the file.
        QCOMPARE(wav.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const QStringList names = rig->eventNames();
        QVERIFY(names.contains(u"zantoc_app_dictation_committed"_s));
        QVERIFY(names.contains(u"zantoc_app_dictation_pipeline"_s));
        QVERIFY(names.contains(u"zantoc_app_result_used"_s));
        // Two words are too few for the model step, so the event says it was not used and the
        // pipeline event reports it as skipped.
        QCOMPARE(rig->analytics.eventsNamed(u"zantoc_app_postprocess_used"_s).first().properties.value(u"enabled"_s),
                 QVariant(false));
        QCOMPARE(rig->analytics.eventsNamed(u"zantoc_app_first_dictation_success"_s).size(), 1);
        const QVariantMap pipeline = rig->analytics.eventsNamed(u"zantoc_app_dictation_pipeline"_s).first().properties;
        QCOMPARE(pipeline.value(u"via"_s).toString(), u"realtime"_s);
        QCOMPARE(pipeline.value(u"llm_skipped"_s), QVariant(true));
        QCOMPARE(pipeline.value(u"meaning_units"_s).toLongLong(), 2);
    }

    // The second release comes while the first stop is still under way and must change nothing. A
    // second stop would show as a second record, a second paste or a second log line.
    void doubleStopRunsOneStop()
    {
        rig->speech.autoFinal = u"one two three"_s;
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        rig->coordinator->handleKeyRelease();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        rig->coordinator->waitForBackgroundWrites();
        QCOMPARE(rig->records.count(), 1);
        QCOMPARE(rig->keys.sent.size(), 1);
        QCOMPARE(rig->logText().count(u"stopSession() — duration="_s), 1);
    }

    // A recording that hears nothing for 180 s stops itself and is handled like a normal stop. The
    // banner has to come once, and after the paste.
    void silenceAutoStopPostsTheBannerAfterTheStop()
    {
        rig->speech.autoFinal = u"note"_s;
        QVERIFY(rig->startRecording());
        rig->speak(500);
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        // The value -1 means the banner has not been posted. The observer replaces it with the
        // number of pastes at that moment, so 1 proves that the paste came first.
        qsizetype pastesWhenPosted = -1;
        NotificationCenter::shared()->observe(NotificationCenter::recordingStoppedDueToSilence(), this,
                                              [&] { pastesWhenPosted = rig->keys.sent.size(); });
        // Quiet blocks for three minutes; the clock jumps between them.
        for (int i = 0; i < 181 && rig->coordinator->state() == RecordingState::Recording; ++i) {
            // Samples of 10 count as quiet next to the 3000 used for speech. One block per second
            // is enough, since the silence is measured on the clock and not by the amount of
            // audio.
            rig->capture.push(constantPcm(10, 320));
            rig->pass(1000);
        }
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        QVERIFY(rig->runUntil([&] { return pastesWhenPosted >= 0; }, 100));
        QCOMPARE(pastesWhenPosted, 1);
        // One banner for the one stop.
        rig->pass(1000);
        QStringList names;
        for (const QList<QVariant> &arguments : std::as_const(posted))
            names << arguments.first().toString();
        QCOMPARE(names.count(NotificationCenter::recordingStoppedDueToSilence()), 1);
        QVERIFY(rig->logText().contains(u"silence auto-stop — 180.0s silence detected, stopping"_s));
    }

    void disconnects_data()
    {
        // Whether a drop is worth a reconnect depends on two things. A session that had become
        // ready is reconnected even at 1.5 s; one that had not is left alone at 1.5 s but
        // reconnected at 2.5 s.
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("dropAtMs");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("1.5 s, never ready") << false << 1500 << false;
        QTest::newRow("1.5 s, ready") << true << 1500 << true;
        QTest::newRow("2.5 s, never ready") << false << 2500 << true;
    }
    void disconnects()
    {
        QFETCH(bool, ready);
        QFETCH(int, dropAtMs);
        QFETCH(bool, reconnects);
        // The clock stands still while the microphone starts, so the drop comes exactly dropAtMs after the press.
        const qint64 pressedAt = rig->clock.monotonicMs();
        rig->coordinator->handleKeyPress(u"dictation"_s);
        // Moves the clock by exactly the start delay and then waits in real time. startRecording()
        // would step the clock until the capture runs and so shift the moment of the drop.
        rig->pass(RecordingCoordinator::micStartDelayMs);
        QTRY_VERIFY(rig->capture.isRunning());
        if (ready) {
            rig->client().ready();
            QTRY_VERIFY(rig->coordinator->sessionWasReady());
        }
        // Fills the remaining time with speech. For a drop at 1500 ms, 120 ms have gone, which
        // leaves 1380 ms or 69 whole blocks, so no rounding spoils the exact time checked next.
        rig->speak(dropAtMs - (rig->clock.monotonicMs() - pressedAt));
        QCOMPARE(rig->clock.monotonicMs() - pressedAt, qint64(dropAtMs));
        rig->client().drop();
        // The drop is handled once the client's disconnect has run (the dead client is no longer the live target
        // when it reconnects; the too-early line is written when it does not).
        QTRY_VERIFY(reconnects ? rig->speech.clients.size() == 2
                               : rig->logText().contains(u"too early (1.5s) and not yet ready, ignoring"_s));
        rig->pass(20);
        QCOMPARE(rig->speech.clients.size(), reconnects ? 2 : 1);
        QCOMPARE(rig->coordinator->retryCount(), reconnects ? 1 : 0);
        QCOMPARE(rig->analytics.eventsNamed(u"zantoc_app_dictation_retry"_s).size(), reconnects ? 1 : 0);
        // True in both cases: after an ignored drop the coordinator still holds its client and
        // goes on recording.
        QCOMPARE(rig->coordinator->hasSpeechClient(), true);
        QCOMPARE(rig->coordinator->state(), RecordingState::Recording);
    }

    // A new session must hear the recording from the beginning. What was captured so far is sent
    // again in slices of 3200 bytes, and live audio waits until that is through.
    void reconnectReplaysBeforeLiveAudio()
    {
        QVERIFY(rig->startRecording());
        FakeSpeechClient &first = rig->client();
        first.ready();
        // 3 × 3200 + 400 bytes captured before the drop, in chunks that straddle the slices.
        QByteArray captured;
        // Five blocks of 1920 bytes and one of 400 make 10,000 bytes, sent as 3200 + 3200 + 3200 +
        // 400. No slice border falls on a block border before the end, so a replay that sent
        // blocks as they were captured would fail the size checks.
        for (int i = 0; i < 5; ++i) {
            rig->capture.push(constantPcm(1000 + i, 960));
            captured += constantPcm(1000 + i, 960);
        }
        rig->capture.push(constantPcm(2000, 200));
        captured += constantPcm(2000, 200);
        rig->pass(20);
        // Gives the first session a partial text. It must be gone after the reconnect, because the
        // new session recognises the same audio again from the start.
        first.result(u"hello"_s);
        first.drop();
        rig->pass(10);
        QCOMPARE(rig->speech.clients.size(), 2);
        FakeSpeechClient &second = rig->client(1);
        QVERIFY(first.disconnected);
        QCOMPARE(second.recordingId, rig->coordinator->currentRecordingId());
        // The reconnect asks the token provider and does not reuse the stored token of the first
        // connection.
        QCOMPARE(second.token, u"test-token"_s);
        QVERIFY(rig->coordinator->autoRetryInProgress());
        QCOMPARE(rig->coordinator->liveText(), QString());
        // A negative sample value that does not occur in the replayed audio marks this block as
        // live.
        rig->capture.push(constantPcm(-5, 320));
        rig->pass(20);
        const QList<QByteArray> frames = second.frames();
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames[0].size(), 3200);
        QCOMPARE(frames[3].size(), 400);
        // The slices joined must equal everything captured before the drop, in order and without a
        // gap.
        QCOMPARE(frames[0] + frames[1] + frames[2] + frames[3], captured);
        QCOMPARE(frames[4], constantPcm(-5, 320));
        QVERIFY(rig->logText().contains(u"replayed 10000 bytes in 4 chunks"_s));
        second.ready();
        rig->pass(10);
        // The retry counts as in progress until the new session says it is ready, not just until
        // the replay has been sent.
        QVERIFY(!rig->coordinator->autoRetryInProgress());
        // The stop waits 10 s longer after a reconnect.
        rig->speak(200);
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return !second.waits.isEmpty(); }, 500));
        QCOMPARE(second.waits.first(), 25.0);
    }

    // A reconnect lets go of the dropped client while the capture thread is still handing it a chunk: that thread
    // then holds the last reference, and the client still ends on the main thread, where its events run.
    void droppedClientEndsOnTheMainThread()
    {
        QVERIFY(rig->startRecording());
        FakeSpeechClient &first = rig->client();
        first.ready();
        rig->speak(300);
        // The two semaphores make the race repeatable: the capture thread reports that it is
        // inside the client, then waits there until the main thread has replaced that client.
        QSemaphore sending;
        QSemaphore goOn;
        std::atomic_bool held = false;
        std::optional<bool> endedOnMainThread;
        first.onSendAudio = [&] {
            // Only the first block is held up. Later calls pass, so the hook cannot block on a
            // permit that is not released again.
            if (!held.exchange(true)) {
                sending.release();
                goOn.acquire();
            }
        };
        first.onDestroyed = [&] { endedOnMainThread = QThread::currentThread() == qApp->thread(); };
        // Taking the client out of the list gives up the test's own share of it. From here the
        // weak pointer is the way to watch it, since a strong one would keep it alive and hide
        // which thread held it last.
        const std::weak_ptr<FakeSpeechClient> watched = rig->speech.clients.takeFirst();
        std::thread capture([&] { rig->capture.push(loudPcm()); });
        QVERIFY(sending.tryAcquire(1, 10000));
        // The temporary strong reference ends with this statement, so it does not count as an
        // owner in the checks that follow.
        watched.lock()->drop();
        QTRY_COMPARE(rig->speech.clients.size(), 1); // the new client
        QCOMPARE(rig->coordinator->retryCount(), 1);
        QVERIFY(!watched.expired()); // only the capture thread holds it now
        goOn.release();
        capture.join();
        // Tried repeatedly because the last release happens on the capture thread while the
        // destruction is carried out by an event on the main thread.
        QTRY_VERIFY(watched.expired());
        QCOMPARE(endedOnMainThread, std::optional(true));
    }

    // The live session is lost for good, by the reconnect limit or by a reconnect whose token request fails: the
    // stop re-transcribes what was buffered. With nothing buffered it ends as a service error without audio, which
    // History does not list (there is nothing to retry from).
    void failedReconnectFallsBackToRetranscription_data()
    {
        // How often the live client is dropped. Two reconnects are allowed, so the third drop
        // finds the limit reached; a failed token request ends it at the first.
        QTest::addColumn<int>("drops");
        QTest::addColumn<bool>("tokenFails");
        QTest::addColumn<bool>("captured");
        QTest::newRow("reconnect limit") << 3 << false << true;
        QTest::newRow("token request fails") << 1 << true << true;
        QTest::newRow("nothing buffered") << 3 << false << false;
    }
    void failedReconnectFallsBackToRetranscription()
    {
        QFETCH(int, drops);
        QFETCH(bool, tokenFails);
        QFETCH(bool, captured);
        rig->transcribe = [](QByteArray) -> QCoro::Task<QString> { co_return u"from the buffer"_s; };
        HistoryRecordModel history(&rig->records);
        // Lets the same time pass with or without audio, so that the row with nothing buffered
        // differs only in the empty buffer.
        const auto talk = [&](qint64 ms) { captured ? rig->speak(ms) : rig->pass(ms); };
        QVERIFY(rig->startRecording());
        // Set after the start, which used the stored token; now it is the reconnect that fails.
        rig->tokens.failValidToken = tokenFails;
        rig->client().ready();
        talk(300);
        for (int drop = 0; drop < drops; ++drop) {
            // Drops the newest client each time. With the limit in play the list grows to two and
            // then three clients, and the third drop adds none.
            rig->client(rig->speech.clients.size() - 1).drop();
            rig->pass(20);
        }
        QCOMPARE(rig->speech.clients.size(), tokenFails ? 1 : 3);
        // The failed token request is counted as a retry although no second client was made, so
        // this row ends with one client and a count of one.
        QCOMPARE(rig->coordinator->retryCount(), tokenFails ? 1 : 2);
        QVERIFY(rig->coordinator->midRetryFailed());
        QVERIFY(rig->logText().contains(tokenFails ? u"handleMidRecordingDisconnect() — token refresh failed: "_s
                                                   : u"max retries (2) reached, marking midRetryFailed"_s));
        const auto retries = rig->analytics.eventsNamed(u"zantoc_app_dictation_retry"_s);
        QCOMPARE(retries.size(), tokenFails ? 1 : 2);
        QCOMPARE(retries.last().properties.value(u"retry_index"_s).toInt(), tokenFails ? 1 : 2);
        // The session is lost, but the microphone goes on. What is said now has to be in the
        // buffer too.
        talk(200);
        const QString id = *rig->coordinator->currentRecordingId();
        QVERIFY(rig->stopAndSettle());
        rig->coordinator->waitForBackgroundWrites();
        if (!captured) {
            QVERIFY(rig->transcribed.isEmpty());
            QVERIFY(rig->logText().contains(u"no PCM data, saving service error"_s));
            TranscribeRecord *record = rig->records.record(id);
            QVERIFY(record);
            // With no audio at all there is nothing to send to the fallback. The record is still
            // kept, as a service error with an empty path, but the history model leaves it out.
            QCOMPARE(record->transcribeContent(), u"[ASR service error]"_s);
            QCOMPARE(record->audioFilePath(), QString());
            QCOMPARE(rig->coordinator->errorMessageText(), u"ASR service error — you can retry from History"_s);
            QCOMPARE(history.count(), 0);
            return;
        }
        QCOMPARE(rig->transcribed.size(), 1);
        // 300 ms before the drops and 200 ms after them are 9600 + 6400 = 16,000 bytes. A buffer
        // restarted at the reconnect would fall short of that.
        QVERIFY(rig->transcribed.first().size() >= 16000); // the whole recording, not only the last session's part
        QCOMPARE(rig->coordinator->lastText(), u"from the buffer"_s);
        QCOMPARE(rig->analytics.eventsNamed(u"zantoc_app_dictation_pipeline"_s)
                     .first()
                     .properties.value(u"via"_s)
                     .toString(),
                 u"retranscribe"_s);
        QCOMPARE(history.count(), 1);
    }

    void cancel_data()
    {
        // The phase in which the cancel arrives. Each phase waits for something else: nothing yet,
        // the microphone's stop, the final text or the model.
        QTest::addColumn<QString>("when");
        QTest::newRow("recording") << u"recording"_s;
        QTest::newRow("during the stop's tail") << u"tail"_s;
        QTest::newRow("finalizing") << u"finalizing"_s;
        QTest::newRow("committing") << u"committing"_s;
    }
    void cancel()
    {
        QFETCH(QString, when);
        rig->config.setMuteSystemDuringRecording(true);
        bool llmCancelled = false;
        // A model that would answer only after 60 s, so the cancel arrives while its request is
        // still open. The token callback shows whether the cancel is passed on to it.
        rig->llm = [&](LLMPostprocess::Request, CancelToken token) -> QCoro::Task<QString> {
            token.onCancel([&] { llmCancelled = true; });
            return [](Clock *clock) -> QCoro::Task<QString> {
                QCoro::Task<> pause = clock->sleep(60000);
                co_await pause;
                co_return u"late"_s;
            }(&rig->clock);
        };
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        if (when != u"recording"_s) {
            rig->coordinator->handleKeyRelease();
            if (when == u"finalizing"_s)
                QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
            if (when == u"committing"_s) {
                QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
                // Nine words, enough for the model step. A shorter text would skip it, and the
                // state would not stay in Committing.
                rig->client().final(u"one two three four five six seven eight nine"_s);
                QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Committing; }, 500));
            }
        }
        const QStringList soundsBefore = rig->player.plays;
        // The task is not awaited. A QCoro task starts running when it is called and goes on
        // without its handle, and runUntil() moves it along.
        rig->coordinator->cancelPending();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 1000));
        // Runs past the 15 s wait for the final text, so a wait that survived the cancel would
        // time out here and leave a service-error record.
        rig->pass(30000);
        QVERIFY(rig->coordinator->cancelRequested());
        QVERIFY(!rig->capture.isRunning());
        QVERIFY(!rig->systemAudio.isMutedByUs());
        QVERIFY(rig->client().disconnected);
        QVERIFY(!rig->coordinator->currentRecordingId() && !rig->coordinator->currentActionId());
        QCOMPARE(rig->records.count(), 0); // never a record, not even a service-error one
        QVERIFY(rig->keys.sent.isEmpty());
        QVERIFY(rig->transcribed.isEmpty());
        // Pop only for a cancel while the microphone ran (a stop in its tail is still recording).
        const bool wasRecording = when == u"recording"_s || when == u"tail"_s;
        // Looks only at the sounds since the cancel, since the opening sound and perhaps a closing
        // one were played before it.
        QCOMPARE(rig->player.plays.mid(soundsBefore.size()), wasRecording ? QStringList{u"Pop"_s} : QStringList());
        if (when == u"committing"_s) {
            QVERIFY(llmCancelled);
            QVERIFY(rig->logText().contains(u"cancelled after LLM, bailing out"_s));
        }
        if (when == u"finalizing"_s)
            QVERIFY(rig->logText().contains(u"cancelled during finalizing, bailing out"_s));
        // The next dictation starts clean.
        QVERIFY(rig->startRecording());
        // The flag stays set after the cancel and is cleared by the next start; otherwise that
        // dictation would bail out as cancelled.
        QVERIFY(!rig->coordinator->cancelRequested());
    }

    void clipboardIsCopiedWhileTheUserSpeaks_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("clipboard"); // what the clipboard went through, in order
        // The copy of the user's clipboard begins with the recording, so it does not delay the
        // paste. After the paste it is put back; on a cancel it is dropped without the clipboard
        // having been touched.
        QTest::newRow("pasted") << u"pasted"_s << QStringList{u"begin"_s, u"set"_s, u"paste"_s, u"restore"_s};
        QTest::newRow("cancelled") << u"cancelled"_s << QStringList{u"begin"_s, u"drop"_s};
        QTest::newRow("copy setting on: nothing to copy") << u"kept"_s << QStringList{u"set"_s, u"paste"_s};
    }
    void clipboardIsCopiedWhileTheUserSpeaks()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, clipboard);
        // With this setting the dictated text is meant to stay on the clipboard. There is nothing
        // to put back, so no copy is begun.
        rig->config.setCopyToClipboard(ending == u"kept"_s);
        rig->clipboard.content = {{u"text/plain"_s, "before"_ba}};
        rig->speech.autoFinal = u"one two three"_s;
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        if (ending == u"cancelled"_s)
            rig->coordinator->cancelPending();
        else
            rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 30000));
        // Restoring comes after the paste and may still be pending when the state is idle, so the
        // log is read a while later.
        rig->pass(5000);
        QCOMPARE(rig->clipboard.log, clipboard);
        // The cancelled row begins a copy but counts no snapshot, as the copy is given up before
        // it is taken.
        QCOMPARE(rig->clipboard.snapshots, ending == u"pasted"_s ? 1 : 0);
    }

    void cancelWhileIdleOnlyLogs()
    {
        rig->coordinator->cancelPending();
        // A cancel without a dictation leaves a line in the log and does not raise the flag.
        QVERIFY(rig->logText().contains(u"cancelPending() — IGNORED, state=idle"_s));
        QVERIFY(!rig->coordinator->cancelRequested());
    }

    void deviceChange_data()
    {
        // Only a running microphone is hurt by a device change. While idle there is nothing to
        // stop, and once the final text is awaited the audio is already complete.
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("aborts");
        QTest::newRow("idle") << u"idle"_s << false;
        QTest::newRow("recording") << u"recording"_s << true;
        QTest::newRow("finalizing keeps the recording") << u"finalizing"_s << false;
    }
    void deviceChange()
    {
        QFETCH(QString, when);
        QFETCH(bool, aborts);
        if (when != u"idle"_s) {
            QVERIFY(rig->startRecording());
            rig->speak(1000);
        }
        if (when == u"finalizing"_s) {
            rig->coordinator->handleKeyRelease();
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        }
        rig->coordinator->handleAudioConfigurationChange();
        rig->pass(100);
        if (aborts) {
            QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
            QCOMPARE(rig->coordinator->errorMessageText(), u"Audio device changed — recording stopped"_s);
            QVERIFY(rig->coordinator->showBubbleError());
            QCOMPARE(rig->player.plays.last(), u"Basso"_s);
            QVERIFY(!rig->capture.isRunning());
            // The bubble hides by itself after a while; the error is shown at the time of the
            // change and gone 2.2 s later.
            rig->pass(2100);
            QVERIFY(!rig->coordinator->showBubbleError());
        } else if (when == u"finalizing"_s) {
            QCOMPARE(rig->coordinator->state(), RecordingState::Finalizing);
            // The session was left alone by the device change, so its answer is still taken and
            // the dictation ends with a record.
            rig->client().final(u"kept text"_s);
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
            rig->coordinator->waitForBackgroundWrites();
            QCOMPARE(rig->records.count(), 1);
        } else {
            QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
            QVERIFY(rig->coordinator->errorMessageText().isEmpty());
        }
    }

    void failedWaits_data()
    {
        // A null text means the server does not answer and the wait runs out; a blank one is an
        // answer without words. The two take different ways, and a QString keeps them apart.
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<int>("speakMs");
        QTest::addColumn<int>("resultEvents");
        QTest::addColumn<bool>("transcribes");
        QTest::addColumn<QString>("content");
        // After a time-out the buffered audio is recognised again, and the record holds that text
        // or, if this fails too, the service error.
        QTest::newRow("time-out, re-transcribed") << QString() << 1000 << 0 << true << u"from the buffer"_s;
        QTest::newRow("time-out, re-transcription fails")
            << QString() << 1000 << 0 << false << u"[ASR service error]"_s;
        QTest::newRow("blank, short") << u"  \n"_s << 2000 << 0 << false << u"[No speech detected]"_s;
        // A long recording with a blank answer and no partial result is taken as a fault of the
        // service. One partial result is enough for the same answer to count as no speech, as the
        // next row shows.
        QTest::newRow("blank, long, no results") << u"  \n"_s << 3000 << 0 << false << u"[ASR service error]"_s;
        QTest::newRow("blank, long, with results") << u" "_s << 3000 << 1 << false << u"[No speech detected]"_s;
    }
    void failedWaits()
    {
        QFETCH(QString, finalText);
        QFETCH(int, speakMs);
        QFETCH(int, resultEvents);
        QFETCH(bool, transcribes);
        QFETCH(QString, content);
        if (transcribes)
            rig->transcribe = [](QByteArray) -> QCoro::Task<QString> { co_return u"from the buffer"_s; };
        QVERIFY(rig->startRecording());
        // The recording also lasts through the 120 ms start delay, so this much less speech brings
        // the whole to about speakMs: 1880 ms of audio for the 2000 ms row.
        rig->speak(speakMs - 120);
        for (int i = 0; i < resultEvents; ++i)
            rig->client().result(u"x"_s);
        const QString id = *rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        // Must test for null and not for empty: a row may have a text that holds nothing to read
        // but still has to be delivered.
        if (!finalText.isNull())
            rig->client().final(finalText);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        rig->coordinator->waitForBackgroundWrites();
        TranscribeRecord *record = rig->records.record(id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), content);
        QVERIFY(QFile::exists(record->audioFilePath()));
        const bool serviceError = content == u"[ASR service error]"_s;
        // The raw text tells the cases apart: a fixed marker for a service error, the fallback's
        // text when it worked, and an empty string, not an absent one, when no speech was found.
        QCOMPARE(record->fields().rawTranscribeContent,
                 serviceError ? std::optional(u"__ASR_SERVICE_ERROR__"_s)
                              : (transcribes ? std::optional(u"from the buffer"_s) : std::optional(QString())));
        QCOMPARE(rig->coordinator->errorMessageText(),
                 serviceError ? u"ASR service error — you can retry from History"_s : QString());
        QCOMPARE(rig->player.plays.contains(u"Basso"_s), serviceError);
    }

    // A lost connection during the wait ends the dictation as failed, with an event and without a
    // record. The limit of 500 ms shows that it does not sit out the 15 s wait.
    void connectionLostDuringTheWaitEndsAsFailed()
    {
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        rig->client().finalError(std::make_exception_ptr(ASRClientError::connectionFailed()));
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 500));
        const auto failed = rig->analytics.eventsNamed(u"zantoc_app_dictation_failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().properties.value(u"error_code"_s).toString(), u"connection_failed"_s);
        QCOMPARE(rig->records.count(), 0);
    }

    // The fallback over a real speech client: a session that fails while the recording is being sent is reported
    // with its own error as soon as it happens. From the live session's break on, the clock moves only by the pause
    // between two frames that is under way when the failure comes, so the re-transcription's 15 s wait cannot be
    // what ends it.
    void fallbackReportsAFailedSessionAtOnce_data() { FailingSpeechPeer::addRows(); }
    void fallbackReportsAFailedSessionAtOnce()
    {
        // Each row describes a peer that breaks the session in its own way, together with the text
        // its error should have in the log.
        const FailingSpeechPeer failing = FailingSpeechPeer::ofRow();
        QVERIFY(!failing.origin.isEmpty());
        FakeSystemLog systemLog;
        // The real fallback recognition, given the Rig's clock, so its pause between frames and
        // its time limit both depend on when the test moves that clock.
        Retranscription retranscription(Retranscription::Dependencies{failing.origin, &rig->tokens, &rig->config,
                                                                      &rig->clock, nullptr, nullptr, nullptr, nullptr});
        rig->transcribe = [&retranscription](QByteArray pcm) { return retranscription.transcribeOnce(std::move(pcm)); };
        QVERIFY(rig->startRecording());
        rig->speak(1000); // three frames of re-transcription
        const QString id = *rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        // The time at the break. The last clock check compares against it and fails if anything
        // moved the clock by more than the single pause.
        const qint64 brokeAt = rig->clock.monotonicMs();
        rig->client().drop();
        // The failure comes from the network in real time; its diagnostics line says it has been seen.
        QTRY_VERIFY_WITH_TIMEOUT(!systemLog.lines().isEmpty(), 15000);
        // Releases the fallback from the pause between two frames, after which it can see the
        // failure. No other time passes, so a result that waited for a time limit would not come
        // and the check below would give up.
        rig->clock.advance(Retranscription::chunkPauseMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig->coordinator->state(), RecordingState::Idle, 5000);
        // The callback refers to a local of this function, so it is taken away once the fallback
        // has ended.
        rig->transcribe = nullptr;
        QCOMPARE(rig->clock.monotonicMs(), brokeAt + Retranscription::chunkPauseMs);
        QCOMPARE(rig->transcribed.size(), 1);
        // More than two chunks of audio means at least three frames, so the failure falls while
        // there is still something left to send.
        QVERIFY(rig->transcribed.first().size() > 2 * Retranscription::chunkBytes);
        const QString failed = u"attemptPostRecordingRetranscribe() — FAILED: ASR failed: "_s + failing.description;
        QVERIFY2(rig->logText().contains(failed), qPrintable(rig->logText()));
        rig->coordinator->waitForBackgroundWrites();
        TranscribeRecord *record = rig->records.record(id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), u"[ASR service error]"_s);
        QCOMPARE(rig->coordinator->errorMessageText(), u"ASR service error — you can retry from History"_s);
    }

    void languageModelStep_data()
    {
        // The action decides the limit. For dictation six Chinese characters skip the model and
        // ten do not; for translation two characters skip it and four do not.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("answer"); // "late": never answers; "fail": throws
        QTest::addColumn<QString>("pasted");
        // Whether a request was sent at all. It is true for late, failed and blank answers too,
        // since the recognised text is the result only after the model had been asked.
        QTest::addColumn<bool>("used");
        QTest::newRow("short dictation skips")
            << u"dictation"_s << u"你好世界你好"_s << QString() << u"你好世界你好"_s << false;
        QTest::newRow("long dictation edited")
            << u"dictation"_s << u"你好世界你好世界你好"_s << u"edited"_s << u"edited"_s << true;
        QTest::newRow("short translation skips") << u"translate"_s << u"你好。"_s << QString() << u"你好。"_s << false;
        QTest::newRow("translation") << u"translate"_s << u"你好世界"_s << u"hello world"_s << u"hello world"_s << true;
        QTest::newRow("blank answer keeps the text")
            << u"dictation"_s << u"你好世界你好世界你好"_s << u"  "_s << u"你好世界你好世界你好"_s << true;
        QTest::newRow("late answer: 4 s limit")
            << u"dictation"_s << u"你好世界你好世界你好"_s << u"late"_s << u"你好世界你好世界你好"_s << true;
        QTest::newRow("failed answer") << u"dictation"_s << u"你好世界你好世界你好"_s << u"fail"_s
                                       << u"你好世界你好世界你好"_s << true;
        // 600,000 times seven characters, less the trimmed last space. It shows that the paste,
        // the last text and the record all take a very large answer without cutting it.
        const QString huge = QString(u"edited "_s).repeated(600000).trimmed(); // 4.2 MB of text
        QTest::newRow("huge answer pasted whole")
            << u"dictation"_s << u"你好世界你好世界你好"_s << huge << huge << true;
        // Three characters skip the model, and the paste still has digits: numbers are rewritten
        // on the way without its help.
        QTest::newRow("numbers normalised") << u"dictation"_s << u"二十三"_s << QString() << u"23"_s << false;
    }
    void languageModelStep()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, answer);
        QFETCH(QString, pasted);
        QFETCH(bool, used);
        std::optional<LLMPostprocess::Request> sent;
        rig->llm = [&](LLMPostprocess::Request request, CancelToken) -> QCoro::Task<QString> {
            sent = request;
            // The answer and the clock are passed as arguments and so live in the inner
            // coroutine's frame, whatever happens to the outer lambda meanwhile.
            return [](QString reply, Clock *clock) -> QCoro::Task<QString> {
                const QString answer = reply;
                if (answer == u"late"_s) {
                    // Ten seconds, well beyond the 4 s the coordinator waits, so this answer
                    // exists but comes too late.
                    QCoro::Task<> pause = clock->sleep(10000);
                    co_await pause;
                    co_return u"too late"_s;
                }
                if (answer == u"fail"_s)
                    throw LLMPostprocessError::httpError(500, u"boom"_s);
                co_return answer;
            }(answer, &rig->clock);
        };
        QStringList pastedTexts;
        // Reads the clipboard at the moment of the paste, because it is given back to the user
        // afterwards. The fetch stands for the target application taking the text.
        rig->keys.onPaste = [&] {
            pastedTexts.append(QString::fromUtf8(rig->clipboard.content.value(u"text/plain"_s)));
            rig->clipboard.fetch();
        };
        QVERIFY(rig->startRecording(action));
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        const qint64 before = rig->clock.monotonicMs();
        rig->client().final(text);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        // The wait must end near the 4 s limit; a value near 10 s would mean that the late answer
        // had been waited for.
        if (answer == u"late"_s)
            QVERIFY(rig->clock.monotonicMs() - before < 5000);
        // An answer still on its way changes nothing once the text is out.
        rig->pass(8000);
        // One paste with the expected text. After a late answer the 8 s just passed take the clock
        // beyond its 10 s sleep, so a second paste would be seen.
        QCOMPARE(pastedTexts, QStringList{pasted});
        QCOMPARE(rig->coordinator->lastText(), pasted);
        rig->coordinator->waitForBackgroundWrites();
        QVERIFY(rig->records.record(id));
        QCOMPARE(rig->records.record(id)->transcribeContent(), pasted);
        QCOMPARE(sent.has_value(), used);
        if (sent)
            QCOMPARE(sent->voiceMode, action == u"translate"_s ? u"translation"_s : u"dictation"_s);
        const auto postprocessUsed = rig->analytics.eventsNamed(u"zantoc_app_postprocess_used"_s);
        // The event reports on the model step of a dictation, whether it was used or skipped, and
        // is not sent for a translation.
        QCOMPARE(postprocessUsed.size(), action == u"translate"_s ? 0 : 1);
    }

    // The paste fails: the record is kept and the bubble says why, but nothing counts the text as used or the
    // dictation as the first that worked.
    void failedPaste_data()
    {
        // Pasting can fail before any key is sent, for want of permission, or when the keys
        // themselves are refused. The user gets a different message for each.
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("message");
        QTest::newRow("no accessibility access") << false << u"Accessibility access required"_s;
        QTest::newRow("paste keys refused") << true << u"injection refused"_s;
    }
    void failedPaste()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, message);
        rig->trust.trusted = trusted;
        // Keys are made to fail only in the row with permission; in the other one the missing
        // permission has to stop the paste by itself.
        rig->keys.fail = trusted;
        // Clears the first-dictation flag. It must still be unset after the failed paste, so that
        // the next one that works is counted as the first.
        rig->standard.setValue(u"analytics.firstDictationDone"_s, QVariant());
        rig->speech.autoFinal = u"hello world"_s;
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        QVERIFY(rig->stopAndSettle());
        QCOMPARE(rig->coordinator->errorMessageText(), message);
        QVERIFY(rig->coordinator->showBubbleError());
        rig->coordinator->waitForBackgroundWrites();
        QVERIFY(rig->records.record(id));
        QCOMPARE(rig->records.record(id)->transcribeContent(), u"hello world"_s);
        QVERIFY(rig->eventNames().contains(u"zantoc_app_dictation_committed"_s));
        QVERIFY(rig->analytics.eventsNamed(u"zantoc_app_result_used"_s).isEmpty());
        QVERIFY(rig->analytics.eventsNamed(u"zantoc_app_first_dictation_success"_s).isEmpty());
        QVERIFY(!rig->standard.value(u"analytics.firstDictationDone"_s).isValid());
        // A little longer than the time the bubble is shown, so it must have gone by now.
        rig->pass(RecordingCoordinator::bubbleErrorMs + 100);
        QVERIFY(!rig->coordinator->showBubbleError());
    }

    // What the model is told: the context captured at the stop (application, window title, selection, address), or
    // none; and the vocabulary and identity, which the speech session's start carries too.
    void modelAndSessionAreToldContextAndVocabulary_data()
    {
        QTest::addColumn<QString>("wmClass"); // the frontmost window's class; empty: no window
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("vocabulary");
        QTest::addColumn<std::optional<PostprocessContext>>("context");
        // Builds the expected context. The window's class serves as its process name too, and the
        // title is made from it, so one word describes the whole window.
        const auto context = [](const QString &wmClass, std::optional<QString> selection,
                                std::optional<QString> address) {
            return std::optional(PostprocessContext{wmClass, wmClass, u"Page — "_s + wmClass, address, selection});
        };
        QTest::newRow("no context") << QString() << QString() << QString() << false
                                    << std::optional<PostprocessContext>();
        QTest::newRow("application and window title")
            << u"kate"_s << QString() << QString() << false << context(u"kate"_s, {}, {});
        QTest::newRow("selection") << u"kate"_s << u"picked words"_s << QString() << false
                                   << context(u"kate"_s, u"picked words"_s, {});
        QTest::newRow("browser address") << u"Google-chrome"_s << QString() << u"https://example.org/a"_s << false
                                         << context(u"Google-chrome"_s, {}, u"https://example.org/a"_s);
        QTest::newRow("vocabulary and identity")
            << QString() << QString() << QString() << true << std::optional<PostprocessContext>();
    }
    void modelAndSessionAreToldContextAndVocabulary()
    {
        using Text = IAccessibilityTree::StringAttribute;
        QFETCH(QString, wmClass);
        QFETCH(QString, selection);
        QFETCH(QString, address);
        QFETCH(bool, vocabulary);
        QFETCH(std::optional<PostprocessContext>, context);
        // Without a window there is no context at all, and the request must carry none, not one
        // with empty fields.
        if (!wmClass.isEmpty()) {
            ActiveWindowInfo info;
            info.windowId = 0x400001;
            info.wmClass = wmClass;
            info.title = u"Page — "_s + wmClass;
            info.pid = 4242;
            info.processName = wmClass;
            rig->windows.window = info;
            // The process id ties the window to its entry in the accessibility tree. It must be
            // the same as info.pid, or the probes would have no application to read from.
            rig->tree.applications.insert(4242, u"app"_s);
            rig->tree.add(u"app"_s, FakeAccessibilityTree::Node{{}, {u"win"_s}, u"win"_s, u"focus"_s});
            rig->tree.add(u"win"_s);
            rig->tree.add(u"focus"_s);
            // The selection is read from the focused element, the address from an entry field
            // under the window. Each is added only in the row that needs it, so the other rows
            // also check that absent values stay absent.
            if (!selection.isEmpty())
                rig->tree.node(u"focus"_s).strings.insert(Text::SelectedText, selection);
            if (!address.isEmpty()) {
                FakeAccessibilityTree::Node field;
                field.strings.insert(Text::Role, u"entry"_s);
                field.strings.insert(Text::Label, u"Address and search bar"_s);
                field.strings.insert(Text::Value, address);
                rig->tree.node(u"win"_s).children.append(rig->tree.add(u"field"_s, field));
            }
        }
        const QStringList words{u"Zantoc"_s, u"espeak"_s};
        // Words and identity are set before the recording starts because the speech session takes
        // them along when it opens.
        if (vocabulary) {
            QList<HotwordItem> items;
            for (const QString &word : words) {
                HotwordItem item;
                item.id = u"id-"_s + word;
                item.text = word;
                items.append(item);
            }
            rig->hotwords->setHotwords(items);
            IdentityIndexItem doctor;
            doctor.id = u"doctor"_s;
            doctor.label = u"Doctor"_s;
            doctor.description = u"Medical terms"_s;
            doctor.enabled = true;
            doctor.vocabularyId = u"vocab-7"_s;
            rig->identities->setAvailableIdentities({doctor});
            rig->identities->setActiveIdentityId(u"doctor"_s);
        }
        std::optional<LLMPostprocess::Request> sent;
        rig->llm = [&](LLMPostprocess::Request request, CancelToken) -> QCoro::Task<QString> {
            sent = request;
            return [](QString text) -> QCoro::Task<QString> { co_return text; }(request.text);
        };
        // Eight words and no Chinese. A shorter text could skip the model, and then no request
        // would be there to look at.
        rig->speech.autoFinal = u"one two three four five six seven eight"_s; // enough words for the model
        QVERIFY(rig->startRecording());
        const ASRSessionConfig start = *rig->client().start;
        rig->speak(1000);
        QVERIFY(rig->stopAndSettle());
        QVERIFY(sent);
        QVERIFY(sent->context == context);
        // Without a vocabulary the expected values are absent and not empty, for the model request
        // as well as for the session.
        const std::optional<QStringList> told = vocabulary ? std::optional(words) : std::nullopt;
        const std::optional<QString> identity = vocabulary ? std::optional(u"doctor"_s) : std::nullopt;
        QCOMPARE(sent->hotwords, told);
        QCOMPARE(sent->identityId, identity);
        QCOMPARE(sent->identityContext,
                 vocabulary ? LLMPostprocess::identityContext(u"Doctor"_s, u"Medical terms"_s) : std::nullopt);
        // The session must be told the same words and identity as the model; only the vocabulary
        // id goes to the session alone.
        QCOMPARE(start.hotwords, told);
        QCOMPARE(start.identityId, identity);
        QCOMPARE(start.vocabularyId, vocabulary ? std::optional(u"vocab-7"_s) : std::nullopt);
        QCOMPARE(rig->analytics.events().first().properties.value(u"identity_id"_s).toString(),
                 vocabulary ? u"doctor"_s : u"none"_s);
    }

    // A long dictation goes through every step whole: the model request, the paste, the record and the counts.
    void longRecognisedTextStaysWhole()
    {
        // Three words and two Chinese characters are five units, so 400 blocks give the 2000 that
        // the pipeline event must report.
        const QString block = u"alpha beta 你好 gamma. "_s; // 5 meaning units
        const QString text = block.repeated(400).trimmed(); // 8,799 characters
        rig->speech.autoFinal = text;
        QString pastedText;
        rig->keys.onPaste = [&] {
            pastedText = QString::fromUtf8(rig->clipboard.content.value(u"text/plain"_s));
            rig->clipboard.fetch();
        };
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        QVERIFY(rig->stopAndSettle());
        const QString edited = text + u" (edited)"_s;
        // One request with the whole text: it is not split into parts or shortened for the model.
        QCOMPARE(rig->llmCalls, QStringList{text});
        QCOMPARE(pastedText, edited);
        QCOMPARE(rig->coordinator->lastText(), edited);
        rig->coordinator->waitForBackgroundWrites();
        TranscribeRecord *record = rig->records.record(id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), edited);
        QCOMPARE(record->fields().rawTranscribeContent, std::optional(text));
        const QVariantMap pipeline = rig->analytics.eventsNamed(u"zantoc_app_dictation_pipeline"_s).first().properties;
        QCOMPARE(pipeline.value(u"meaning_units"_s).toLongLong(), 2000);
        // Counts the text as pasted, with the suffix of the model step, and not the one that was
        // recognised.
        QCOMPARE(pipeline.value(u"char_count"_s).toLongLong(), edited.size());
        QVERIFY(rig->logText().contains(u"rawTextLength=%1"_s.arg(text.size())));
    }

    void lateMuteNeverOutlivesItsDictation()
    {
        rig->config.setMuteSystemDuringRecording(true);
        rig->coordinator->handleKeyPress(u"dictation"_s);
        // 40 ms after the press the mute is still waiting for its time. The cancel has to withdraw
        // it, since nobody would unmute after a dictation that is already over.
        rig->pass(40);
        rig->coordinator->cancelPending();
        rig->pass(500);
        QVERIFY(rig->output.writes.isEmpty());
    }

    // The app may tear the coordinator down while the microphone is still stopping; the stop's end then finds
    // nothing to touch.
    void destroyedWhileTheMicrophoneStops_data()
    {
        QTest::addColumn<bool>("deviceChange");
        QTest::newRow("cancel") << false;
        QTest::newRow("device change") << true;
    }
    void destroyedWhileTheMicrophoneStops()
    {
        QFETCH(bool, deviceChange);
        QVERIFY(rig->startRecording());
        rig->speak(500);
        if (deviceChange)
            rig->coordinator->handleAudioConfigurationChange();
        else
            rig->coordinator->cancelPending();
        // Destroyed straight after the cancel or the device change, with no event processed in
        // between, so the stop's coroutine is still waiting for the engine.
        rig->coordinator.reset();
        QTRY_VERIFY(!rig->engine.isRecording());
        // Ten rounds give the end of the stop the chance to come back to the main thread, where it
        // must not use the coordinator that has gone.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // The app tears the coordinator down with the microphone running: the capture ends first, so no chunk reaches
    // the coordinator once it is gone.
    void destroyedWhileRecordingEndsTheCaptureFirst()
    {
        QVERIFY(rig->startRecording());
        rig->speak(200);
        rig->coordinator.reset();
        // The fake reports whether a running capture took the block. A refusal right after the
        // reset shows that the destructor waited for the capture to end.
        QVERIFY(!rig->capture.push(loudPcm()));
        QVERIFY(!rig->engine.isRecording());
    }

    // A quit ends the dictation in order: the capture stops and the muted output comes back, without a sound; a
    // recording still running leaves no record, a stopped one is kept; a paste already under way still finishes and
    // puts the user's clipboard back before the quit goes on (or keeps a copy the user made since the paste); and no
    // dictation starts any more.
    void prepareToQuit_data()
    {
        // How far the dictation has got when the quit comes. The last three rows have the paste or
        // the clipboard still outstanding, which the quit has to wait for.
        QTest::addColumn<QString>("when");
        QTest::newRow("idle") << u"idle"_s;
        QTest::newRow("recording") << u"recording"_s;
        QTest::newRow("finalizing") << u"finalizing"_s;
        QTest::newRow("paste in flight") << u"paste"_s;
        QTest::newRow("clipboard not back yet") << u"restore"_s;
        QTest::newRow("the user copied since the paste") << u"copied"_s;
    }
    void prepareToQuit()
    {
        QFETCH(QString, when);
        rig->config.setMuteSystemDuringRecording(true);
        // The dictated text must not stay on the clipboard, so there is something to put back
        // before the quit may go on.
        rig->config.setCopyToClipboard(false);
        rig->clipboard.content.insert(u"text/plain"_s, "the user's");
        bool modifierHeld = false;
        // A key the user still holds would mix with the paste shortcut, so the writer waits for it
        // to go up. The test uses this to stop a paste just before its keys are sent.
        rig->keys.heldModifier = [&] { return modifierHeld; };
        rig->keys.onPaste = {}; // the paste target fetches the text when the test says
        if (when != u"idle"_s) {
            QVERIFY(rig->startRecording());
            rig->pass(200);
            // The mute must have reached the output before the quit; otherwise finding it unmuted
            // afterwards would prove nothing.
            QVERIFY(QTest::qWaitFor([&] { return rig->systemAudio.isMutedByUs() && rig->systemAudio.isSettled(); },
                                    5000));
            rig->speak(1000);
        }
        if (when == u"finalizing"_s || when == u"paste"_s || when == u"restore"_s || when == u"copied"_s) {
            rig->coordinator->handleKeyRelease();
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        }
        if (when == u"paste"_s) {
            modifierHeld = true; // the paste waits for the modifier to go up
            rig->client().final(u"hello world"_s);
            QVERIFY(rig->runUntil([&] { return rig->keys.modifierQueries > 0; }, 500));
        }
        if (when == u"restore"_s || when == u"copied"_s) {
            rig->client().final(u"hello world"_s);
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 500));
            // The state is already idle here while the clipboard is still the dictation's. A quit
            // that looked only at the state would leave the user without the old content.
            QVERIFY(rig->writer.restorePending());
        }
        if (when == u"copied"_s)
            rig->clipboard.copyElsewhere(u"the user's newer copy"_s);
        const QStringList soundsBefore = rig->player.plays;

        // The task runs at once up to its first wait. It is kept so that the test can see when the
        // quit is ready and, just as important, when it is not yet.
        QCoro::Task<> quitting = rig->coordinator->prepareToQuit();
        if (when == u"paste"_s) {
            rig->pass(300);
            QVERIFY(!quitting.isReady());
            QVERIFY(rig->keys.sent.isEmpty());
            modifierHeld = false;
            // With the modifier up the held paste goes through, although the quit has already
            // begun.
            QVERIFY(rig->runUntil([&] { return !rig->keys.sent.isEmpty(); }, 500));
        }
        if (when == u"paste"_s || when == u"restore"_s || when == u"copied"_s) {
            rig->pass(100);
            QVERIFY(!quitting.isReady()); // the clipboard is not back yet
            // The target takes the text only now. Putting the old content back earlier would have
            // made it paste the wrong thing.
            rig->clipboard.fetch();
        }
        QVERIFY(rig->runUntil([&] { return quitting.isReady(); }, 500));

        QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
        QVERIFY(!rig->capture.isRunning());
        QVERIFY(QTest::qWaitFor([&] { return rig->systemAudio.isSettled(); }, 5000));
        QCOMPARE(rig->output.sinks[u"speaker"_s].muted, false);
        QCOMPARE(rig->player.plays.mid(soundsBefore.size()), QStringList());
        // A copy made by the user after the paste is newer than the one kept for restoring, so it
        // has to win.
        QCOMPARE(rig->clipboard.content.value(u"text/plain"_s),
                 when == u"copied"_s ? QByteArray("the user's newer copy") : QByteArray("the user's"));
        const bool pasted = when == u"paste"_s || when == u"restore"_s || when == u"copied"_s;
        QCOMPARE(rig->keys.sent, pasted ? QStringList{u"paste"_s} : QStringList());
        // Quitting while the final text is awaited keeps the stopped recording, but quitting while
        // still recording drops it. A pasted dictation has its record from the normal way.
        QCOMPARE(rig->records.count(), pasted || when == u"finalizing"_s ? 1 : 0);

        // A key press after the quit has begun must not open the microphone again.
        rig->coordinator->handleKeyPress(u"dictation"_s);
        rig->pass(500);
        QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
        QVERIFY(!rig->capture.isRunning());
    }

    // A quit once the user has stopped the recording keeps it, written at once instead of after a slow server: the
    // record a failed dictation leaves (the recognised text once there is one), with the WAV file of what was
    // recorded, so that History can transcribe it again. Exactly one record, and nothing pasted, whatever the stopped
    // dictation was still waiting for answers later.
    void quitKeepsAStoppedRecording_data()
    {
        // What the stopped dictation is waiting for. Without a recognised text the record holds
        // the service error; once there is one, during the model step, it holds that text.
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("raw");
        const QString serviceError = u"[ASR service error]"_s;
        const QString marker = u"__ASR_SERVICE_ERROR__"_s;
        // Nine words, so that the model step is run and the dictation waits there.
        const QString recognised = u"one two three four five six seven eight nine"_s;
        QTest::newRow("stop under way (its tail)") << u"tail"_s << serviceError << marker;
        QTest::newRow("finalizing, the server slow") << u"finalizing"_s << serviceError << marker;
        QTest::newRow("fallback re-transcription") << u"fallback"_s << serviceError << marker;
        QTest::newRow("committing, the model step running") << u"committing"_s << recognised << recognised;
    }
    void quitKeepsAStoppedRecording()
    {
        QFETCH(QString, when);
        QFETCH(QString, content);
        QFETCH(QString, raw);
        rig->config.setMuteSystemDuringRecording(true);
        // The model and the fallback's recognition answer a minute late.
        rig->llm = [&](LLMPostprocess::Request, CancelToken) -> QCoro::Task<QString> {
            // The clock is an argument, so the coroutine can sleep long after the lambda that
            // started it has returned.
            return [](Clock *clock) -> QCoro::Task<QString> {
                QCoro::Task<> pause = clock->sleep(60000);
                co_await pause;
                co_return u"late model text"_s;
            }(&rig->clock);
        };
        rig->transcribe = [&](QByteArray) -> QCoro::Task<QString> {
            return [](Clock *clock) -> QCoro::Task<QString> {
                QCoro::Task<> pause = clock->sleep(60000);
                co_await pause;
                co_return u"late recognition"_s;
            }(&rig->clock);
        };
        // Made before the recording, so it follows the store and shows the new record without
        // being built again.
        HistoryRecordModel history(&rig->records);
        QVERIFY(rig->startRecording());
        rig->client().ready();
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        if (when != u"tail"_s)
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        if (when == u"fallback"_s) {
            // An error from the server starts the fallback. Waiting for its audio to be noted
            // makes sure the quit meets it in the middle of its work.
            rig->client().finalError(std::make_exception_ptr(ASRClientError::serverError(u"overloaded"_s)));
            QVERIFY(rig->runUntil([&] { return !rig->transcribed.isEmpty(); }, 500));
        }
        if (when == u"committing"_s) {
            rig->client().final(content);
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Committing; }, 500));
            QCOMPARE(rig->llmCalls.size(), 1);
        }
        const QStringList soundsBefore = rig->player.plays;

        QCoro::Task<> quitting = rig->coordinator->prepareToQuit();
        // Well before the server, the model or the recognition would answer.
        QVERIFY(rig->runUntil([&] { return quitting.isReady(); }, 2500));
        QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
        QVERIFY(!rig->capture.isRunning());
        QVERIFY(!rig->systemAudio.isMutedByUs());
        // Nothing left to write in the background: the file is there when the quit is done.
        QCOMPARE(rig->records.count(), 1);
        TranscribeRecord *record = rig->records.record(id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), content);
        // For a service error the raw text is the marker and not the message, the same pair of
        // values a failed dictation leaves.
        QCOMPARE(record->fields().rawTranscribeContent, std::optional(raw));
        QFile wav(record->audioFilePath());
        QVERIFY2(wav.open(QIODevice::ReadOnly), qPrintable(record->audioFilePath()));
        const QByteArray bytes = wav.readAll();
        QCOMPARE(bytes.left(44), RecordingCoordinator::wavHeader(quint32(bytes.size() - 44)));
        QVERIFY(bytes.size() >= 44 + 32000);
        // Every sample must be the spoken 3000. The number of samples is the size without the
        // header divided by two, so a gap or padding would show.
        QCOMPARE(bytes.mid(44), constantPcm(3000, int(bytes.size() - 44) / 2)); // what was recorded
        // The path is worked out from the start and end times in the record, so the file name and
        // the stored times have to agree.
        QCOMPARE(record->audioFilePath(),
                 RecordingCoordinator::audioFilePath(rig->dataFolder, record->recordingStartTime(),
                                                     record->recordingEndTime()));
        QCOMPARE(history.count(), 1); // listed, to be transcribed again

        // What the stopped dictation waited for comes late and changes nothing.
        rig->client().final(u"late final"_s);
        // Longer than the 60 s both late answers sleep, so each of them has come by the time the
        // record is checked again.
        rig->pass(61000);
        rig->coordinator->waitForBackgroundWrites();
        QCOMPARE(rig->records.count(), 1);
        QCOMPARE(rig->records.record(id)->transcribeContent(), content);
        QVERIFY(rig->keys.sent.isEmpty());
        // No error sound: only a stop under way still ends its microphone with its own Pop.
        QCOMPARE(rig->player.plays.mid(soundsBefore.size()), when == u"tail"_s ? QStringList{u"Pop"_s} : QStringList());
        QCOMPARE(rig->coordinator->state(), RecordingState::Idle);
        QVERIFY(rig->logText().contains(u"keepStoppedRecording() — WAV saved: "_s + record->audioFilePath()));
    }

    // Every path that leaves a record with audio writes the WAV file first: whenever a record appears in the store,
    // the file it names is already complete on disk, so a second signal (which ends the app at once) never leaves a
    // record pointing at a missing or half-written file.
    void recordNeverAppearsBeforeItsWav_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("content");
        QTest::newRow("committed text") << u"commit"_s << u"hello world"_s;
        QTest::newRow("no speech (empty final text)") << u"empty"_s << u"[No speech detected]"_s;
        QTest::newRow("service error (the fallback fails)") << u"service error"_s << u"[ASR service error]"_s;
        QTest::newRow("fallback recognises and commits") << u"fallback"_s << u"from the fallback"_s;
        QTest::newRow("the quit keeps a stopped dictation") << u"quit"_s << u"[ASR service error]"_s;
    }
    void recordNeverAppearsBeforeItsWav()
    {
        QFETCH(QString, path);
        QFETCH(QString, content);
        // One fallback for all rows: it gives a text in the row of that name and fails in the
        // others, where it is either not reached or meant to fail.
        rig->transcribe = [&](QByteArray) -> QCoro::Task<QString> {
            if (path == u"fallback"_s)
                return []() -> QCoro::Task<QString> { co_return u"from the fallback"_s; }();
            return []() -> QCoro::Task<QString> {
                throw std::runtime_error("no server");
                co_return QString();
            }();
        };
        // Ids already looked at. A record is checked when it first appears, since a file finished
        // later would hide that it had been too early.
        QStringList seen;
        QStringList problems;
        // The check runs inside the store's own signal, which is the earliest moment at which a
        // record can be seen. Waiting until the dictation is over would miss a wrong order.
        connect(&rig->records, &TranscribeRecordStore::recordsChanged, this, [&] {
            for (TranscribeRecord *record : rig->records.fetchAll()) {
                if (seen.contains(record->id()))
                    continue;
                seen.append(record->id());
                QFile wav(record->audioFilePath());
                const QByteArray bytes = wav.open(QIODevice::ReadOnly) ? wav.readAll() : QByteArray();
                // A file with nothing after its header counts as unfinished, and so does one whose
                // header gives another length than the file has. Problems are collected because a
                // QVERIFY in a lambda would leave only the lambda.
                if (record->audioFilePath().isEmpty() || bytes.size() <= 44
                    || bytes.left(44) != RecordingCoordinator::wavHeader(quint32(bytes.size() - 44)))
                    problems << u"record %1 stored while its WAV file \"%2\" holds %3 bytes"_s.arg(
                        record->id(), record->audioFilePath(), QString::number(bytes.size()));
            }
        });
        QVERIFY(rig->startRecording());
        rig->client().ready();
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        if (path == u"commit"_s)
            rig->client().final(u"hello world"_s);
        else if (path == u"empty"_s)
            rig->client().final(QString());
        else if (path == u"service error"_s || path == u"fallback"_s)
            rig->client().finalError(std::make_exception_ptr(ASRClientError::serverError(u"overloaded"_s)));
        if (path == u"quit"_s) {
            QCoro::Task<> quitting = rig->coordinator->prepareToQuit();
            QVERIFY(rig->runUntil([&] { return quitting.isReady(); }, 2500));
        }
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        rig->coordinator->waitForBackgroundWrites();
        // A record stored by a background write may reach this store object through a queued
        // event, so a little fake time is allowed for it.
        QVERIFY(rig->runUntil([&] { return rig->records.count() == 1; }, 200));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"; "_s)));
        // The one record must have been seen through the signal. An empty list would mean that the
        // check above had not run.
        QCOMPARE(seen, QStringList{id});
        QCOMPARE(rig->records.record(id)->transcribeContent(), content);
    }

    // When the app ends without its orderly quit (the display gone: the platform calls exit(), on the main thread or
    // on the render thread that met the loss first), the exit handler writes what the stopped dictations recorded,
    // the WAV file, then the record, from whichever thread it runs on, and returns: the server's wait, the model
    // step and the speech connection are left as they are (nothing runs on the network or resumes a coroutine
    // while the process ends), and the coordinator is not touched.
    void exitHandlerKeepsTheRecordingAndWakesNothing_data()
    {
        // The exit can come in different phases and from different threads. The rows with another
        // thread are the harder ones, because that thread does not own the coordinator.
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("otherThread");
        QTest::addColumn<QString>("content");
        const QString serviceError = u"[ASR service error]"_s;
        const QString recognised = u"one two three four five six seven eight nine"_s;
        QTest::newRow("finalizing, on the main thread") << u"finalizing"_s << false << serviceError;
        QTest::newRow("finalizing, on another thread") << u"finalizing"_s << true << serviceError;
        QTest::newRow("model step running, on another thread") << u"committing"_s << true << recognised;
    }
    void exitHandlerKeepsTheRecordingAndWakesNothing()
    {
        QFETCH(QString, when);
        QFETCH(bool, otherThread);
        QFETCH(QString, content);
        // A copy of the token the model step was given, to see afterwards that the exit handler
        // did not cancel it. It stays empty in the rows without a model step.
        std::optional<CancelToken> model;
        rig->llm = [&](LLMPostprocess::Request, CancelToken cancel) -> QCoro::Task<QString> {
            model = cancel;
            return [](Clock *clock) -> QCoro::Task<QString> {
                QCoro::Task<> pause = clock->sleep(60000);
                co_await pause;
                co_return u"late model text"_s;
            }(&rig->clock);
        };
        QVERIFY(rig->startRecording());
        rig->client().ready();
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        rig->coordinator->handleKeyRelease();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        if (when == u"committing"_s) {
            rig->client().final(content);
            QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Committing; }, 500));
            QVERIFY(model);
        }
        const RecordingState stateBefore = rig->coordinator->state();
        const int clientsBefore = int(rig->speech.clients.size());

        if (otherThread) {
            // The function is static and takes no arguments, so it finds the stopped recordings
            // without going through the coordinator. The join makes sure it has returned before
            // the results are read.
            std::thread ending([] { RecordingCoordinator::keepRecordingsAtExit(); });
            ending.join();
        } else {
            RecordingCoordinator::keepRecordingsAtExit();
        }

        // Nothing was woken, cancelled or closed.
        QCOMPARE(rig->coordinator->state(), stateBefore);
        QCOMPARE(int(rig->speech.clients.size()), clientsBefore);
        QVERIFY(!rig->client().disconnected);
        if (model)
            QVERIFY(!model->isCancelled());
        // The record and its file, as another connection to the store (a later start of the app) sees them.
        TranscribeRecordStore later(rig->records.filePath());
        QCOMPARE(later.count(), 1);
        // The new store object has read its content from the file, so the record is known to be
        // saved and not only in the memory of the first one.
        TranscribeRecord *record = later.record(id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), content);
        QFile wav(record->audioFilePath());
        QVERIFY2(wav.open(QIODevice::ReadOnly), qPrintable(record->audioFilePath()));
        const QByteArray bytes = wav.readAll();
        QCOMPARE(bytes.left(44), RecordingCoordinator::wavHeader(quint32(bytes.size() - 44)));
        QVERIFY(bytes.size() >= 44 + 32000);
        QCOMPARE(record->audioFilePath(),
                 RecordingCoordinator::audioFilePath(rig->dataFolder, record->recordingStartTime(),
                                                     record->recordingEndTime()));
        // Written once: the dictation, let run to its end (the server's late final text, the model step's late
        // answer), writes neither the record nor its file again, and adds no other.
        const QString written = recordText(*record);
        const QString wavPath = record->audioFilePath();
        // A file written again under a temporary name and renamed gets a new inode, and one
        // written in place gets a new time. Comparing both, down to the nanosecond, catches either
        // way.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(wavPath).constData(), &before), 0);
        if (when == u"finalizing"_s)
            rig->client().final(u"late final text"_s);
        // The late model answer needs 60 s of fake time, so the limit is 120 s; steps of 100 ms
        // instead of 10 keep that to about 600 rounds.
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 120000, 100));
        rig->coordinator->waitForBackgroundWrites();
        rig->settle();
        // Opened after the dictation has ended, so it reads what is on disk at that point. The
        // text form then compares every stored value with the earlier reading.
        TranscribeRecordStore after(rig->records.filePath());
        QCOMPARE(after.count(), 1);
        QVERIFY(after.record(id));
        QCOMPARE(recordText(*after.record(id)), written);
        struct stat now {};
        QCOMPARE(::stat(QFile::encodeName(wavPath).constData(), &now), 0);
        QVERIFY2(now.st_ino == before.st_ino && now.st_mtim.tv_sec == before.st_mtim.tv_sec
                     && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
                 "the WAV file was written again");
        QFile again(wavPath);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), bytes);
        QStringList files;
        // Hidden files are listed as well, so a temporary file left next to the recording would be
        // found too.
        for (QDirIterator it(rig->dataFolder + u"/recordings"_s, QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            files.append(it.next());
        QCOMPARE(files, QStringList{wavPath});
    }

    // Return after the paste belongs to dictations the headphone button starts. A headphone press whose start is
    // refused or fails must not hand its source to the next dictation, which the keyboard starts.
    void keyboardDictationAfterAHeadphonePressThatStartedNothing_data()
    {
        // Both rows press the headphone button without getting a dictation. Signed out, the start
        // is refused; signed in, the microphone fails.
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("refused start (not signed in)") << false;
        QTest::newRow("failed start (microphone)") << true;
    }
    void keyboardDictationAfterAHeadphonePressThatStartedNothing()
    {
        QFETCH(bool, signedIn);
        rig->config.setAutoEnterAfterPaste(true);
        rig->config.setEnableHeadphoneButtonTrigger(true);
        FakeSettingsSuite shortcutSettings;
        ShortcutStore shortcuts(&shortcutSettings); // the built-in RightControl and RightControl+T
        // The monitor takes ownership through the unique_ptr below. The plain pointer is kept to
        // send key events and is valid as long as the monitor is.
        auto *tap = new FakeKeyboardTap;
        KeyboardMonitor monitor(std::unique_ptr<IKeyboardTap>(tap), std::make_unique<FakeFnUsage>(), &rig->config,
                                &rig->clock, m_env->logFolder() + u"keyboard.log"_s);
        // Uses the shortcuts and the monitor, so it is declared after them and destroyed before
        // them.
        HotkeySystem hotkeys(&shortcuts, &monitor, rig->coordinator.get(), &rig->config, nullptr, &rig->clock);
        hotkeys.setIsListening(true);
        hotkeys.rebuildTargets();
        hotkeys.startMonitoring();
        // The modifier goes down and up again with nothing in between, which is a tap. One tap
        // starts a dictation and the next one stops it.
        const auto tapRightControl = [tap] {
            tap->flags(97, KeyTapFlags::Control);
            tap->flags(97, 0);
        };

        if (signedIn)
            rig->capture.failNextStarts({{IAudioCapture::Outcome::Failed, 7, u"refused"_s}});
        else
            rig->storedToken.reset();
        tap->media(MediaKeys::PlayPause, true);
        // The log is awaited first: the state is idle before the press has had any effect too, so
        // waiting for idle alone could end too early.
        QVERIFY(rig->runUntil([&] { return rig->logText().contains(signedIn ? u"audio engine FAILED"_s
                                                                             : u"NOT AUTHENTICATED"_s); },
                              2000));
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }, 2000));
        // Signs the user in again for the second press; in the other row the token was there all
        // along and this changes nothing.
        rig->storedToken = u"stored-token"_s;

        rig->clock.advance(100);
        tapRightControl();
        QVERIFY(rig->runUntil([&] { return rig->capture.isRunning(); }, 2000));
        // The source must be the keyboard's, although the last press before this one was the
        // headphone button.
        QCOMPARE(rig->coordinator->triggerSource(), TriggerSource::Fn);
        // Takes the newest client, whose index differs between the rows: the failed microphone
        // start had already made one, the refused start had not.
        FakeSpeechClient &client = rig->client(int(rig->speech.clients.size()) - 1);
        client.ready();
        rig->speak(400);
        client.result(u"hello"_s);
        rig->speak(1000);
        tapRightControl();
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        client.final(u"hello world"_s);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        rig->pass(1000); // a Return would follow the paste within 0.3 s
        QCOMPARE(rig->keys.sent, QStringList{u"paste"_s});
        QVERIFY(rig->logText().contains(u"autoEnter=false"_s));

        // The headphone button's own dictation still presses Return
        rig->clock.advance(100);
        tap->media(MediaKeys::PlayPause, true);
        QVERIFY(rig->runUntil([&] { return rig->capture.isRunning(); }, 2000));
        FakeSpeechClient &second = rig->client(int(rig->speech.clients.size()) - 1);
        second.ready();
        rig->speak(400);
        second.result(u"send it"_s);
        rig->speak(1000);
        tap->media(MediaKeys::PlayPause, true);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Finalizing; }, 500));
        second.final(u"send it"_s);
        QVERIFY(rig->runUntil([&] { return rig->coordinator->state() == RecordingState::Idle; }));
        // The Return follows the paste after a pause and can come after the state is idle, so it
        // is awaited. The three keys are the paste of the first dictation, the paste of the second
        // and its Return.
        QVERIFY(rig->runUntil([&] { return rig->keys.sent.size() == 3; }, 2000));
        QCOMPARE(rig->keys.sent, (QStringList{u"paste"_s, u"paste"_s, u"return"_s}));
    }

    void upgradeAndSwitchOnlyWhereAllowed()
    {
        // The two calls are allowed in opposite states: an action can be changed only while
        // recording, a device only while not recording. Each is tried in both, and the refused
        // ones leave just a log line.
        rig->coordinator->upgradeActionId(u"translate"_s);
        QVERIFY(!rig->coordinator->currentActionId());
        rig->coordinator->switchAudioDevice(u"usbmic"_s);
        QVERIFY(rig->startRecording());
        rig->coordinator->upgradeActionId(u"translate"_s);
        QCOMPARE(rig->coordinator->currentActionId(), std::optional(u"translate"_s));
        rig->coordinator->switchAudioDevice(u"usbmic"_s);
        const QString log = rig->logText();
        QVERIFY(log.contains(u"upgradeActionId() — IGNORED, not recording (state=idle)"_s));
        QVERIFY(log.contains(u"switchAudioDevice() — switching to usbmic"_s));
        QVERIFY(log.contains(u"upgradeActionId() — dictation → translate"_s));
        QVERIFY(log.contains(u"switchAudioDevice() — busy (state=recording), skipping"_s));
    }

    void pureRules()
    {
        // No samples at all, and a single byte that is only half a sample, both give 0.0 and do
        // not divide by zero.
        QCOMPARE(RecordingCoordinator::pcmRMS(QByteArray()), 0.0);
        QCOMPARE(RecordingCoordinator::pcmRMS(QByteArray(1, 'x')), 0.0);
        QByteArray two;
        // Little-endian pairs: 03 00 is 3 and FC FF is -4, while the fifth byte has no partner and
        // is left out. The result is the root of (9 + 16) / 2 = 12.5.
        two.append(char(3)).append(char(0)).append(char(0xFC)).append(char(0xFF)).append(char(9));
        QCOMPARE(RecordingCoordinator::pcmRMS(two), std::sqrt(12.5));
        // The values fit 15 s for up to 5 s of recording, 0.3 s more for each further second and
        // 10 s for each reconnect: 60 s with one reconnect gives 15 + 16.5 + 10 = 41.5.
        QCOMPARE(RecordingCoordinator::finalWaitTimeout(4, 0), 15.0);
        QCOMPARE(RecordingCoordinator::finalWaitTimeout(15, 0), 18.0);
        QCOMPARE(RecordingCoordinator::finalWaitTimeout(60, 1), 41.5);
        // A run of Latin letters and digits is one unit and punctuation ends it, so "3.14" and
        // "don't" are two each. Chinese, Japanese and Korean characters count one by one, and
        // emoji do not count.
        const QList<std::pair<QString, int>> units{{QString(), 0},        {u"hello"_s, 1},     {u"hello, world"_s, 2},
                                                   {u"3.14"_s, 2},        {u"don't"_s, 2},     {u"A1B2"_s, 1},
                                                   {u"你好world"_s, 3},   {u"world你好"_s, 3}, {u"東京タワー"_s, 5},
                                                   {u"안녕 하세요"_s, 5}, {u"😀😀"_s, 0}};
        for (const auto &[text, count] : units)
            QVERIFY2(RecordingCoordinator::countWords(text) == count, qPrintable(text));
        // The combining accent belongs to its letter and stays, and the text is not recomposed;
        // the ASCII and the full-width punctuation goes.
        QCOMPARE(RecordingCoordinator::strippingWhitespaceAndPunctuation(u"e\u0301, ！？"_s), u"e\u0301"_s);
        PostprocessContext selection;
        selection.selectedText = u"a"_s;
        // The same short text passes with a selection and is held back without one, because with a
        // selection it may be an instruction about that text.
        QVERIFY(RecordingCoordinator::llmGate(u"abcd"_s, false, selection));
        QVERIFY(!RecordingCoordinator::llmGate(u"abcd"_s, false, std::nullopt));
        QVERIFY(!RecordingCoordinator::llmGate(u"你好。"_s, true, std::nullopt));
        // The two spellings of the accented letter, composed and decomposed, count as the same
        // word, so three entries leave two.
        QCOMPARE(RecordingCoordinator::distinctHotwords({u"e\u0301"_s, u"\u00e9"_s, u"x"_s}).size(), 2);
    }

    void wavFiles()
    {
        // The header for one second of audio, 32,000 bytes. All of it is compared, so a change to
        // any field shows.
        const QByteArray header = RecordingCoordinator::wavHeader(32000);
        QCOMPARE(header.toHex(' '),
                 QByteArray("52 49 46 46 24 7d 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 01 00 "
                            "80 3e 00 00 00 7d 00 00 02 00 10 00 64 61 74 61 00 7d 00 00"));
        const QString data = m_env->path() + u"/wav"_s;
        // Two seconds before midnight, with the end on the next day: the folder must be named
        // after the day on which the recording started.
        const QDateTime start(QDate(2026, 3, 1), QTime(23, 59, 58), Qt::LocalTime);
        const QDateTime end = start.addSecs(5);
        const QString path = RecordingCoordinator::audioFilePath(data, start, end);
        QVERIFY(path.contains(u"/recordings/2026-03-01/"_s));
        // The name is made of the two times in milliseconds since the epoch, which keeps
        // recordings apart that begin within the same second.
        QVERIFY(path.endsWith(u"%1_%2.wav"_s.arg(start.toMSecsSinceEpoch()).arg(end.toMSecsSinceEpoch())));
        const QByteArray pcm = constantPcm(7, 16000);
        QCOMPARE(RecordingCoordinator::saveAudioFile(data, pcm, start, end), std::optional(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), 44 + 32000);
        QCOMPARE(file.readAll().mid(44), pcm);
        // The folder as well as the files must be closed to other users, so they cannot even list
        // the recordings.
        QCOMPARE(QFileInfo(data + u"/recordings"_s).permissions() & QFile::ReadOther, QFile::Permissions());
        // A folder that cannot be written (for root, whom file modes do not stop, through the immutable flag): no
        // file, no temporary file, a reason.
        const QString day = data + u"/recordings/2026-03-01"_s;
        const bool root = ::geteuid() == 0;
        QVERIFY(root ? QProcess::execute(u"chattr"_s, {u"+i"_s, day}) == 0
                     : QFile::setPermissions(day, QFile::ReadOwner | QFile::ExeOwner));
        QString error;
        // An end one second later gives a new name, so the failed write cannot be mistaken for the
        // file that is already there.
        const bool saved = RecordingCoordinator::saveAudioFile(data, pcm, start, end.addSecs(1), &error).has_value();
        // Listed while the folder is still locked, and hidden files are included to find a
        // temporary left behind.
        const QStringList files = QDir(day).entryList(QDir::Files | QDir::Hidden);
        // Unlocked before any check can end the test, since an immutable folder could not be
        // removed afterwards.
        if (root)
            QProcess::execute(u"chattr"_s, {u"-i"_s, day});
        else
            QFile::setPermissions(day, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!saved);
        QVERIFY(!error.isEmpty());
        QCOMPARE(files, QStringList{QFileInfo(path).fileName()});
    }

    // The WAV cannot be written: the text is pasted all the same, its record kept without audio (the history does
    // not point at a file that is not there) and no partial file stays behind.
    void failedWavWriteStillPastesAndRecordsWithoutAudio_data()
    {
        // Whether the write fails for want of space, part way through, or because the recordings
        // folder cannot be created at all.
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<bool>("quitDuringThePaste");
        QTest::newRow("recordings folder not writable") << false << false;
        QTest::newRow("disk full while writing") << true << false;
        QTest::newRow("disk full, quitting during the paste") << true << true;
    }
    void failedWavWriteStillPastesAndRecordsWithoutAudio()
    {
        QFETCH(bool, diskFull);
        QFETCH(bool, quitDuringThePaste);
        // The folder has to exist before a file system can be mounted on it or a blocking file put
        // into it.
        QDir().mkpath(rig->dataFolder);
        std::optional<SmallDisk> disk;
        QFile blocker(rig->dataFolder + u"/recordings"_s);
        if (diskFull) {
            // Room for the folders and part of the audio, not for all of it.
            disk.emplace(rig->dataFolder, 16 * 1024);
            if (!disk->mounted)
                QSKIP("mounting a small file system needs root");
        } else {
            // A file where the recordings folder should be.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        HistoryRecordModel history(&rig->records);
        rig->speech.autoFinal = u"still pasted"_s;
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        bool held = false;
        if (quitDuringThePaste) {
            // Quitting waits for the writes; nothing runs on the main thread after that, so the record must be
            // right by the time the wait returns. A held modifier keeps the paste waiting.
            held = true;
            // While the modifier is held the paste does not go out, so the dictation stays in
            // Committing and the record can be looked at before the paste.
            rig->keys.heldModifier = [&] { return held; };
            rig->coordinator->handleKeyRelease();
            QVERIFY(rig->runUntil([&] { return rig->records.record(id) != nullptr; }));
            QCOMPARE(rig->coordinator->state(), RecordingState::Committing);
            rig->coordinator->waitForBackgroundWrites();
            // No event is processed after the wait, so the path must already be empty here and may
            // not depend on a later correction on the main thread.
            QCOMPARE(rig->records.record(id)->audioFilePath(), QString());
            held = false;
        }
        // In the quitting row the recording has already been stopped and this release changes
        // nothing; the call then waits for the paste to finish, now that the modifier is up.
        QVERIFY(rig->stopAndSettle());
        rig->coordinator->waitForBackgroundWrites();
        QCOMPARE(rig->keys.sent, QStringList{u"paste"_s});
        QVERIFY(rig->runUntil(
            [&] { return rig->records.record(id) && rig->records.record(id)->audioFilePath().isEmpty(); }, 200));
        QCOMPARE(rig->records.record(id)->transcribeContent(), u"still pasted"_s);
        // Listed although it has no audio, because it has a text. A service error without audio is
        // left out, as another test shows.
        QCOMPARE(history.count(), 1);
        QCOMPARE(history.data(history.index(0), TranscribeRecordModel::IdRole).toString(), id);
        QCOMPARE(history.data(history.index(0), TranscribeRecordModel::AudioFilePathRole).toString(), QString());
        QStringList leftovers;
        for (QDirIterator it(rig->dataFolder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            leftovers.append(it.next());
        // The blocking file is the test's own and is not a leftover of the writer. In the rows
        // with a full disk the list does not contain it.
        leftovers.removeAll(blocker.fileName());
        QCOMPARE(leftovers, QStringList());
        QVERIFY(rig->logText().contains(u"commitResult() — done, state=idle"_s));
        QFile::remove(blocker.fileName());
    }

    // A WAV writer cut off by the end of its process (a crash, SIGKILL, a power cut) leaves its temporary file in the
    // day's folder. The next start removes such files, and only those: finished recordings, other names, folders,
    // links (and what they point at) and anything outside the day folders stay.
    void startRemovesTheTemporariesOfAnEarlierRun()
    {
        const QString recordings = rig->dataFolder + u"/recordings"_s;
        const QString day = recordings + u"/2026-03-01"_s;
        QVERIFY(QDir().mkpath(day));
        QVERIFY(QDir().mkpath(recordings + u"/kept"_s));
        // The writer's random part: 32 hex digits in lower case without hyphens. The variants
        // below change one property of the name at a time.
        const QString hex = QUuid::createUuid().toString(QUuid::Id128);
        const auto write = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("RIFF partial") > 0;
        };
        // Two names of the full pattern: start and end in milliseconds, the WAV suffix, then the
        // temporary mark with its random part.
        const QStringList stale = {day + u"/1772405998000_1772406003000.wav.tmp-"_s + hex,
                                   day + u"/1772406100000_1772406102500.wav.tmp-"_s
                                       + QUuid::createUuid().toString(QUuid::Id128)};
        for (const QString &path : stale)
            QVERIFY(write(path));
        const QString outside = m_env->path() + u"/user-file-"_s + hex;
        QVERIFY(write(outside));
        // Near misses. Each differs from the pattern in one point, so a looser match would delete
        // one of them and the test would name it.
        QStringList kept = {
            day + u"/1772405998000_1772406003000.wav"_s, // a finished recording
            day + u"/notes.wav.tmp-"_s + hex, // not a recording's name
            day + u"/1772405998000_1772406003000.wav.tmp-1234"_s, // not the writer's random part
            day + u"/1772405998000_1772406003000.wav.tmp-"_s + hex.toUpper(),
            day + u"/1772405998000_1772406003000.wav.tmp-"_s + hex + u".bak"_s,
            recordings + u"/1772405998000_1772406003000.wav.tmp-"_s + hex, // not in a day's folder
            recordings + u"/kept/1772405998000_1772406003000.wav.tmp-"_s + hex,
        };
        for (const QString &path : kept)
            QVERIFY(write(path));
        const QString link = day + u"/1772406200000_1772406201000.wav.tmp-"_s + hex;
        // A link with a fully matching name. It is not a regular file, so it stays, and the file
        // it points to must stay untouched as well.
        QVERIFY(QFile::link(outside, link));
        const QString folder = day + u"/1772406300000_1772406301000.wav.tmp-"_s + hex;
        QVERIFY(QDir().mkpath(folder));
        kept << link << folder << outside;

        // The app starts again on that data folder.
        rig->coordinator.reset();
        // Built from the kept dependencies and so on the same folder, log and store. The old
        // coordinator is destroyed first, so that two do not work on them at once.
        rig->coordinator = std::make_unique<RecordingCoordinator>(rig->dependencies);
        // The sweep runs in the background after the start, so its end is awaited before the files
        // are looked at.
        rig->coordinator->waitForBackgroundWrites();
        for (const QString &path : stale)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        // The link is tested for first because exists() follows it and would report on the file
        // behind it.
        for (const QString &path : kept)
            QVERIFY2(QFileInfo(path).isSymLink() || QFileInfo::exists(path), qPrintable(path));
        QFile target(outside);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("RIFF partial"));
        QVERIFY(rig->logText().contains(u"removeStaleTemporaries() — removed 2 unfinished WAV file(s)"_s));

        // The first dictation's recording is written as usual.
        rig->speech.autoFinal = u"after the sweep"_s;
        // Shows that the sweep leaves the day folders usable and does not get in the way of a new
        // recording.
        QVERIFY(rig->startRecording());
        rig->speak(1000);
        const QString id = *rig->coordinator->currentRecordingId();
        QVERIFY(rig->stopAndSettle());
        rig->coordinator->waitForBackgroundWrites();
        QVERIFY(rig->runUntil([&] { return rig->records.record(id) != nullptr; }, 200));
        QVERIFY(QFileInfo::exists(rig->records.record(id)->audioFilePath()));
    }

    // The sweep may run while this process writes recordings (an earlier dictation's file being written as the app
    // starts, the exit handler): a temporary that a writer still uses is never taken from under it. Writers on three
    // threads, large files, and the sweep again and again meanwhile: every file is written, complete, and no
    // temporary stays.
    void sweepLeavesTheTemporariesOfLiveWriters()
    {
        const QString data = m_env->path() + u"/sweep-"_s + QUuid::createUuid().toString(QUuid::Id128);
        const QDateTime start(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);
        // 1,048,576 samples are 2 MiB for each file, which keeps a temporary in use long enough
        // for a sweep to meet it.
        const QByteArray pcm = constantPcm(1234, 1024 * 1024);
        constexpr int kThreads = 3;
        constexpr int kFiles = 12;
        // Set to the full number before the first thread starts, so the sweeping loop cannot find
        // it at zero too early.
        std::atomic_int running = kThreads;
        std::atomic_int failures = 0;
        // One list for each thread, so the writers need no lock; the main thread reads them only
        // after the joins.
        QStringList errors[kThreads];
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kFiles; ++i) {
                    // Gives every file its own end time and so its own name: thread 0 takes the
                    // seconds 1 to 12, thread 1 takes 13 to 24 and thread 2 takes 25 to 36.
                    const QDateTime end = start.addMSecs(1000 * (t * kFiles + i + 1));
                    QString error;
                    if (!RecordingCoordinator::saveAudioFile(data, pcm, start, end, &error)) {
                        ++failures;
                        errors[t].append(error);
                    }
                }
                --running;
            });
        int sweeps = 0;
        QStringList removed;
        // Sweeps without a pause for as long as a writer runs, to hit as many moments of a write
        // as possible: just created, half written, about to be renamed.
        while (running.load() > 0) {
            removed += RecordingCoordinator::removeStaleTemporaries(data);
            ++sweeps;
        }
        for (std::thread &writer : writers)
            writer.join();
        QVERIFY2(failures.load() == 0, qPrintable(errors[0].join(u"; "_s) + errors[1].join(u"; "_s)
                                                  + errors[2].join(u"; "_s)));
        // All temporaries here belong to a live writer, so the sweep must not report a single one
        // as removed.
        QCOMPARE(removed, QStringList());
        // Without this check the test could pass although the writers were done before any sweep
        // took place.
        QVERIFY(sweeps > 0);
        const QStringList files =
            QDir(RecordingCoordinator::recordingsDirectory(data, start)).entryList(QDir::Files | QDir::Hidden);
        // 3 * 12 = 36 files and nothing else. Hidden files are listed too, so a temporary left
        // behind would raise the number.
        QCOMPARE(files.size(), kThreads * kFiles);
        for (const QString &name : files) {
            QVERIFY2(name.endsWith(u".wav"_s), qPrintable(name));
            // The 44 bytes of the header and 2,097,152 bytes of samples: a file cut short would
            // not reach this size.
            QCOMPARE(QFileInfo(RecordingCoordinator::recordingsDirectory(data, start) + u'/' + name).size(),
                     44 + pcm.size());
        }
    }
};

// Supplies main() with an application object, which the event processing and queued signals need.
// The generated moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestRecordingCoordinator)
#include "tst_recordingcoordinator.moc"
