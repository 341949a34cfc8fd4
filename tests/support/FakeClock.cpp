/*
 * Runs timers on a time that moves only when a test calls advance() or suspendFor(). Timers from
 * schedule() are due on m_elapsed, those from scheduleAt() on wall-clock milliseconds, and both
 * kinds share one map. Each fired timer is followed by a round of event processing, so work it
 * queued can run before the next one.
 */
#include "FakeClock.h"

#include <QCoreApplication>
#include <QThread>

FakeClock::FakeClock(const QDateTime &start, QObject *parent)
    : Clock(parent)
    , m_start(start)
{
}

Clock::TimerId FakeClock::schedule(qint64 delayMs, QObject *context, std::function<void()> callback)
{
    const TimerId id = m_next++;
    // A negative delay counts as 0. Even then the callback waits for the next advance() or
    // suspendFor().
    m_timers[id] = Timer{false, m_elapsed + std::max<qint64>(0, delayMs), context, std::move(callback)};
    return id;
}

Clock::TimerId FakeClock::scheduleAt(const QDateTime &when, QObject *context, std::function<void()> callback)
{
    const TimerId id = m_next++;
    m_timers[id] = Timer{true, when.toMSecsSinceEpoch(), context, std::move(callback)};
    return id;
}

void FakeClock::cancel(TimerId id)
{
    m_timers.erase(id);
}

// Gives -1 without timers and 0 for an overdue one.
qint64 FakeClock::nextDueIn() const
{
    qint64 best = -1;
    for (const auto &[id, t] : m_timers) {
        const qint64 in = t.wallClock ? t.due - wallMs() : t.due - m_elapsed;
        if (best < 0 || in < best)
            best = std::max<qint64>(0, in);
    }
    return best;
}

bool FakeClock::fireNextDue()
{
    auto best = m_timers.end();
    qint64 bestIn = 0;
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        const qint64 in = it->second.wallClock ? it->second.due - wallMs() : it->second.due - m_elapsed;
        // The most overdue timer wins: at 100, timers due at 40 and 90 give -60 and -10, so the
        // first goes.
        if (in <= 0 && (best == m_timers.end() || in < bestIn)) {
            best = it;
            bestIn = in;
        }
    }
    if (best == m_timers.end())
        return false;
    Timer timer = std::move(best->second);
    // Removed before its callback runs, which may itself schedule or cancel timers.
    m_timers.erase(best);
    if (timer.context && timer.callback) {
        // A context of another thread runs its callback there, as the real clock's timers do.
        if (timer.context->thread() != QThread::currentThread())
            QMetaObject::invokeMethod(timer.context, std::move(timer.callback), Qt::QueuedConnection);
        else
            timer.callback();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

// With timers due in 30 and 70, advance(100) steps 30, 40 and 30, so each callback sees its own
// due time. One scheduled by a callback within the range fires in the same call.
void FakeClock::advance(qint64 ms)
{
    const qint64 target = m_elapsed + ms;
    QCoreApplication::processEvents();
    while (fireNextDue()) {
    }
    while (m_elapsed < target) {
        // Step to the next monotonic or wall-clock due time within the range.
        qint64 step = target - m_elapsed;
        const qint64 next = nextDueIn();
        if (next > 0 && next < step)
            step = next;
        m_elapsed += std::max<qint64>(step, 1);
        while (fireNextDue()) {
        }
    }
}

// m_elapsed stands still, so timers from schedule() keep their remaining time.
void FakeClock::suspendFor(qint64 ms)
{
    m_wallOffset += ms;
    while (fireNextDue()) {
    }
}
