/*
 * Formats a line on the calling thread and hands it to a single writer thread, which appends lines
 * to the file in the order they were queued. Two counters under one mutex, lines queued and lines
 * finished, let flush() know when earlier work is done.
 */
#include "Core/CrashLogger.h"

#include "Core/BuildChannel.h"
#include "Platform/SafeLogFile.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace CrashLogger {
namespace {

// The serial queue "xyz.brismor.zantoc.crashlog": one detached writer thread drains lines in call order.
class Queue
{
public:
    Queue()
        : m_thread([this] { run(); })
    {
        m_thread.detach();
    }

    void push(QByteArray line, QString path)
    {
        {
            // Line and count change under one lock, so flush() cannot take a target that misses a
            // line already in the deque.
            std::lock_guard lock(m_mutex);
            m_lines.push_back({std::move(line), std::move(path)});
            ++m_queued;
        }
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        // Waits only for lines queued so far: with 5 queued and 3 written it returns once
        // m_written reaches 5, even if other threads keep logging.
        const quint64 target = m_queued;
        m_done.wait(lock, [&] { return m_written >= target; });
    }

private:
    struct Item {
        QByteArray line;
        QString path;
    };

    void run()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_lines.empty(); });
                item = std::move(m_lines.front());
                m_lines.pop_front();
            }
            QString error;
            // Runs without the mutex, so a slow disk does not hold up push().
            if (!SafeLogFile::append(item.path, item.line, true, &error)) {
                const QByteArray text = "[CrashLogger] write failed: " + error.toUtf8() + '\n';
                std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
                std::fflush(stdout);
            }
            {
                std::lock_guard lock(m_mutex);
                // Counted even when the append failed; otherwise flush() would wait forever.
                ++m_written;
            }
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Item> m_lines;
    quint64 m_queued = 0;
    quint64 m_written = 0;
    // Must stay the last member: fields are built in declaration order, and run() uses the ones
    // above as soon as the thread starts.
    std::thread m_thread;
};

Queue &queue()
{
    static auto *q = new Queue; // lives until the process ends, like the writer thread
    return *q;
}

} // namespace

QString fileURL()
{
    return SafeLogFile::folder() + BuildChannel::crashLogFileName();
}

void log(const QString &tag, const QString &message)
{
    const QString line = u"["_s + SafeLogFile::timestampNow() + u"] ["_s + tag + u"] "_s + message + u'\n';
    queue().push(line.toUtf8(), fileURL());
}

void flush()
{
    queue().flush();
}

} // namespace CrashLogger
