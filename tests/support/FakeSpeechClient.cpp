/*
 * Plays both ends of a speech session: the client calls record what was sent, and the server-side
 * methods deliver events through callbacks or settle the wait. Every ending, be it final text,
 * error, drop, disconnect or timeout, goes through resolve(), which stores one outcome for
 * waitForFinal() to take. The mutex covers only the task flag and the audio frames.
 */
#include "FakeSpeechClient.h"

#include "Account/TransportError.h"
#include "Platform/Clock.h"

#include <QCoroSignal>

FakeSpeechClient::FakeSpeechClient(Clock *clock)
    : m_clock(clock)
{
}

FakeSpeechClient::~FakeSpeechClient()
{
    if (onDestroyed)
        onDestroyed();
}

void FakeSpeechClient::connect(const QString &t, const QString &o, const std::optional<QString> &id)
{
    token = t;
    origin = o;
    recordingId = id;
    connected = true;
    QMutexLocker lock(&m_mutex);
    m_task = true;
}

void FakeSpeechClient::sendStart(const ASRSessionConfig &config)
{
    if (hasTask())
        start = config;
}

bool FakeSpeechClient::hasTask() const
{
    QMutexLocker lock(&m_mutex);
    return m_task;
}

void FakeSpeechClient::sendAudio(const QByteArray &pcm)
{
    // Runs before the lock is taken, so the hook may call hasTask() or frames() without
    // deadlocking.
    if (onSendAudio)
        onSendAudio();
    QMutexLocker lock(&m_mutex);
    if (m_task)
        m_frames.append(pcm);
}

void FakeSpeechClient::sendFinish()
{
    if (!hasTask())
        return;
    finished = true;
    if (autoFinal)
        final(*autoFinal);
}

QCoro::Task<QString> FakeSpeechClient::waitForFinal(double timeoutSeconds)
{
    waits.append(timeoutSeconds);
    // An outcome that arrived earlier is taken at once, with no timer and no suspension.
    if (!m_outcome) {
        m_waiting = true;
        m_timer = m_clock->schedule(qint64(timeoutSeconds * 1000), this, [this] {
            // Cleared first, so resolve() does not cancel the timer that is just firing.
            m_timer = 0;
            resolve({std::nullopt, std::make_exception_ptr(ASRClientError::timeout())});
        });
        auto resolution = qCoro(this, &FakeSpeechClient::resolved);
        co_await resolution;
    }
    const Outcome outcome = *m_outcome;
    // An outcome serves one wait; the next wait needs a new one.
    m_outcome.reset();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return *outcome.text;
}

void FakeSpeechClient::disconnect()
{
    disconnected = true;
    {
        QMutexLocker lock(&m_mutex);
        m_task = false;
    }
    if (m_waiting)
        resolve({std::nullopt, std::make_exception_ptr(ASRClientError::connectionFailed())});
}

void FakeSpeechClient::ready()
{
    if (onReady)
        onReady();
}

void FakeSpeechClient::result(const QString &text, bool isLast)
{
    ++resultEvents;
    if (onResult)
        onResult(text, isLast);
}

void FakeSpeechClient::final(const QString &text)
{
    // An untaken outcome is kept: after final("a") and final("b") with no wait, the next wait
    // returns "a".
    if (m_waiting || !m_outcome)
        resolve({text, nullptr});
}

void FakeSpeechClient::finalError(std::exception_ptr error)
{
    resolve({std::nullopt, std::move(error)});
}

void FakeSpeechClient::drop(int code)
{
    {
        QMutexLocker lock(&m_mutex);
        m_task = false;
    }
    const TransportError error(code);
    if (m_waiting || !m_outcome)
        resolve({std::nullopt, std::make_exception_ptr(error)});
    if (onDisconnect)
        onDisconnect(error);
}

void FakeSpeechClient::resolve(Outcome outcome)
{
    if (m_timer) {
        m_clock->cancel(m_timer);
        m_timer = 0;
    }
    // Stored before the signal, because the resumed wait reads it.
    m_outcome = std::move(outcome);
    if (m_waiting) {
        m_waiting = false;
        Q_EMIT resolved();
    }
}

QList<QByteArray> FakeSpeechClient::frames() const
{
    QMutexLocker lock(&m_mutex);
    return m_frames;
}

qint64 FakeSpeechClient::audioBytes() const
{
    qint64 total = 0;
    for (const QByteArray &frame : frames())
        total += frame.size();
    return total;
}

SpeechClientFactory FakeSpeechClientFactory::factory()
{
    return [this]() -> std::shared_ptr<SpeechClient> {
        if (onMake)
            onMake();
        auto client = std::make_shared<FakeSpeechClient>(m_clock);
        // Copied when the client is made, so later changes to the factory's autoFinal reach only
        // new clients.
        client->autoFinal = autoFinal;
        clients.append(client);
        return client;
    };
}
