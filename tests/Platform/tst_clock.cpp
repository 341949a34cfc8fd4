#include "FakeClock.h"
#include "Platform/Clock.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

class TestClock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fakeClockFiresInOrderAndDropsCancelledAndOrphaned()
    {
        FakeClock clock;
        QStringList fired;
        auto context = std::make_unique<QObject>();
        clock.schedule(300, this, [&] { fired << u"300"_s; });
        const auto cancelled = clock.schedule(100, this, [&] { fired << u"cancelled"_s; });
        clock.schedule(200, context.get(), [&] { fired << u"orphan"_s; });
        clock.schedule(50, this, [&] {
            fired << u"50"_s;
            clock.schedule(10, this, [&] { fired << u"60"_s; });
        });
        clock.cancel(cancelled);
        context.reset();
        clock.advance(299);
        QCOMPARE(fired, QStringList({u"50"_s, u"60"_s}));
        clock.advance(1);
        QCOMPARE(fired, QStringList({u"50"_s, u"60"_s, u"300"_s}));
    }

    void wallClockDeadlineSurvivesSuspend()
    {
        FakeClock clock;
        bool wall = false;
        bool mono = false;
        clock.scheduleAt(clock.now().addSecs(3600), this, [&] { wall = true; });
        clock.schedule(3600 * 1000, this, [&] { mono = true; });
        clock.suspendFor(3600 * 1000);
        QVERIFY(wall);
        QVERIFY(!mono); // a monotonic timer stands still while the machine sleeps
    }

    void sleepResumesOnce()
    {
        FakeClock clock;
        int resumed = 0;
        auto task = [&]() -> QCoro::Task<> {
            co_await clock.sleep(15000);
            ++resumed;
        };
        auto running = task();
        clock.advance(14999);
        QCOMPARE(resumed, 0);
        clock.advance(1);
        QCOMPARE(resumed, 1);
        clock.advance(60000);
        QCOMPARE(resumed, 1);
    }

    void systemClockSchedulesAtWallTime()
    {
        SystemClock clock;
        bool fired = false;
        clock.scheduleAt(clock.now().addMSecs(50), this, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
        bool cancelledFired = false;
        clock.cancel(clock.schedule(10, this, [&] { cancelledFired = true; }));
        // A later timer as the sentinel: once it fired, the cancelled one would have fired before it.
        bool sentinel = false;
        clock.schedule(20, this, [&] { sentinel = true; });
        QTRY_VERIFY_WITH_TIMEOUT(sentinel, 5000);
        QVERIFY(!cancelledFired);
    }

    // A context on another thread (the audio engine's worker, say) gets its callback on that thread, due from the
    // moment it was scheduled, while the clock's own thread is busy and runs no events (as while a window draws its
    // first frame). A cancelled callback never runs; one whose context went first neither.
    void realClockRunsCallbacksOnTheContextsThread()
    {
        SystemClock clock;
        QThread worker;
        worker.start();
        auto *context = new QObject;
        context->moveToThread(&worker);
        auto *doomed = new QObject;
        doomed->moveToThread(&worker);
        const auto stop = qScopeGuard([&] {
            QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
            worker.quit();
            worker.wait();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        std::atomic<QThread *> ranOn = nullptr;
        std::atomic<qint64> firedAt = -1;
        std::atomic_int cancelledRan = 0;
        clock.schedule(100, context, [&] {
            ranOn = QThread::currentThread();
            firedAt = elapsed.elapsed();
        });
        clock.cancel(clock.schedule(50, context, [&] { ++cancelledRan; }));
        clock.schedule(50, doomed, [&] { ++cancelledRan; });
        QMetaObject::invokeMethod(doomed, [doomed] { delete doomed; }, Qt::BlockingQueuedConnection);
        // No events on this thread until it fired.
        const QDeadlineTimer limit(30000);
        while (firedAt.load() < 0 && !limit.hasExpired())
            QThread::yieldCurrentThread();
        QCOMPARE(ranOn.load(), &worker);
        QVERIFY(firedAt.load() >= 100);
        // A later one as the sentinel: once it ran, the cancelled ones would have run before it.
        std::atomic_bool sentinel = false;
        clock.schedule(60, context, [&] { sentinel = true; });
        QTRY_VERIFY_WITH_TIMEOUT(sentinel.load(), 30000);
        QCOMPARE(cancelledRan.load(), 0);
    }

    void fakeClockPostsToTheContextsThread()
    {
        FakeClock clock;
        QThread worker;
        worker.start();
        auto *context = new QObject;
        context->moveToThread(&worker);
        const auto stop = qScopeGuard([&] {
            QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
            worker.quit();
            worker.wait();
        });
        std::atomic<QThread *> ranOn = nullptr;
        clock.schedule(120, context, [&] { ranOn = QThread::currentThread(); });
        clock.advance(119);
        QMetaObject::invokeMethod(context, [] {}, Qt::BlockingQueuedConnection);
        QCOMPARE(ranOn.load(), nullptr);
        clock.advance(1);
        QMetaObject::invokeMethod(context, [] {}, Qt::BlockingQueuedConnection);
        QCOMPARE(ranOn.load(), &worker);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
