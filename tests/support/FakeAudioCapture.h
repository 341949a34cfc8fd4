#pragma once

#include "Platform/IAudioCapture.h"

#include <QByteArray>
#include <QMutex>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

/**
 * @brief Capture the test drives: push() delivers a block as the capture thread would, loseStream() ends the stream
 * as an unplugged source does. Starts may be scripted to fail. Thread-safe.
 */
class FakeAudioCapture : public IAudioCapture
{
public:
    StartResult start(const QString &sourceName, ChunkSink sink, LostHandler onLost) override
    {
        QMutexLocker lock(&m_mutex);
        m_sink = {};
        m_onLost = {};
        m_starts.append(sourceName);
        if (!m_failures.empty()) {
            StartResult failure = m_failures.front();
            m_failures.pop_front();
            m_running = false;
            return failure;
        }
        m_sink = std::move(sink);
        m_onLost = std::move(onLost);
        m_running = true;
        m_source = sourceName;
        return {Outcome::Started, 0, {}};
    }

    void stop() override
    {
        std::function<void()> last;
        {
            QMutexLocker lock(&m_mutex);
            last = std::exchange(m_onNextStop, {});
        }
        if (last)
            last();
        QMutexLocker lock(&m_mutex);
        m_sink = {};
        m_onLost = {};
        m_running = false;
        ++m_stops;
    }

    /** Runs once, at the next stop, on the stopping thread before the stream ends: a block delivered meanwhile. */
    void onNextStop(std::function<void()> hook)
    {
        QMutexLocker lock(&m_mutex);
        m_onNextStop = std::move(hook);
    }

    /** The next starts fail with these results, in order. */
    void failNextStarts(std::initializer_list<StartResult> failures)
    {
        QMutexLocker lock(&m_mutex);
        m_failures.insert(m_failures.end(), failures);
    }

    /** Delivers one block; false when no stream runs. */
    bool push(const QByteArray &block)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running || !m_sink)
            return false;
        m_sink(block.constData(), block.size());
        return true;
    }

    void loseStream()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        m_running = false;
        if (m_onLost)
            m_onLost();
    }

    [[nodiscard]] bool isRunning() const
    {
        QMutexLocker lock(&m_mutex);
        return m_running;
    }
    /** Source names of every start, "" for the default source. */
    [[nodiscard]] QStringList starts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_starts;
    }
    [[nodiscard]] QString source() const
    {
        QMutexLocker lock(&m_mutex);
        return m_source;
    }

private:
    mutable QMutex m_mutex;
    ChunkSink m_sink;
    LostHandler m_onLost;
    bool m_running = false;
    QString m_source;
    QStringList m_starts;
    int m_stops = 0;
    std::deque<StartResult> m_failures;
    std::function<void()> m_onNextStop;
};
