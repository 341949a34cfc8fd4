#pragma once

#include "Platform/IAudioDevices.h"

/** @brief No sound server support in this process: no sources, and the reason why. */
class AudioDevicesNull : public IAudioDevices
{
    Q_OBJECT
public:
    explicit AudioDevicesNull(QString reason, QObject *parent = nullptr);

    [[nodiscard]] QList<AudioSource> sources() override { return {}; }
    [[nodiscard]] std::optional<AudioSource> source(quint32) override { return std::nullopt; }
    [[nodiscard]] QString defaultSourceName() override { return {}; }
    [[nodiscard]] QString unavailableReason() override { return m_reason; }

private:
    QString m_reason;
};
