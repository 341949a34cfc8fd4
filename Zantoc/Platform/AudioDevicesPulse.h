#pragma once

#include "Platform/IAudioDevices.h"

#include <memory>

class PulseConnection;
struct pa_context;
struct pa_operation;

/** @brief Recording sources of a PulseAudio-compatible server, followed through its event subscription. */
class AudioDevicesPulse : public IAudioDevices
{
    Q_OBJECT
public:
    explicit AudioDevicesPulse(std::shared_ptr<PulseConnection> connection, QObject *parent = nullptr);
    ~AudioDevicesPulse() override;

    [[nodiscard]] QList<AudioSource> sources() override;
    [[nodiscard]] std::optional<AudioSource> source(quint32 index) override;
    [[nodiscard]] QString defaultSourceName() override;
    [[nodiscard]] QString unavailableReason() override;

private:
    void handleEvent(pa_context *context, unsigned eventType);
    void handleReady(pa_context *context);
    void queryDefaultSource(pa_context *context);
    void noteDefaultSource(const QString &name);

    std::shared_ptr<PulseConnection> m_connection;
    // Guarded by the connection's loop lock. The last default source the server listed, and the question after it.
    QString m_knownDefault;
    bool m_defaultKnown = false;
    bool m_wasConnected = false;
    pa_operation *m_defaultQuery = nullptr;
};
