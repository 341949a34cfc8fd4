/*
 * Drives the attention manager against a fake window that logs calls as strings, a clock moved by
 * hand and a local notification center, so a test can compare the exact sequence of calls.
 * Requests and cancels show up in that log at once, the raise waits for the clock, and a posted
 * expiry arrives through the event loop, so it is polled for. Two tests use the Qt backend and
 * real windows instead. The window, clock and center are declared before the manager that points
 * to them, so they outlive it.
 */
#include "Core/NotificationCenter.h"
#include "FakeAttentionWindow.h"
#include "FakeClock.h"
#include "Platform/AttentionWindowQt.h"
#include "Shell/AttentionManager.h"
#include "TestEnv.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;

class TestAttentionManager : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;

private Q_SLOTS:
    // Held in a member, not a local, so the environment outlives this function and is there for
    // the tests that follow.
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void requestIsRecordedOnceUntilCancelled()
    {
        FakeAttentionWindow window;
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&window, &clock, &center);

        manager.cancelAttention(); // nothing recorded: no call
        QVERIFY(window.calls.isEmpty());

        manager.requestAttention();
        manager.requestAttention();
        QCOMPARE(window.calls, QStringList{u"request"_s});
        // The recorded number is what blocks the second request: while it is set, no further call
        // reaches the window.
        QCOMPARE(manager.attentionRequestNumber(), std::optional<int>(1));

        manager.cancelAttention();
        // The cancel passes on the recorded number 1, then clears the record.
        QCOMPARE(window.calls.last(), u"cancel:1"_s);
        QVERIFY(!manager.attentionRequestNumber());
        manager.requestAttention();
        // Number 2 shows that the cancel reopened the way for a new request to reach the window.
        QCOMPARE(manager.attentionRequestNumber(), std::optional<int>(2));
    }

    void requestWhileActiveRecordsNothing()
    {
        FakeAttentionWindow window;
        // An active application still gets the request call, but no number comes back, so there is
        // nothing to record or to block the next request.
        window.appActive = true;
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&window, &clock, &center);
        manager.requestAttention();
        QVERIFY(!manager.attentionRequestNumber());
        manager.requestAttention(); // not recorded, so asked again
        QCOMPARE(window.calls, (QStringList{u"request"_s, u"request"_s}));
    }

    void activateRaisesVisibleWindowsAfterDelay()
    {
        FakeAttentionWindow window;
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&window, &clock, &center);
        manager.activateApp();
        QCOMPARE(window.calls, QStringList{u"activate"_s});
        // One millisecond short of the delay nothing may be raised; the next single millisecond
        // reaches it exactly.
        clock.advance(AttentionManager::raiseDelayMs - 1);
        QCOMPARE(window.calls, QStringList{u"activate"_s});
        clock.advance(1);
        QCOMPARE(window.calls, (QStringList{u"activate"_s, u"raise"_s}));
    }

    void sessionExpiredOpensWindowThenBouncesOnce()
    {
        FakeAttentionWindow window;
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&window, &clock, &center);
        // As the shell wires it: the expiry opens the main window.
        connect(&manager, &AttentionManager::sessionExpired, this, [&window] { window.calls << u"openMainWindow"_s; });
        manager.start();
        manager.start(); // a second start registers nothing more

        center.post(u"zantoc.sessionExpired"_s);
        QVERIFY(window.calls.isEmpty()); // the poster does not wait
        QTRY_COMPARE(window.calls, (QStringList{u"openMainWindow"_s, u"request"_s}));

        // The second expiry opens the window again but adds no request, because the first one is
        // still recorded: 2 calls become 3, not 4.
        center.post(u"zantoc.sessionExpired"_s);
        QTRY_COMPARE(window.calls.size(), 3);
        QCOMPARE(window.calls.last(), u"openMainWindow"_s);
        QCOMPARE(window.calls.size(), 3); // the recorded request is not repeated (it is decided in the same turn)
    }

    void sessionExpiredWithoutListenerStillRequests()
    {
        FakeAttentionWindow window;
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&window, &clock, &center);
        // Nobody is connected to the signal here, so the request cannot depend on a listener
        // having opened a window.
        manager.start();
        center.post(u"zantoc.sessionExpired"_s);
        center.post(u"unrelated"_s);
        QTRY_COMPARE(window.calls, QStringList{u"request"_s});
    }

    // The Qt backend: a hidden window is neither shown nor activated by the raise.
    void qtBackendLeavesHiddenWindowsHidden()
    {
        QWindow shown;
        shown.resize(100, 100);
        shown.show();
        QWindow hidden;
        hidden.resize(100, 100);
        // The backend is handed the window that was never shown, so activation and raise both have
        // a hidden target they could wrongly reveal.
        AttentionWindowQt backend([&hidden] { return &hidden; });
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&backend, &clock, &center);
        manager.activateApp();
        clock.advance(AttentionManager::raiseDelayMs);
        QVERIFY(!hidden.isVisible());
        QVERIFY(shown.isVisible());
    }

    // The Qt backend: with no window to alert no request is made, and the manager records none.
    void qtBackendWithoutWindowMakesNoRequest()
    {
        AttentionWindowQt backend;
        FakeClock clock;
        NotificationCenter center;
        AttentionManager manager(&backend, &clock, &center);
        manager.requestAttention();
        QCOMPARE(manager.attentionRequestNumber(), std::nullopt);

        QWindow shown;
        shown.resize(100, 100);
        shown.show();
        // An active application gets no request, so a number can be expected only if showing the
        // window did not activate the application. Its exact value is left to the backend; only a
        // positive one is required.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
            manager.requestAttention();
            QVERIFY(manager.attentionRequestNumber().value_or(0) > 0);
        }
    }
};

QTEST_MAIN(TestAttentionManager)
#include "tst_attentionmanager.moc"
