/*
 * Checks how a OneShot hands one outcome to the coroutines awaiting it: set before or during the
 * wait, delivered at once or through the event loop, and with a waiter or context that dies first.
 * Most tests run waitFor as an Owned coroutine, which appends tag * 100 + value to a list, so an
 * entry such as 205 tells that waiter 2 resumed with 5.
 */
#include "Platform/OneShot.h"

#include <QCoroTask>
#include <QTest>

#include <coroutine>
#include <memory>

namespace {

// A coroutine the test owns outright: destroying it ends the frame at once, wherever it waits.
struct Owned {
    struct promise_type {
        Owned get_return_object() { return Owned{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // The body runs inside the call itself, so waitFor has reached its co_await, or its end,
        // by the time it returns.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Keeps the finished frame in place, so done() can still be asked and ~Owned has a frame
        // to destroy.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { std::terminate(); }
    };
    explicit Owned(std::coroutine_handle<promise_type> h)
        : handle(h)
    {
    }
    Owned(Owned &&other) noexcept
        : handle(std::exchange(other.handle, {}))
    {
    }
    ~Owned()
    {
        if (handle)
            handle.destroy();
    }
    std::coroutine_handle<promise_type> handle;
};

// The shot is taken by value, so the suspended frame keeps it alive; seen is a bare pointer and
// must outlive the wait.
Owned waitFor(std::shared_ptr<OneShot<int>> shot, QList<int> *seen, int tag)
{
    const int value = co_await *shot;
    seen->append(tag * 100 + value);
}

} // namespace

class TestOneShot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resolvedBeforeWaitingGoesOnAtOnce()
    {
        auto shot = std::make_shared<OneShot<int>>();
        QVERIFY(shot->resolve(7));
        QList<int> seen;
        Owned waiter = waitFor(shot, &seen, 1);
        QCOMPARE(seen, QList<int>{107});
        QVERIFY(waiter.handle.done());
    }

    void everyWaiterResumesOnceInOrderAndTheFirstOutcomeWins()
    {
        auto shot = std::make_shared<OneShot<int>>();
        QList<int> seen;
        Owned first = waitFor(shot, &seen, 1);
        Owned second = waitFor(shot, &seen, 2);
        QVERIFY(seen.isEmpty());
        QVERIFY(shot->resolve(5));
        QVERIFY(!shot->resolve(6));
        QVERIFY(!shot->resolveLater(this, 6));
        QCOMPARE(seen, (QList<int>{105, 205}));
        // A resume queued by the refused resolveLater would run here and lengthen the list.
        QCoreApplication::processEvents();
        QCOMPARE(seen, (QList<int>{105, 205}));
    }

    // The producer outlives the waiter: resolving must not resume a destroyed coroutine (AddressSanitizer reports
    // it if it does).
    void aWaiterDestroyedWhileWaitingIsNeverResumed()
    {
        auto shot = std::make_shared<OneShot<int>>();
        QList<int> seen;
        std::optional<Owned> gone = waitFor(shot, &seen, 1);
        Owned stays = waitFor(shot, &seen, 2);
        gone.reset();
        QVERIFY(shot->resolve(3));
        QCOMPARE(seen, QList<int>{203});
    }

    void resolveLaterResumesOnALaterTurnOnlyWhileTheContextLives()
    {
        auto shot = std::make_shared<OneShot<int>>();
        QList<int> seen;
        Owned waiter = waitFor(shot, &seen, 1);
        QObject context;
        QVERIFY(shot->resolveLater(&context, 4));
        // The outcome counts as set at once, though the waiter resumes only in a later turn of the
        // event loop.
        QVERIFY(shot->isResolved());
        QVERIFY(seen.isEmpty());
        QTRY_COMPARE(seen, QList<int>{104});

        auto orphan = std::make_shared<OneShot<int>>();
        QList<int> none;
        Owned waiting = waitFor(orphan, &none, 1);
        {
            QObject shortLived;
            QVERIFY(orphan->resolveLater(&shortLived, 1));
        }
        // The context died before the loop ran, so this wait never ends by itself; the destructor
        // of waiting frees the suspended frame.
        QCoreApplication::processEvents();
        QVERIFY(none.isEmpty());
        QVERIFY(!waiting.handle.done());
    }

    void voidOutcomeWithQCoroTasks()
    {
        auto shot = std::make_shared<OneShot<>>();
        bool done = false;
        auto body = [](std::shared_ptr<OneShot<>> s, bool *flag) -> QCoro::Task<> {
            co_await *s;
            *flag = true;
        };
        // The lambda captures nothing: its parameters are copied into the coroutine frame, so the
        // task doesn't depend on the lambda object.
        QCoro::Task<> task = body(shot, &done);
        QVERIFY(!done);
        shot->resolve();
        QVERIFY(done);
    }
};

QTEST_GUILESS_MAIN(TestOneShot)
#include "tst_oneshot.moc"
