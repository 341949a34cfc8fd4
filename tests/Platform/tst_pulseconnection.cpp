// One sound-server connection shared by three threads, as the app shares it: the main thread plays sounds and
// lists devices, the audio engine's worker starts and stops capture, and the permission probe's worker asks for
// sources, all while the server is stopped, replaced by one that hangs, and started again.

#include "PulseFixture.h"
#include "SilentSoundServer.h"
#include "TestEnv.h"

#include "Platform/AudioCapturePulse.h"
#include "Platform/AudioDevicesPulse.h"
#include "Platform/MicrophoneProbeAudio.h"
#include "Platform/PulseConnection.h"
#include "Platform/SoundPlayerPulse.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestPulseConnection : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void threeThreadsThroughRestartsAndHangs()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));

        auto connection = std::make_shared<PulseConnection>();
        AudioDevicesPulse devices(connection);
        AudioCapturePulse capture(connection);
        MicrophoneProbeAudio probe(&devices);
        SoundPlayerPulse player(connection);
        QVERIFY(player.load(u"Tink"_s));

        std::atomic_bool done = false;
        std::atomic_int captures = 0;
        std::atomic_int grants = 0;
        std::thread engine([&] {
            while (!done) {
                if (capture.start({}, [](const char *, qsizetype) {}, [] {}).outcome
                    == IAudioCapture::Outcome::Started)
                    ++captures;
                std::this_thread::sleep_for(10ms);
                capture.stop();
            }
        });
        std::thread prober([&] {
            while (!done) {
                if (probe.microphoneAvailable())
                    ++grants;
                std::this_thread::sleep_for(5ms);
            }
        });
        // The main thread's share, for a while.
        const auto mainThreadCalls = [&](int ms) {
            QElapsedTimer spent;
            spent.start();
            while (spent.elapsed() < ms) {
                player.play(u"Tink"_s);
                Q_UNUSED(devices.sources());
                Q_UNUSED(devices.defaultSourceName());
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(5ms);
            }
        };

        SilentSoundServer hung;
        for (int round = 0; round < 3; ++round) {
            mainThreadCalls(400);
            pulse.stop();
            mainThreadCalls(200);
            QVERIFY(hung.start(pulse.socketPath()));
            mainThreadCalls(1500);
            hung.stop();
            QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        }
        // Once the server is back, every thread gets through again.
        const int capturesBefore = captures;
        const int grantsBefore = grants;
        QElapsedTimer recovery;
        recovery.start();
        while ((captures == capturesBefore || grants == grantsBefore || devices.sources().isEmpty())
               && recovery.elapsed() < 20000)
            mainThreadCalls(50);
        done = true;
        engine.join();
        prober.join();
        QVERIFY(captures > capturesBefore);
        QVERIFY(grants > grantsBefore);
        QVERIFY(!devices.sources().isEmpty());
        QVERIFY(hung.accepted() > 0);
    }
};

QTEST_GUILESS_MAIN(TestPulseConnection)
#include "tst_pulseconnection.moc"
