#include "Platform/Clock.h"

#include "Platform/OneShot.h"
#include "Platform/SharedInstance.h"
#include "Platform/TimerTrace.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<Clock> s_shared{"Clock::shared()"};
}

QCoro::Task<> Clock::sleep(qint64 delayMs)
{
    if (delayMs <= 0)
        co_return;
    auto elapsed = std::make_shared<OneShot<>>();
    schedule(delayMs, this, [elapsed] { elapsed->resolve(); });
    co_await *elapsed;
}

Clock *Clock::shared()
{
    return s_shared.get();
}

void Clock::install(Clock *clock)
{
    s_shared.install(clock);
}

std::unique_ptr<Clock> makeClock()
{
    return std::make_unique<SystemClock>();
}

struct SystemClock::Pending {
    QPointer<QObject> context;
    std::function<void()> callback;
    std::unique_ptr<QTimer> timer;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    ~Pending()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

struct SystemClock::Elsewhere {
    QMutex lock;
    std::map<TimerId, std::function<void()>> callbacks;

    /** The callback of id, taken off the list (empty when it is not there); dropped by the caller, unlocked. */
    std::function<void()> take(TimerId id)
    {
        QMutexLocker locker(&lock);
        const auto it = callbacks.find(id);
        if (it == callbacks.end())
            return {};
        std::function<void()> callback = std::move(it->second);
        callbacks.erase(it);
        return callback;
    }
};

SystemClock::SystemClock(QObject *parent)
    : Clock(parent)
    , m_elsewhere(std::make_shared<Elsewhere>())
{
}

SystemClock::~SystemClock() = default;

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::monotonicMs() const
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

Clock::TimerId SystemClock::schedule(qint64 delayMs, QObject *context, std::function<void()> callback)
{
    if (context && context->thread() != thread())
        return scheduleElsewhere(delayMs, context, std::move(callback));
    const TimerId id = m_next++;
    auto pending = std::make_unique<Pending>();
    pending->context = context;
    pending->callback = std::move(callback);
    pending->timer = std::make_unique<QTimer>();
    pending->timer->setSingleShot(true);
    pending->timer->setTimerType(Qt::PreciseTimer);
    if (TimerTrace::active() && context)
        pending->timer->setObjectName(u"Clock: "_s + QString::fromLatin1(context->metaObject()->className()));
    connect(pending->timer.get(), &QTimer::timeout, this, [this, id] { fire(id); });
    // QTimer takes an int of milliseconds (about 24.8 days); nothing in the app waits that long on a monotonic timer.
    pending->timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    m_pending[id] = std::move(pending);
    return id;
}

Clock::TimerId SystemClock::scheduleElsewhere(qint64 delayMs, QObject *context, std::function<void()> callback)
{
    const TimerId id = m_next++;
    {
        QMutexLocker lock(&m_elsewhere->lock);
        m_elsewhere->callbacks[id] = std::move(callback);
    }
    // The delay counts from now, however late the context's thread takes up the timer.
    const QDeadlineTimer due(std::max<qint64>(0, delayMs), Qt::PreciseTimer);
    // Whatever ends the timer, fired or not (its context gone first, even before the timer was made), its callback
    // does not stay behind.
    const std::shared_ptr<void> ticket(nullptr, [id, elsewhere = m_elsewhere](void *) { elsewhere->take(id); });
    // The timer is made, fires and goes on the context's thread, a child of the context: it goes with it.
    QMetaObject::invokeMethod(
        context,
        [context, due, id, elsewhere = m_elsewhere, ticket] {
            auto *timer = new QTimer(context);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer, &QTimer::timeout, timer, [timer, id, elsewhere, ticket] {
                const std::function<void()> callback = elsewhere->take(id);
                timer->deleteLater();
                if (callback)
                    callback();
            });
            timer->start(int(std::clamp<qint64>(due.remainingTime(), 0, std::numeric_limits<int>::max())));
        },
        Qt::QueuedConnection);
    return id;
}

Clock::TimerId SystemClock::scheduleAt(const QDateTime &when, QObject *context, std::function<void()> callback)
{
    const TimerId id = m_next++;
    auto pending = std::make_unique<Pending>();
    pending->context = context;
    pending->callback = std::move(callback);
    // A CLOCK_REALTIME absolute timer fires at the wall-clock moment even when the machine slept in between,
    // which a QTimer (monotonic, stops in suspend) would not.
    pending->fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (pending->fd < 0)
        return schedule(std::max<qint64>(0, now().msecsTo(when)), context, std::move(pending->callback));
    const qint64 ms = std::max<qint64>(when.toMSecsSinceEpoch(), 1);
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = (ms % 1000) * 1000000;
    ::timerfd_settime(pending->fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    pending->notifier = std::make_unique<QSocketNotifier>(pending->fd, QSocketNotifier::Read);
    connect(pending->notifier.get(), &QSocketNotifier::activated, this, [this, id] { fire(id); });
    m_pending[id] = std::move(pending);
    return id;
}

void SystemClock::cancel(TimerId id)
{
    m_pending.erase(id);
    // The timer itself fires all the same, finds nothing to call and goes.
    m_elsewhere->take(id);
}

void SystemClock::fire(TimerId id)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    std::unique_ptr<Pending> pending = std::move(it->second);
    m_pending.erase(it);
    // The timer or notifier that called us is still delivering its signal: let the event loop delete it.
    if (pending->timer)
        pending->timer.release()->deleteLater();
    if (pending->notifier) {
        pending->notifier->setEnabled(false);
        pending->notifier.release()->deleteLater();
    }
    if (pending->context && pending->callback)
        pending->callback();
}
