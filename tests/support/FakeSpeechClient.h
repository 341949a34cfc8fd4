#pragma once

#include "Dictation/SpeechClient.h"
#include "Speech/ASRClientError.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;

/**
 * @brief A speech session the test scripts: it records what the coordinator sends and lets the test deliver the
 * server's events (ready, result, final, a dropped connection). Waits time out on the given clock.
 */
class FakeSpeechClient : public QObject, public SpeechClient
{
    Q_OBJECT
public:
    explicit FakeSpeechClient(Clock *clock);
    ~FakeSpeechClient() override;

    void connect(const QString &token, const QString &origin, const std::optional<QString> &recordingId) override;
    void sendStart(const ASRSessionConfig &config) override;
    [[nodiscard]] bool hasTask() const override;
    void sendAudio(const QByteArray &pcm) override;
    void sendFinish() override;
    QCoro::Task<QString> waitForFinal(double timeoutSeconds) override;
    void disconnect() override;
    [[nodiscard]] qint64 resultEventsCount() const override { return resultEvents; }

    // Server side.
    void ready();
    void result(const QString &text, bool isLast = false);
    /** The last event: resolves the wait (or keeps the text for the next wait). */
    void final(const QString &text);
    void finalError(std::exception_ptr error);
    /** The socket breaks: the task goes, the wait fails (a later one at once) and onDisconnect runs. */
    void drop(int code = -1005);

    [[nodiscard]] QList<QByteArray> frames() const;
    [[nodiscard]] qint64 audioBytes() const;

    QString token;
    QString origin;
    std::optional<QString> recordingId;
    std::optional<ASRSessionConfig> start;
    bool connected = false;
    bool finished = false;
    bool disconnected = false;
    qint64 resultEvents = 0;
    QList<double> waits;
    /** Answer every finish message with this final text at once. */
    std::optional<QString> autoFinal;
    /** Runs at the start of every sendAudio(), on the caller's thread; set before audio flows. */
    std::function<void()> onSendAudio;
    /** Runs in the destructor, on the thread that let go of the client last. */
    std::function<void()> onDestroyed;

Q_SIGNALS:
    void resolved();

private:
    struct Outcome {
        std::optional<QString> text;
        std::exception_ptr error;
    };
    void resolve(Outcome outcome);

    QPointer<Clock> m_clock;
    mutable QMutex m_mutex;
    QList<QByteArray> m_frames;
    bool m_task = false;
    bool m_waiting = false;
    quint64 m_timer = 0;
    std::optional<Outcome> m_outcome;
};

/** Makes FakeSpeechClients and keeps every one it made, in order. */
class FakeSpeechClientFactory
{
public:
    explicit FakeSpeechClientFactory(Clock *clock)
        : m_clock(clock)
    {
    }
    [[nodiscard]] SpeechClientFactory factory();
    QList<std::shared_ptr<FakeSpeechClient>> clients;
    /** Final text every new client answers the finish message with. */
    std::optional<QString> autoFinal;
    /** Runs as each client is asked for, before it is made: a set-up that lets time pass. */
    std::function<void()> onMake;

private:
    Clock *m_clock;
};
