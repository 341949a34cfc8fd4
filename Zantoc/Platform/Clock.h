#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

/**
 * @brief Time source and scheduler of the app.
 *
 * Every rule that depends on time (refresh margins, retry series, debounces, silence limits) asks this object instead
 * of QDateTime, QElapsedTimer or QTimer, so tests can run hours of rules in milliseconds with FakeClock.
 *
 * - now(): wall-clock time (UTC), jumps with the system clock and keeps running during suspend.
 * - monotonicMs(): a monotonic millisecond counter for measuring intervals; it does not advance during suspend.
 * - schedule(): runs a callback on the context's thread after a delay, unless cancelled or the context is gone. A
 *   context of another thread gets a timer of that thread: nothing the clock's thread does meanwhile holds it up.
 * - scheduleAt(): runs a callback at a wall-clock moment; unlike a plain timer it fires on time after a suspend.
 *
 * schedule(), scheduleAt() and cancel() are called on the clock's thread. A cancel reaches a timer of another
 * thread unless its callback has begun.
 */
class Clock : public QObject
{
    Q_OBJECT
public:
    using TimerId = quint64;

    using QObject::QObject;
    ~Clock() override = default;

    [[nodiscard]] virtual QDateTime now() const = 0;
    [[nodiscard]] virtual qint64 monotonicMs() const = 0;

    virtual TimerId schedule(qint64 delayMs, QObject *context, std::function<void()> callback) = 0;
    virtual TimerId scheduleAt(const QDateTime &when, QObject *context, std::function<void()> callback) = 0;
    virtual void cancel(TimerId id) = 0;

    /** Awaitable delay on this clock. Resumes once, after delayMs, on the calling thread. */
    QCoro::Task<> sleep(qint64 delayMs);

    /** The clock the composition root (or a test) installed; stops the program when there is none. */
    static Clock *shared();
    /** Installs a clock; ownership stays with the caller. nullptr uninstalls. */
    static void install(Clock *clock);
};

/** The clock of the running app (SystemClock). */
std::unique_ptr<Clock> makeClock();

/** @brief The real clock: QDateTime, a monotonic counter, QTimer and a timerfd on CLOCK_REALTIME for scheduleAt. */
class SystemClock : public Clock
{
    Q_OBJECT
public:
    explicit SystemClock(QObject *parent = nullptr);
    ~SystemClock() override;

    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] qint64 monotonicMs() const override;
    TimerId schedule(qint64 delayMs, QObject *context, std::function<void()> callback) override;
    TimerId scheduleAt(const QDateTime &when, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    struct Pending;
    struct Elsewhere;
    std::map<TimerId, std::unique_ptr<Pending>> m_pending;
    /** The callbacks of timers on other threads, shared with those timers (which may outlive the clock). */
    std::shared_ptr<Elsewhere> m_elsewhere;
    TimerId m_next = 1;
    void fire(TimerId id);
    TimerId scheduleElsewhere(qint64 delayMs, QObject *context, std::function<void()> callback);
};
