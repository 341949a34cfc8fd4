#pragma once

#include "Platform/Clock.h"

#include <map>

/**
 * @brief A clock that only moves when the test says so. advance() fires every due callback in time order,
 * including callbacks scheduled by callbacks, and runs queued events after each one. A callback whose context lives
 * on another thread is posted there when due.
 */
class FakeClock : public Clock
{
    Q_OBJECT
public:
    explicit FakeClock(const QDateTime &start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC),
                       QObject *parent = nullptr);

    [[nodiscard]] QDateTime now() const override { return m_start.addMSecs(m_elapsed + m_wallOffset); }
    [[nodiscard]] qint64 monotonicMs() const override { return m_elapsed; }
    TimerId schedule(qint64 delayMs, QObject *context, std::function<void()> callback) override;
    TimerId scheduleAt(const QDateTime &when, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    /** Moves both clocks forward, firing due callbacks. */
    void advance(qint64 ms);
    /** Moves only the wall clock (a suspend: the monotonic clock stood still). Wall-clock timers due fire. */
    void suspendFor(qint64 ms);
    /** Number of callbacks waiting. */
    [[nodiscard]] int pendingCount() const { return int(m_timers.size()); }
    /** Delay until the next callback, or -1. */
    [[nodiscard]] qint64 nextDueIn() const;

private:
    struct Timer {
        bool wallClock;
        qint64 due; // monotonic ms, or wall ms since epoch
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    bool fireNextDue();
    qint64 wallMs() const { return now().toMSecsSinceEpoch(); }

    QDateTime m_start;
    qint64 m_elapsed = 0;
    qint64 m_wallOffset = 0;
    TimerId m_next = 1;
    std::map<TimerId, Timer> m_timers;
};
