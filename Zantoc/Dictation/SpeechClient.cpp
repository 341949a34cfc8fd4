/*
 * Adapts an ASRClient to the SpeechClient interface, so the coordinator can run a session without
 * knowing the socket class. Calls go straight down to the client, while its three events come back
 * up through lambdas that forward to whichever callbacks the holder has set. The factory at the
 * end makes a new adapter, with its own client, on each call.
 */
#include "Dictation/SpeechClient.h"

#include "Speech/ASRClient.h"

namespace {

class AsrSpeechClient final : public SpeechClient
{
public:
    explicit AsrSpeechClient(Clock *clock)
        : m_client(new ASRClient(clock))
    {
        // The client calls back on the main thread; the callbacks read this object's members at that moment.
        m_client->onReady = [this] {
            if (onReady)
                onReady();
        };
        m_client->onResult = [this](const QString &text, bool isLast) {
            if (onResult)
                onResult(text, isLast);
        };
        m_client->onDisconnect = [this](const ASRTransportError &error) {
            if (onDisconnect)
                onDisconnect(error);
        };
    }

    ~AsrSpeechClient() override
    {
        // deleteLater() leaves the client alive until its thread's event loop runs again. Its
        // lambdas captured this object, so they are cleared first; an event arriving in between
        // would otherwise call into a destroyed adapter.
        m_client->onReady = {};
        m_client->onResult = {};
        m_client->onDisconnect = {};
        // The last holder may be the capture thread: the socket goes away on its own thread.
        m_client->deleteLater();
    }

    void connect(const QString &token, const QString &origin, const std::optional<QString> &recordingId) override
    {
        m_client->connect(token, origin, recordingId);
    }
    void sendStart(const ASRSessionConfig &config) override { m_client->sendStart(config); }
    [[nodiscard]] bool hasTask() const override { return m_client->hasTask(); }
    void sendAudio(const QByteArray &pcm) override { m_client->sendAudio(pcm); }
    void sendFinish() override { m_client->sendFinish(); }
    QCoro::Task<QString> waitForFinal(double timeoutSeconds) override { return m_client->waitForFinal(timeoutSeconds); }
    void disconnect() override { m_client->disconnect(); }
    [[nodiscard]] qint64 resultEventsCount() const override { return m_client->resultEventsCount(); }

private:
    ASRClient *m_client;
};

} // namespace

SpeechClientFactory makeAsrSpeechClientFactory(Clock *clock)
{
    // Only the pointer is captured, so the clock must still exist whenever the factory is called.
    return [clock]() -> std::shared_ptr<SpeechClient> { return std::make_shared<AsrSpeechClient>(clock); };
}
