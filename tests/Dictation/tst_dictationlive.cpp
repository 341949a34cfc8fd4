// The coordinator with real parts only: the speech client against the development server and the audio engine on a
// private sound server with its virtual microphone.

#include "FakeSystemLog.h"
#include "FakeTokenProvider.h"
#include "Installed.h"
#include "PulseFixture.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "Dictation/RecordingCoordinator.h"
#include "Platform/AudioBackends.h"
#include "Platform/Clock.h"
#include "SpeechRoutes.h"
#include "Speech/AudioEngine.h"
#include "Stores/TranscribeRecordStore.h"
#include "FakeSettingsSuite.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace Qt::StringLiterals;

namespace {
constexpr unsigned kRightControl = 105; // evdev KEY_RIGHTCTRL (97) + 8

QByteArray joined(const QList<QByteArray> &frames)
{
    QByteArray all;
    for (const QByteArray &frame : frames)
        all += frame;
    return all;
}
}

class TestDictationLive : public QObject
{
    Q_OBJECT

public:
    TestEnv *env = nullptr;

private:
    PulseFixture m_pulse;
    SystemClock m_clock;
    FakeSystemLog m_systemLog; // installs itself
    NotificationCenter m_notifications;
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};
    AudioBackends m_backends;
    std::unique_ptr<AudioEngine> m_engine;
    std::unique_ptr<DevServer> m_server;
    FakeSettingsSuite m_settings;
    std::unique_ptr<ConfigStore> m_config;
    FakeTokenProvider m_tokens;
    std::unique_ptr<TranscribeRecordStore> m_records;
    std::unique_ptr<RecordingCoordinator> m_coordinator;
    Display *m_xtest = nullptr;

    SpeechRouteState *speech() { return SpeechRoutes::state(*m_server); }

    bool waitForState(RecordingState state, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return m_coordinator->state() == state; }, timeoutMs);
    }

    void key(unsigned keycode, bool press)
    {
        XTestFakeKeyEvent(m_xtest, keycode, press ? True : False, CurrentTime);
        XSync(m_xtest, False);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
        m_backends = makeAudioBackends();
        m_engine = std::make_unique<AudioEngine>(m_backends.devices.get(), m_backends.capture.get());
        m_server = std::make_unique<DevServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_config = std::make_unique<ConfigStore>(&m_settings);
        m_records = std::make_unique<TranscribeRecordStore>(env->path() + u"/records.store"_s);
        m_tokens.token = u"live-token"_s;

        RecordingCoordinator::Dependencies deps;
        deps.engine = m_engine.get();
        deps.makeSpeechClient = makeAsrSpeechClientFactory(&m_clock);
        deps.apiOrigin = m_server->origin();
        deps.storedAccessToken = [] { return std::optional(u"live-token"_s); };
        deps.tokens = &m_tokens;
        deps.config = m_config.get();
        deps.records = m_records.get();
        deps.clock = &m_clock;
        deps.dataFolder = env->path() + u"/data"_s;
        deps.logPath = env->logFolder() + u"recording.log"_s;
        m_coordinator = std::make_unique<RecordingCoordinator>(std::move(deps));

        m_xtest = XOpenDisplay(nullptr);
        QVERIFY(m_xtest);
    }

    void cleanupTestCase()
    {
        if (m_coordinator) {
            if (m_coordinator->state() != RecordingState::Idle)
                QCoro::waitFor(m_coordinator->cancelPending());
            m_coordinator->waitForBackgroundWrites();
        }
        m_coordinator.reset();
        if (m_engine)
            QCoro::waitFor(m_engine->stop());
        m_engine.reset();
        if (m_xtest)
            XCloseDisplay(m_xtest);
        m_pulse.stop();
    }

    void init()
    {
        if (m_coordinator->state() != RecordingState::Idle)
            QCoro::waitFor(m_coordinator->cancelPending());
        m_server->clearScenarios();
        speech()->sessions.clear();
    }

    void droppedConnectionIsReplayedBeforeNewAudio()
    {
        // The first session is dropped once it has heard 0.5 s; every later one behaves normally.
        m_server->setScenario(u"speech.mode"_s, u"drop"_s);
        m_server->setScenario(u"speech.dropAfterBytes"_s, 16000);
        QObject context;
        connect(speech(), &SpeechRouteState::sessionChanged, &context, [this](int index) {
            if (index == 0 && speech()->sessions.at(0).audioBytes() >= 16000)
                m_server->setScenario(u"speech.mode"_s, u"normal"_s);
        });
        m_coordinator->handleKeyPress(u"dictation"_s);
        QVERIFY(QTest::qWaitFor([&] { return speech()->sessions.size() >= 1 && speech()->sessions.at(0).ended; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return m_coordinator->retryCount() == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return speech()->sessions.size() == 2; }, 10000));
        // Let live audio follow the replay for a while.
        QVERIFY(QTest::qWaitFor([&] { return speech()->sessions.at(1).audioBytes() > speech()->sessions.at(0).audioBytes() + 16000; }, 10000));

        const QByteArray first = joined(speech()->sessions.at(0).frames);
        const QByteArray second = joined(speech()->sessions.at(1).frames);
        QVERIFY(first.size() >= 16000);
        // The new session hears the old one's audio first, byte for byte, then new audio.
        QCOMPARE(second.left(first.size()), first);
        QCOMPARE(speech()->sessions.at(1).start.value(u"config"_s).toObject().value(u"recordingId"_s).toString(),
                 *m_coordinator->currentRecordingId());
        QCOMPARE(m_coordinator->state(), RecordingState::Recording);

        m_coordinator->handleKeyRelease();
        QVERIFY(waitForState(RecordingState::Idle));
        QVERIFY(speech()->sessions.at(1).finished);
        QCOMPARE(m_coordinator->lastText(), u"hello world"_s);
        QVERIFY(QTest::qWaitFor([&] { return speech()->sessions.at(1).ended; }, 5000));
    }
};

int main(int argc, char **argv)
{
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        qCritical("Xvfb did not start");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestDictationLive test;
        test.env = &env;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_dictationlive.moc"
