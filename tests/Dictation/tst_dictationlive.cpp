// The coordinator with real parts only (DictationRig): the shortcut pressed through XTest on a private X server and
// seen by the keyboard monitor, the speech client against a development server, the audio engine and the output
// mute on a private sound server with its virtual microphone.

#include "DictationRig.h"
#include "FakeAnalyticsClient.h"
#include "Installed.h"
#include "PulseFixture.h"
#include "SpeechRoutes.h"
#include "TestEnv.h"
#include "XvfbTestMain.h"

#include "Dictation/RecordingCoordinator.h"
#include "Speech/AudioEngine.h"
#include "Speech/SystemAudio.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// X11 keycodes: evdev + 8
constexpr unsigned kEscape = 9;
constexpr unsigned kLeftShift = 50;

QByteArray joined(const QList<QByteArray> &frames)
{
    QByteArray all;
    for (const QByteArray &frame : frames)
        all += frame;
    return all;
}

// Accepts connections and never says a word: a server that never answers the upgrade.
class MuteServer : public QTcpServer
{
public:
    QList<QPointer<QTcpSocket>> held;
    MuteServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                held.append(socket);
        });
    }
};
} // namespace

class TestDictationLive : public QObject
{
    Q_OBJECT

public:
    TestEnv *env = nullptr;

private:
    PulseFixture m_pulse;
    int m_rigs = 0;

    std::unique_ptr<DictationRig> makeRig(const QString &apiOrigin = QString())
    {
        auto rig = std::make_unique<DictationRig>(env->path() + u"/rig-%1"_s.arg(++m_rigs));
        QString error;
        if (!rig->start(&error, apiOrigin)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return rig;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error())); }
    void cleanupTestCase() { m_pulse.stop(); }

    void shortcutStartsAndStopsADictation()
    {
        std::unique_ptr<DictationRig> rig = makeRig();
        QVERIFY(rig);
        rig->config.setMuteSystemDuringRecording(true);
        rig->server.setScenario(u"speech.mode"_s, u"normal"_s);
        QCOMPARE(m_pulse.sinkMuted(), std::optional(false));
        rig->shortcut();
        QVERIFY(rig->waitForState(u"recording"_s, 10000));
        QCOMPARE(rig->coordinator->currentActionId(), std::optional(u"dictation"_s));
        QVERIFY(QTest::qWaitFor([&] { return rig->engine->isRecording(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return m_pulse.sinkMuted() == std::optional(true); }, 10000));
        QVERIFY(QTest::qWaitFor(
            [&] { return !rig->speech()->sessions.isEmpty() && rig->speech()->sessions.at(0).audioBytes() >= 32000; },
            10000));

        rig->shortcut();
        QVERIFY(rig->waitForState(u"idle"_s, 20000));
        const RecordedSpeechSession &session = rig->speech()->sessions.at(0);
        QVERIFY(session.finished);
        QCOMPARE(rig->coordinator->lastText(), u"hello world"_s);
        rig->coordinator->waitForBackgroundWrites();
        QCOMPARE(rig->records->count(), 1);
        // The speech socket heard the whole recording before the finish message, byte for byte as the WAV holds it.
        QFile wav(rig->records->fetchAll().first()->audioFilePath());
        QVERIFY(wav.open(QIODevice::ReadOnly));
        QCOMPARE(session.framesBeforeFinish, session.frames.size());
        const QByteArray heard = joined(session.frames);
        const QByteArray recorded = wav.readAll().mid(44);
        QCOMPARE(heard.size(), recorded.size());
        QCOMPARE(heard, recorded);
        QVERIFY(!rig->engine->isRecording());
        QVERIFY(QTest::qWaitFor([&] { return m_pulse.sinkMuted() == std::optional(false); }, 5000));
        QCOMPARE(rig->player.plays, (QStringList{u"Tink"_s, u"Pop"_s}));
    }

    // "Mute System Audio" turned off during a recording, after the output was muted: the recording's end still
    // puts back what this process muted.
    void outputComesBackWhenTheSettingWasTurnedOff_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("stopped") << false;
        QTest::newRow("cancelled with Escape") << true;
    }
    void outputComesBackWhenTheSettingWasTurnedOff()
    {
        QFETCH(bool, cancel);
        std::unique_ptr<DictationRig> rig = makeRig();
        QVERIFY(rig);
        rig->config.setMuteSystemDuringRecording(true);
        rig->server.setScenario(u"speech.mode"_s, u"normal"_s);
        rig->shortcut();
        QVERIFY(rig->waitForState(u"recording"_s, 10000));
        QVERIFY(QTest::qWaitFor([&] { return m_pulse.sinkMuted() == std::optional(true); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return rig->engine->isRecording(); }, 10000));
        rig->config.setMuteSystemDuringRecording(false);
        QVERIFY(QTest::qWaitFor(
            [&] { return !rig->speech()->sessions.isEmpty() && rig->speech()->sessions.at(0).audioBytes() >= 32000; },
            10000));
        if (cancel) {
            rig->key(kEscape, true);
            rig->key(kEscape, false);
        } else {
            rig->shortcut();
        }
        QVERIFY(rig->waitForState(u"idle"_s, 20000));
        QVERIFY(QTest::qWaitFor([&] { return m_pulse.sinkMuted() == std::optional(false); }, 5000));
        QVERIFY(!rig->systemAudio->isMutedByUs());
        rig->coordinator->waitForBackgroundWrites();
        QCOMPARE(rig->records->count(), cancel ? 0 : 1);
    }

    // A cancel while the text is being pasted does not stop the commit: its record, its events and the
    // pipeline's timing event still go out.
    void cancelDuringThePasteStillReportsThePipeline()
    {
        InstalledSettings settings; // the analytics calls read the stored opt-out there
        FakeAnalyticsClient analytics;
        std::unique_ptr<DictationRig> rig = makeRig();
        QVERIFY(rig);
        rig->server.setScenario(u"speech.mode"_s, u"normal"_s);
        rig->shortcut();
        QVERIFY(rig->waitForState(u"recording"_s, 10000));
        QVERIFY(QTest::qWaitFor(
            [&] { return !rig->speech()->sessions.isEmpty() && rig->speech()->sessions.at(0).audioBytes() >= 32000; },
            10000));
        rig->shortcut();
        // A Shift still held holds the paste back (it would turn Ctrl+V into another chord): the Escape comes in
        // while the text is being pasted.
        rig->key(kLeftShift, true);
        QVERIFY(QTest::qWaitFor([&] { return rig->recordingLog().contains(u"commitResult() — injecting text"_s); },
                                20000));
        QVERIFY(!rig->recordingLog().contains(u"commitResult() — InputWriter result="_s));
        QCOMPARE(rig->coordinator->state(), RecordingState::Committing);
        rig->key(kEscape, true);
        rig->key(kEscape, false);
        QVERIFY(rig->waitForState(u"idle"_s, 5000));
        rig->key(kLeftShift, false);
        QVERIFY(QTest::qWaitFor(
            [&] { return rig->recordingLog().contains(u"the dictation was cancelled during the write"_s); }, 10000));
        rig->coordinator->waitForBackgroundWrites();
        QCOMPARE(rig->records->count(), 1);
        QCOMPARE(analytics.eventsNamed(u"zantoc_app_dictation_committed"_s).size(), 1);
        const QList<FakeAnalyticsClient::Event> pipeline = analytics.eventsNamed(u"zantoc_app_dictation_pipeline"_s);
        QCOMPARE(pipeline.size(), 1);
        QCOMPARE(pipeline.first().properties.value(u"via"_s).toString(), u"realtime"_s);
        QCOMPARE(pipeline.first().properties.value(u"char_count"_s).toLongLong(), u"hello world"_s.size());
        QVERIFY(pipeline.first().properties.value(u"stop_to_write_ms"_s).toLongLong() > 0);
    }

    void droppedConnectionIsReplayedBeforeNewAudio()
    {
        std::unique_ptr<DictationRig> rig = makeRig();
        QVERIFY(rig);
        SpeechRouteState *speech = rig->speech();
        // The first session is dropped once it has heard 0.5 s; every later one behaves normally.
        rig->server.setScenario(u"speech.mode"_s, u"drop"_s);
        rig->server.setScenario(u"speech.dropAfterBytes"_s, 16000);
        QObject context;
        connect(speech, &SpeechRouteState::sessionChanged, &context, [&](int index) {
            if (index == 0 && speech->sessions.at(0).audioBytes() >= 16000)
                rig->server.setScenario(u"speech.mode"_s, u"normal"_s);
        });
        rig->shortcut();
        QVERIFY(QTest::qWaitFor([&] { return speech->sessions.size() >= 1 && speech->sessions.at(0).ended; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return rig->coordinator->retryCount() == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return speech->sessions.size() == 2; }, 10000));
        // Let live audio follow the replay for a while.
        QVERIFY(QTest::qWaitFor(
            [&] { return speech->sessions.at(1).audioBytes() > speech->sessions.at(0).audioBytes() + 16000; }, 10000));

        const QByteArray first = joined(speech->sessions.at(0).frames);
        const QByteArray second = joined(speech->sessions.at(1).frames);
        QVERIFY(first.size() >= 16000);
        // The new session hears the old one's audio first, byte for byte, then new audio.
        QCOMPARE(second.left(first.size()), first);
        QCOMPARE(speech->sessions.at(1).start.value(u"config"_s).toObject().value(u"recordingId"_s).toString(),
                 *rig->coordinator->currentRecordingId());
        QCOMPARE(rig->coordinator->state(), RecordingState::Recording);

        rig->shortcut();
        QVERIFY(rig->waitForState(u"idle"_s, 20000));
        QVERIFY(speech->sessions.at(1).finished);
        QCOMPARE(rig->coordinator->lastText(), u"hello world"_s);
        QVERIFY(QTest::qWaitFor([&] { return speech->sessions.at(1).ended; }, 5000));
    }

    // A server that misbehaves never leaves the microphone running or the output muted, and the dictation ends
    // within its stated limits: the live session and then the one re-transcription each end by the connect limit
    // (10 s) when the server never answers, and at once when it says no: neither sits out its 15 s wait.
    void misbehavingServer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("serviceError");
        QTest::addColumn<int>("limitMs"); // from the stop to idle
        QTest::newRow("never answers the upgrade") << u"mute"_s << true << 25000;
        QTest::newRow("refuses the session") << u"refuse"_s << true << 10000;
        QTest::newRow("closes at once") << u"drop"_s << true << 10000;
        QTest::newRow("junk frames") << u"junk"_s << false << 10000;
        QTest::newRow("error event") << u"error-last"_s << true << 10000;
    }
    void misbehavingServer()
    {
        QFETCH(QString, mode);
        QFETCH(bool, serviceError);
        QFETCH(int, limitMs);
        MuteServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        std::unique_ptr<DictationRig> rig =
            makeRig(mode == u"mute"_s ? u"http://127.0.0.1:%1"_s.arg(mute.serverPort()) : QString());
        QVERIFY(rig);
        rig->config.setMuteSystemDuringRecording(true);
        rig->server.setScenario(u"speech.mode"_s, mode);
        rig->server.setScenario(u"speech.dropKind"_s, u"close"_s);
        bool bubbleShown = false;
        connect(rig->coordinator.get(), &RecordingCoordinator::showBubbleErrorChanged, this,
                [&] { bubbleShown = bubbleShown || rig->coordinator->showBubbleError(); });

        rig->shortcut();
        QVERIFY(rig->waitForState(u"recording"_s, 10000));
        QVERIFY(QTest::qWaitFor([&] { return rig->engine->isRecording(); }, 10000));
        QTest::qWait(1500);
        QVERIFY(rig->coordinator->errorMessageText().isEmpty()); // nothing is shown while recording
        const QString id = *rig->coordinator->currentRecordingId();
        QElapsedTimer stopped;
        stopped.start();
        rig->shortcut();
        QVERIFY(QTest::qWaitFor([&] { return !rig->engine->isRecording(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return m_pulse.sinkMuted() == std::optional(false); }, 5000));
        QVERIFY(rig->waitForState(u"idle"_s, 40000));
        QVERIFY2(stopped.elapsed() < limitMs, qPrintable(QString::number(stopped.elapsed())));
        rig->coordinator->waitForBackgroundWrites();

        const TranscribeRecord *record = rig->records->record(id);
        QVERIFY(record);
        QCOMPARE(record->transcribeContent(), serviceError ? u"[ASR service error]"_s : u"hello world"_s);
        QVERIFY(QFile::exists(record->audioFilePath()));
        QCOMPARE(rig->coordinator->errorMessageText(),
                 serviceError ? u"ASR service error — you can retry from History"_s : QString());
        QCOMPARE(bubbleShown, serviceError);
        QCOMPARE(rig->player.plays,
                 serviceError ? (QStringList{u"Tink"_s, u"Pop"_s, u"Basso"_s}) : (QStringList{u"Tink"_s, u"Pop"_s}));
        QVERIFY(!rig->engine->isRecording());
        QVERIFY(QTest::qWaitFor([&] { return m_pulse.sinkMuted() == std::optional(false); }, 5000));
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &env) {
        QGuiApplication app(argc, argv);
        TestDictationLive test;
        test.env = &env;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_dictationlive.moc"
