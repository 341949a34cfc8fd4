// The app as its composition root assembles it, on a private X server: the keys the app itself sends (its paste
// chord and Return) reach the focused window and are never taken for the user's shortcut, while the same keys
// pressed by the user are.

#include "Core/NotificationCenter.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/InputWriter.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/WriteResult.h"
#include "Dictation/RecordingCoordinator.h"
#include "Shell/AppContext.h"
#include "Stores/ShortcutStore.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <X11/extensions/XTest.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {
// X11 keycodes (evdev + 8)
constexpr unsigned kLeftControl = 37;
constexpr unsigned kV = 55;
constexpr unsigned kReturn = 36;
} // namespace

class TestInjectedKeys : public QObject
{
    Q_OBJECT

    Display *m_xtest = nullptr;

    void key(unsigned keycode, bool press)
    {
        XTestFakeKeyEvent(m_xtest, keycode, press ? True : False, CurrentTime);
        XSync(m_xtest, False);
    }

    // Every key is up again and the next press comes after the debounce between two presses.
    static void settle(AppContext &context)
    {
        QTRY_VERIFY_WITH_TIMEOUT(context.keyboardMonitor()->heldKeyNames().isEmpty(), 10000);
        QTest::qWait(int(2 * HotkeySystem::debounceNs / 1'000'000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_xtest = XOpenDisplay(nullptr);
        QVERIFY(m_xtest);
    }
    void cleanupTestCase()
    {
        if (m_xtest)
            XCloseDisplay(m_xtest);
    }

    void appsOwnPasteAndReturnAreNeverShortcuts()
    {
        AppContext context;
        // Shortcuts made of exactly the keys the app sends. Nobody is signed in, so every shortcut press shows the
        // sign-in screen: that is how a press is seen here.
        ShortcutStore::shared()->setShortcuts(u"dictation"_s, {u"LeftControl+V"_s});
        ShortcutStore::shared()->setShortcuts(u"translate"_s, {u"Enter"_s});
        context.startDictation();
        int signInRequests = 0;
        NotificationCenter::shared()->observe(NotificationCenter::navigateToAuth(), this, [&] { ++signInRequests; });

        TestTargetWindow target;
        QVERIFY(target.start());

        // The user's own keys are shortcuts.
        key(kLeftControl, true);
        key(kV, true);
        key(kV, false);
        key(kLeftControl, false);
        QTRY_COMPARE_WITH_TIMEOUT(signInRequests, 1, 10000);
        QCOMPARE(context.coordinator()->currentActionId(), std::optional(u"dictation"_s));
        settle(context);
        key(kReturn, true);
        key(kReturn, false);
        QTRY_COMPARE_WITH_TIMEOUT(signInRequests, 2, 10000);
        QCOMPARE(context.coordinator()->currentActionId(), std::optional(u"translate"_s));

        // The app's paste and Return reach the window, and no shortcut fires.
        const WriteResult result = QCoro::waitFor(context.inputWriter()->writeThenEnter(u"typed by the app"_s));
        QVERIFY(result.success);
        QVERIFY2(target.waitForText(u"typed by the app\n"_s), qPrintable(target.text()));
        QTest::qWait(500);
        QCOMPARE(signInRequests, 2);
        QCOMPARE(context.coordinator()->state(), RecordingState::Idle);

        // And the user's keys right after still count.
        settle(context);
        key(kReturn, true);
        key(kReturn, false);
        QTRY_COMPARE_WITH_TIMEOUT(signInRequests, 3, 10000);
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &) {
        QApplication app(argc, argv);
        TestInjectedKeys test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_injectedkeys.moc"
