/*
 * Checks how a PermissionsManager turns probe answers into granted flags, instructions, polling
 * and analytics events. Tests change a fake probe, start a check by a request, a direct call or
 * the fake clock, then wait until the manager has no check in progress before comparing. Real
 * event-loop time delivers answers, while the fake clock alone decides when a poll is due, so both
 * have to be driven. The last three tests use the real X11 and sound-server probes and switch
 * DISPLAY or PULSE_SERVER around them.
 */
#include "Desktop/PermissionsManager.h"
#include "Installed.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/AudioBackends.h"

#include "FakeAnalyticsClient.h"
#include "FakeClock.h"
#include "FakePermissionProbes.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Captured events as "name key=value ...", keys in order.
QStringList eventLines(const FakeAnalyticsClient &client)
{
    QStringList lines;
    for (const FakeAnalyticsClient::Event &event : client.events()) {
        QStringList parts{event.name};
        // The expected strings below depend on this iteration order: "granted" sorts before
        // "type", giving "granted=true type=microphone".
        for (auto it = event.properties.cbegin(); it != event.properties.cend(); ++it)
            parts.append(it.key() + u'=' + it.value().toString());
        lines.append(parts.join(u' '));
    }
    return lines;
}

const QString kPromptedA = u"zantoc_app_permission_prompted type=accessibility"_s;
const QString kPromptedM = u"zantoc_app_permission_prompted type=microphone"_s;
const QString kResultA = u"zantoc_app_permission_result granted=true type=accessibility"_s;
const QString kResultM = u"zantoc_app_permission_result granted=true type=microphone"_s;
}

class TestPermissions : public QObject
{
    Q_OBJECT
    InstalledSettings m_settings; // the analytics calls read the stored opt-out there

    // Rebuilt by init() for each test, so call counts, events and clock time start afresh. A
    // manager gets only raw pointers to the probes and the clock, so it has to be destroyed before
    // cleanup() runs; the tests ensure that by keeping it in a local.
    FakeClock *clock = nullptr;
    FakeAccessibilityPermissionProbe *accessibility = nullptr;
    FakeMicrophonePermissionProbe *microphone = nullptr;
    FakeAnalyticsClient *analytics = nullptr;

    // The probes run on a worker thread: wait for the answer to be applied.
    static bool settle(PermissionsManager &manager)
    {
        // Returns at once when no check is running. The 10 seconds are real time, not fake-clock
        // time, because the worker thread's answer arrives through the event loop.
        return QTest::qWaitFor([&] { return !manager.checkInProgress(); }, 10000);
    }
    // One poll interval on the fake clock, then the answer of the check it started.
    bool tick(PermissionsManager &manager, qint64 ms = PermissionsManager::kPollIntervalMs)
    {
        // Advancing less than the remaining interval starts no check, and the wait then ends
        // immediately. That lets tests step 999 ms and 1 ms to pin down the exact moment of a
        // poll.
        clock->advance(ms);
        return settle(manager);
    }

    // Constructing the manager already starts a check, so the fakes must be set up before this
    // call. The returned manager has applied that first answer.
    std::unique_ptr<PermissionsManager> make()
    {
        auto manager = std::make_unique<PermissionsManager>(accessibility, microphone, clock);
        // QVERIFY would expand to a bare return, which doesn't fit a function with a result. qFail
        // only records the failure, so the caller carries on with the manager.
        if (!settle(*manager))
            QTest::qFail("the check at launch never finished", __FILE__, __LINE__);
        return manager;
    }

private Q_SLOTS:
    void init()
    {
        clock = new FakeClock;
        accessibility = new FakeAccessibilityPermissionProbe;
        microphone = new FakeMicrophonePermissionProbe;
        analytics = new FakeAnalyticsClient;
    }

    void cleanup()
    {
        // The test's own manager is already gone here, so nothing still points to the probes or
        // the clock.
        delete analytics;
        delete microphone;
        delete accessibility;
        delete clock;
    }

    void grantedAtLaunchReportsEachOnce()
    {
        auto manager = make();
        QVERIFY(manager->accessibilityGranted());
        QVERIFY(manager->microphoneGranted());
        QVERIFY(manager->accessibilityGrantReported());
        QVERIFY(manager->microphoneGrantReported());
        QVERIFY(manager->accessibilityInstructions().isEmpty());
        // Attached after the launch check has finished, so the spies count only what the calls
        // below cause.
        QSignalSpy changed(manager.get(), &PermissionsManager::accessibilityGrantedChanged);
        QSignalSpy checked(manager.get(), &PermissionsManager::checked);
        manager->checkPermissions();
        manager->checkPermissions(); // asked while the first runs: one more check after it
        manager->checkPermissions();
        QVERIFY(settle(*manager));
        // Three calls give two checks: the first runs, and the second and third share the single
        // follow-up. A call during a check is therefore neither lost nor run in parallel.
        QTRY_COMPARE(checked.count(), 2);
        QCOMPARE(changed.count(), 0);
        // Still one result event per permission after three checks in all, counting the one at
        // launch.
        QCOMPARE(eventLines(*analytics), (QStringList{kResultA, kResultM}));
    }

    void missingAtLaunchExplainsWhy()
    {
        accessibility->trusted = false;
        microphone->available = false;
        auto manager = make();
        QVERIFY(!manager->accessibilityGranted());
        QVERIFY(!manager->microphoneGranted());
        QVERIFY(manager->accessibilityInstructions().contains(u"fake: no display"_s));
        QVERIFY(manager->microphoneInstructions().contains(u"fake: no sound server"_s));
        // A missing permission is not reported as granted=false; without a grant there is no
        // event.
        QVERIFY(eventLines(*analytics).isEmpty());
    }

    void probesNeverBlockTheMainThread()
    {
        // A sound server that accepts the connection and never answers
        QSemaphore answer;
        microphone->block = &answer;
        // Built directly instead of through make(), which would wait for a check that cannot end
        // until the semaphore is released. The semaphore is declared earlier so that it outlives
        // the manager.
        PermissionsManager manager(accessibility, microphone, clock);
        bool ticked = false;
        QTimer::singleShot(0, this, [&] { ticked = true; });
        // The zero timer fires only if the main event loop turns while the microphone probe is
        // still held up.
        QTRY_VERIFY(ticked);
        QVERIFY(manager.checkInProgress());
        QVERIFY(!manager.microphoneGranted());
        // Arrives during the launch check, so it leads to a second one.
        manager.requestMicrophone();
        QCoreApplication::processEvents();
        // One permit for each of the two checks. With a single permit the follow-up check would
        // stay blocked and settle() would time out.
        answer.release(2);
        QVERIFY(settle(manager));
        QVERIFY(manager.microphoneGranted());
        QCOMPARE(microphone->checks.load(), 2);
        QVERIFY(!manager.microphonePolling());
    }

    void requestWhileTrustedOnlyChecks()
    {
        auto manager = make();
        QSignalSpy instructions(manager.get(), &PermissionsManager::instructionsRequested);
        manager->requestAccessibility();
        QVERIFY(settle(*manager));
        // The prompt event is sent even though the permission is already granted, and it comes
        // after the launch results.
        QCOMPARE(eventLines(*analytics), (QStringList{kResultA, kResultM, kPromptedA}));
        QCOMPARE(instructions.count(), 0);
        QVERIFY(!manager->accessibilityPolling());
        // No timer is left on the clock, so no poll was armed for a permission that is already
        // there.
        QCOMPARE(clock->pendingCount(), 0);
    }

    void repeatedRequestKeepsOnePoll()
    {
        accessibility->trusted = false;
        auto manager = make();
        QSignalSpy instructions(manager.get(), &PermissionsManager::instructionsRequested);
        QSignalSpy polling(manager.get(), &PermissionsManager::accessibilityPollingChanged);
        manager->requestAccessibility();
        QVERIFY(settle(*manager));
        // Moves to 600 ms into the first poll's interval, so that restarting the poll shifts its
        // due time visibly.
        clock->advance(600);
        manager->requestAccessibility();
        QVERIFY(settle(*manager));
        QCOMPARE(eventLines(*analytics), (QStringList{kResultM, kPromptedA, kPromptedA}));
        QCOMPARE(instructions.count(), 2);
        QCOMPARE(instructions.first().first().toString(), u"accessibility"_s);
        QVERIFY(manager->accessibilityPolling());
        // The second request restarts the timer but leaves the polling state true, so there is
        // only one change signal.
        QCOMPARE(polling.count(), 1);
        QCOMPARE(clock->pendingCount(), 1);
        // The replaced poll does not tick at 1000 ms; the new one ticks 1000 ms after the second request.
        const int checks = accessibility->checks;
        // The first poll was due at 1000 and the restarted one is due at 600 + 1000 = 1600. This
        // step goes to 1599, passing 1000 without a check; the next millisecond reaches 1600 and
        // adds exactly one.
        QVERIFY(tick(*manager, 999));
        QCOMPARE(accessibility->checks.load(), checks);
        QVERIFY(tick(*manager, 1));
        QCOMPARE(accessibility->checks.load(), checks + 1);
    }

    void pollStopsWhenTheGrantArrives()
    {
        accessibility->trusted = false;
        auto manager = make();
        QSignalSpy granted(manager.get(), &PermissionsManager::accessibilityGrantedChanged);
        manager->requestAccessibility();
        QVERIFY(settle(*manager));
        // Three refused polls in a row show that the poll re-arms after each negative answer.
        for (int second = 0; second < 3; ++second)
            QVERIFY(tick(*manager));
        QVERIFY(!manager->accessibilityGranted());
        accessibility->trusted = true;
        // The grant exists now, but the manager learns of it only at the next poll, so it still
        // reads as missing at 999 ms.
        QVERIFY(tick(*manager, 999));
        QVERIFY(!manager->accessibilityGranted());
        QVERIFY(tick(*manager, 1));
        QVERIFY(manager->accessibilityGranted());
        QCOMPARE(granted.count(), 1);
        QVERIFY(!manager->accessibilityPolling());
        // Polling has to end on the clock too, not just in the flag; a timer left behind would go
        // on checking.
        QCOMPARE(clock->pendingCount(), 0);
        QCOMPARE(eventLines(*analytics).count(kResultA), 1);
        QVERIFY(manager->accessibilityInstructions().isEmpty());
    }

    void revokedAndRegrantedReportsNothingNew()
    {
        auto manager = make();
        accessibility->trusted = false;
        manager->checkPermissions();
        QVERIFY(settle(*manager));
        QVERIFY(!manager->accessibilityGranted());
        // The reported flag survives the revocation. It is what keeps the second grant from
        // sending another result event.
        QVERIFY(manager->accessibilityGrantReported());
        accessibility->trusted = true;
        manager->checkPermissions();
        QVERIFY(settle(*manager));
        QVERIFY(manager->accessibilityGranted());
        QCOMPARE(eventLines(*analytics), (QStringList{kResultA, kResultM}));
    }

    void refusedMicrophonePollsUntilAllowed()
    {
        microphone->available = false;
        auto manager = make();
        QSignalSpy instructions(manager.get(), &PermissionsManager::instructionsRequested);
        manager->requestMicrophone();
        QVERIFY(settle(*manager));
        QCOMPARE(instructions.count(), 1);
        QCOMPARE(instructions.first().first().toString(), u"microphone"_s);
        QVERIFY(manager->microphonePolling());
        // Each permission has its own poll: asking for the microphone doesn't start one for
        // accessibility.
        QVERIFY(!manager->accessibilityPolling());
        for (int second = 0; second < 5; ++second)
            QVERIFY(tick(*manager));
        QVERIFY(manager->microphonePolling());
        microphone->available = true;
        QVERIFY(tick(*manager));
        QVERIFY(manager->microphoneGranted());
        QVERIFY(!manager->microphonePolling());
        // The microphone result follows its prompt because the grant came only through polling,
        // while accessibility was reported at launch.
        QCOMPARE(eventLines(*analytics), (QStringList{kResultA, kPromptedM, kResultM}));
    }

    void grantedMicrophoneRequestOnlyChecks()
    {
        auto manager = make();
        manager->requestMicrophone();
        QVERIFY(settle(*manager));
        QVERIFY(!manager->microphonePolling());
        QCOMPARE(eventLines(*analytics), (QStringList{kResultA, kResultM, kPromptedM}));
    }

    void x11ProbeFollowsTheDisplay()
    {
        TestEnv env;
        // One probe object is used with and without a display, so an answer kept from the first
        // call would fail the second half.
        AccessibilityPermissionProbeX11 probe;
        {
            XvfbFixture xvfb;
            QVERIFY(xvfb.start());
            QVERIFY(probe.isTrusted());
            QVERIFY(probe.unavailableReason().isEmpty());
        }
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4093");
        QVERIFY(!probe.isTrusted());
        QVERIFY(!probe.unavailableReason().isEmpty());
        qunsetenv("DISPLAY");
        // An unset and an empty DISPLAY look the same here, and both are left unset.
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
    }

    void silentSoundServerNeverFreezesTheWindow()
    {
        // A sound server socket that accepts connections and never says a word
        TestEnv env;
        const QString path = env.path() + u"/silent-pulse"_s;
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // qstrncpy cuts the path to the size of sun_path, so the test folder's path must be short
        // enough to fit whole. Otherwise the socket's name would differ from the one in
        // PULSE_SERVER.
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // Nothing ever calls accept(). The kernel completes connections into the backlog, so a
        // client connects and then waits for a reply that doesn't come.
        QCOMPARE(::listen(listener, 16), 0);
        const QByteArray previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", QFile::encodeName(u"unix:"_s + path));
        {
            AudioBackends backends = makeAudioBackends();
            // Declared after the backends because it uses their probe through a raw pointer, and
            // so is destroyed first.
            PermissionsManager manager(accessibility, backends.microphoneProbe.get(), clock);
            int ticks = 0;
            QTimer timer;
            connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
            timer.start(10);
            // Five ticks of a 10 ms timer while the check is still in progress show that the main
            // thread keeps running.
            QTRY_VERIFY(ticks >= 5);
            QVERIFY(manager.checkInProgress());
            // Allows up to 10 + 20 seconds for the real probe to give up by itself.
            QVERIFY(settle(manager) || QTest::qWaitFor([&] { return !manager.checkInProgress(); }, 20000));
            QVERIFY(!manager.microphoneGranted());
            QVERIFY(!manager.microphoneInstructions().isEmpty());
        }
        ::close(listener);
        if (previous.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previous);
    }

    void microphoneProbeWithoutSoundServer()
    {
        TestEnv env;
        const QByteArray previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", QFile::encodeName(u"unix:"_s + env.path() + u"/no-such-socket"_s));
        {
            AudioBackends backends = makeAudioBackends();
            IMicrophonePermissionProbe &probe = *backends.microphoneProbe;
            QElapsedTimer elapsed;
            elapsed.start();
            // Called directly on the test's thread, without a manager. No socket exists at that
            // path, so the connection is refused quickly instead of running into a timeout.
            QVERIFY(!probe.microphoneAvailable());
            QVERIFY(elapsed.elapsed() < 5000);
            QVERIFY(probe.unavailableReason().contains(u"cannot be reached"_s));
        }
        if (previous.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previous);
    }
};

// The guiless main creates only a QCoreApplication, so the test itself needs no display. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPermissions)
#include "tst_permissions.moc"
