#pragma once

#include "Platform/IAudioCapture.h"
#include "Platform/IAudioDevices.h"
#include "Platform/IMicrophonePermissionProbe.h"
#include "Platform/IOutputMute.h"

#include <memory>

class PulseConnection;

/**
 * @brief The sound-server facilities of the app, sharing one server connection.
 *
 * Members are destroyed in reverse order, so the probe goes before the devices it reads.
 */
struct AudioBackends {
    /** The shared server connection; null when its event thread could not be started. */
    std::shared_ptr<PulseConnection> connection;
    std::unique_ptr<IAudioDevices> devices;
    std::unique_ptr<IAudioCapture> capture;
    std::unique_ptr<IOutputMute> outputMute;
    std::unique_ptr<IMicrophonePermissionProbe> microphoneProbe;
};

/**
 * Backends for the PulseAudio-compatible server of the session (PULSE_SERVER or the default socket). They keep
 * working when the server starts later; Null backends with a reason result only when no event thread can be run.
 */
AudioBackends makeAudioBackends();
