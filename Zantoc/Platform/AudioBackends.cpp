/*
 * Picks the sound backends once, as a set: either devices, capture and output mute all share one
 * running PulseConnection, or all three are Null versions. In the second case the returned
 * connection stays null.
 */
#include "Platform/AudioBackends.h"

#include "Platform/AudioCaptureNull.h"
#include "Platform/AudioCapturePulse.h"
#include "Platform/AudioDevicesNull.h"
#include "Platform/AudioDevicesPulse.h"
#include "Platform/MicrophoneProbeAudio.h"
#include "Platform/OutputMuteNull.h"
#include "Platform/OutputMutePulse.h"
#include "Platform/PulseConnection.h"

using namespace Qt::StringLiterals;

AudioBackends makeAudioBackends()
{
    AudioBackends backends;
    auto connection = std::make_shared<PulseConnection>();
    if (connection->isRunning()) {
        backends.connection = connection;
        backends.devices = std::make_unique<AudioDevicesPulse>(connection);
        backends.capture = std::make_unique<AudioCapturePulse>(connection);
        backends.outputMute = std::make_unique<OutputMutePulse>(connection);
    } else {
        const QString reason = u"The sound server's event thread could not be started."_s;
        backends.devices = std::make_unique<AudioDevicesNull>(reason);
        backends.capture = std::make_unique<AudioCaptureNull>(reason);
        backends.outputMute = std::make_unique<OutputMuteNull>();
    }
    // Built last because it takes a plain pointer to the devices, whichever kind was chosen; that
    // object must not be replaced while the probe lives.
    backends.microphoneProbe = std::make_unique<MicrophoneProbeAudio>(backends.devices.get());
    return backends;
}
