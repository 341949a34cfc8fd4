/*
 * Checks how the home page's view model turns stored shortcuts into a hotkey text and a
 * tapped-or-not flag, and how it passes on the dictation's state and error. Two table-driven tests
 * call its static functions with hand-built shortcut lists. The last one connects a view model to
 * a real ShortcutStore over fake settings and to a fake dictation, changes both and counts the
 * signals.
 */
#include "FakeDictationState.h"
#include "FakeSettingsSuite.h"
#include "Pages/History/HomeViewModel.h"
#include "Stores/ShortcutAction.h"
#include "Stores/ShortcutStore.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestHomeViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hotkeyText_data()
    {
        QTest::addColumn<QList<ShortcutAction>>("actions");
        QTest::addColumn<QString>("expected");
        const auto dictation = [](QStringList shortcuts) { return ShortcutAction{u"dictation"_s, shortcuts, {}}; };
        const ShortcutAction translate{u"translate"_s, {u"RightControl+T"_s}, {}};
        // Expected texts mostly come from the store's own label functions, so the rows test how
        // labels are chosen and joined, not their wording.
        QTest::newRow("built-in") << ShortcutStore::builtInActions()
                                  << ShortcutStore::keyLabels(u"RightControl"_s).join(u'+');
        QTest::newRow("Fn") << QList<ShortcutAction>{dictation({u"FN"_s})} << u"Fn"_s;
        QTest::newRow("two keys") << QList<ShortcutAction>{dictation({u"RightAlt+Space"_s})}
                                  << ShortcutStore::keyLabel(u"RightAlt"_s) + u"+"_s
                + ShortcutStore::keyLabel(u"Space"_s);
        QTest::newRow("only the first shortcut")
            << QList<ShortcutAction>{dictation({u"RightMeta"_s, u"FN"_s})} << ShortcutStore::keyLabel(u"RightMeta"_s);
        // With nothing to show, the text falls back to "FN" in capitals, while a stored FN key is
        // labelled "Fn". The difference tells the two cases apart.
        QTest::newRow("no dictation action") << QList<ShortcutAction>{translate} << u"FN"_s;
        QTest::newRow("no shortcut") << QList<ShortcutAction>{translate, dictation({})} << u"FN"_s;
        // An empty first shortcut is not skipped: going on to the second would give "Fn", not the
        // fallback "FN".
        QTest::newRow("empty first shortcut") << QList<ShortcutAction>{dictation({u""_s, u"FN"_s})} << u"FN"_s;
        // The plus is the separator, so no key is left and the text is empty; the fallback does
        // not apply.
        QTest::newRow("a lone plus") << QList<ShortcutAction>{dictation({u"+"_s})} << QString();
        QTest::newRow("unknown key in capitals") << QList<ShortcutAction>{dictation({u"RightControl+k"_s})}
                                                 << ShortcutStore::keyLabel(u"RightControl"_s) + u"+K"_s;
    }
    void hotkeyText()
    {
        QFETCH(QList<ShortcutAction>, actions);
        QFETCH(QString, expected);
        QCOMPARE(HomeViewModel::hotkeyTextFor(actions), expected);
    }

    // A right-hand modifier alone is tapped (start, then stop): the page must not tell the user to hold it.
    void tappedHotkey_data()
    {
        QTest::addColumn<QStringList>("shortcuts");
        QTest::addColumn<bool>("tapped");
        QTest::newRow("built-in right Control") << QStringList{u"RightControl"_s} << true;
        QTest::newRow("right Shift") << QStringList{u"RightShift"_s} << true;
        QTest::newRow("right Alt with a key") << QStringList{u"RightAlt+Space"_s} << false;
        QTest::newRow("left Control") << QStringList{u"LeftControl"_s} << false;
        QTest::newRow("Fn") << QStringList{u"FN"_s} << false;
        // Right Meta alone would be a tapped key, but it comes second, so FN decides.
        QTest::newRow("only the first shortcut counts") << QStringList{u"FN"_s, u"RightMeta"_s} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void tappedHotkey()
    {
        QFETCH(QStringList, shortcuts);
        QFETCH(bool, tapped);
        QCOMPARE(HomeViewModel::hotkeyIsTappedFor({ShortcutAction{u"dictation"_s, shortcuts, {}}}), tapped);
    }

    void followsTheStoreAndTheDictation()
    {
        FakeSettingsSuite settings;
        ShortcutStore shortcuts(&settings);
        FakeDictationState dictation;
        // Declared last and therefore destroyed first, before the store and the dictation it
        // points to.
        HomeViewModel vm(&dictation, &shortcuts);
        QCOMPARE(vm.recordingState(), u"idle"_s);
        QCOMPARE(vm.errorMessage(), QString());

        QVERIFY(vm.hotkeyIsTapped()); // the built-in right Control
        // Created after the first checks, so it counts only the change made below.
        QSignalSpy hotkey(&vm, &HomeViewModel::hotkeyTextChanged);
        shortcuts.setShortcuts(u"dictation"_s, {u"FN"_s});
        QCOMPARE(vm.hotkeyText(), u"Fn"_s);
        QVERIFY(!vm.hotkeyIsTapped());
        // Text and tapped flag both changed, yet hotkeyTextChanged fired once.
        QCOMPARE(hotkey.size(), 1);

        QSignalSpy state(&vm, &HomeViewModel::recordingStateChanged);
        dictation.setState(u"recording"_s);
        QCOMPARE(vm.recordingState(), u"recording"_s);
        dictation.setErrorMessage(u"Microphone unavailable"_s);
        QCOMPARE(vm.errorMessage(), u"Microphone unavailable"_s);
        dictation.setState(u"idle"_s);
        // Two state changes, to recording and back to idle; setting the error message in between
        // does not emit this signal.
        QCOMPARE(state.size(), 2);
        QCOMPARE(vm.errorMessage(), u"Microphone unavailable"_s); // the error stays while idle
    }
};

QTEST_GUILESS_MAIN(TestHomeViewModel)
#include "tst_homeviewmodel.moc"
