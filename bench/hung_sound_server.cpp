// A sound server that accepts connections and never answers: how long the main thread's calls into the sound
// server take. Goal: 100 ms at most for creating the audio backends (launch), for each play() of a sound (the
// start and end of every dictation), for muting and restoring the output ("Mute System Audio") and for asking for
// the microphone list (the settings page); without that they waited for the server's answer, 3 s each.
// Usage: bench_hung_sound_server [--smoke]; it ends with 2 when a goal is missed (not in the smoke mode).
#include "BenchSmoke.h"
#include "FakeSettingsSuite.h"
#include "SilentSoundServer.h"
#include "TestEnv.h"

#include "Platform/AudioBackends.h"
#include "Platform/Clock.h"
#include "Platform/SoundPlayerPulse.h"
#include "Speech/AudioEngine.h"
#include "Speech/SystemAudio.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeArgument(argc, argv);
    TestEnv env;
    QCoreApplication app(argc, argv);
    SilentSoundServer hung;
    if (!hung.start(env.path() + QStringLiteral("/hung-pulse"))) {
        std::fprintf(stderr, "cannot listen on a socket\n");
        return 1;
    }
    const SilentSoundServer::Environment pointed(hung);

    QElapsedTimer timer;
    timer.start();
    AudioBackends backends = makeAudioBackends();
    const double launchMs = double(timer.nsecsElapsed()) / 1e6;

    SoundPlayerPulse player(backends.connection);
    if (!player.load(QStringLiteral("Tink"))) {
        std::fprintf(stderr, "cannot load the sound\n");
        return 1;
    }
    std::vector<double> plays;
    const int runs = smoke ? 3 : 20;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        player.play(QStringLiteral("Tink"));
        plays.push_back(double(timer.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    std::sort(plays.begin(), plays.end());

    // Each dictation with "Mute System Audio" on mutes at its start and restores at its end.
    FakeSettingsSuite settings;
    SystemClock clock;
    SystemAudio systemAudio(backends.outputMute.get(), &settings, &clock);
    std::vector<double> mutes;
    for (int i = 0; i < 10; ++i) {
        timer.restart();
        systemAudio.muteOutput();
        systemAudio.restoreOutput();
        mutes.push_back(double(timer.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    std::sort(mutes.begin(), mutes.end());

    AudioEngine engine(backends.devices.get(), backends.capture.get());
    timer.restart();
    engine.requestInputDevices();
    const double listMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("hung sound server (%d connections accepted, none answered)\n", hung.accepted());
    std::printf("  creating the audio backends: %.2f ms (goal 100 ms)\n", launchMs);
    std::printf("  play(): median %.3f ms, longest %.3f ms of %zu (goal 100 ms)\n", plays[plays.size() / 2],
                plays.back(), plays.size());
    std::printf("  muteOutput() + restoreOutput(): median %.3f ms, longest %.3f ms of %zu (goal 100 ms)\n",
                mutes[mutes.size() / 2], mutes.back(), mutes.size());
    std::printf("  requestInputDevices(): %.3f ms (goal 100 ms)\n", listMs);
    // The object ends leave the worker threads to finish their waits for the server, off the measured calls.
    return smoke || (launchMs <= 100 && plays.back() <= 100 && mutes.back() <= 100 && listMs <= 100) ? 0 : 2;
}
