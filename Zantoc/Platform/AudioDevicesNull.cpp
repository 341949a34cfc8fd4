/*
 * Keeps the caller's reason text, which unavailableReason() later returns unchanged.
 */
#include "Platform/AudioDevicesNull.h"

AudioDevicesNull::AudioDevicesNull(QString reason, QObject *parent)
    : IAudioDevices(parent)
    , m_reason(std::move(reason))
{
}
