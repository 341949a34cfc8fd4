#pragma once

#include "Account/TransportError.h"
#include "Speech/ASRSessionConfig.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ASRClient;
class Clock;

/**
 * @brief What the recording coordinator needs of one speech-recognition session.
 *
 * The real session is ASRClient (makeAsrSpeechClient); tests script their own. Everything runs on the main thread
 * except sendAudio() and hasTask(), which the capture thread calls. A client reached from the capture thread is held
 * through a shared pointer, so it lives until that thread has let go of it.
 */
class SpeechClient
{
public:
    virtual ~SpeechClient() = default;

    std::function<void()> onReady;
    std::function<void(const QString &text, bool isLast)> onResult;
    std::function<void(const TransportError &error)> onDisconnect;

    virtual void connect(const QString &token, const QString &origin, const std::optional<QString> &recordingId) = 0;
    virtual void sendStart(const ASRSessionConfig &config) = 0;
    /** True while the socket can take frames. Any thread. */
    [[nodiscard]] virtual bool hasTask() const = 0;
    /** One binary frame; frames leave in the order of the calls. Any thread. */
    virtual void sendAudio(const QByteArray &pcm) = 0;
    virtual void sendFinish() = 0;
    /** The final text; throws ASRClientError or TransportError. An outcome that came earlier ends the wait at once. */
    virtual QCoro::Task<QString> waitForFinal(double timeoutSeconds) = 0;
    virtual void disconnect() = 0;
    [[nodiscard]] virtual qint64 resultEventsCount() const = 0;
};

using SpeechClientFactory = std::function<std::shared_ptr<SpeechClient>()>;

/** Sessions over ASRClient on the given clock; each client is deleted on its own thread once nobody holds it. */
[[nodiscard]] SpeechClientFactory makeAsrSpeechClientFactory(Clock *clock);
