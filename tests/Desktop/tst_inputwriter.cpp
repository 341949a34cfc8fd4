/*
 * Drives InputWriter through its whole cycle with fakes for clipboard, keys, permission and clock:
 * snapshot the clipboard, put the text on it, send the paste keys, then give the old content back.
 * A test prepares the fakes, starts a write, moves the fake clock by hand and compares the
 * clipboard's log and content, the keys sent and the signals seen. Time passes for the writer just
 * when a test calls advance, so delays are checked to the millisecond. The fakes are rebuilt
 * around every test function and data row, so no clipboard state or pending restore leaks from one
 * into the next.
 */
#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "Desktop/InputWriter.h"

#include "FakeClipboardAccess.h"
#include "FakeClock.h"
#include "FakeKeyInjector.h"
#include "FakePermissionProbes.h"
#include "FakeSettingsSuite.h"
#include "Installed.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestInputWriter : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env; // the writer's log lines go to its folder
    // Raw pointers, owned by the fixture: init() creates the objects and cleanup() deletes them. A
    // test may delete one early if it also sets the pointer to null.
    FakeClock *clock = nullptr;
    FakeClipboardAccess *clipboard = nullptr;
    FakeKeyInjector *keys = nullptr;
    FakeAccessibilityPermissionProbe *trust = nullptr;
    FakeSettingsSuite *suite = nullptr;
    ConfigStore *config = nullptr;
    InputWriter *writer = nullptr;
    // Lives as long as the test object, so it is shared by all tests; those that count posts make
    // their own spy and so start from zero. It is declared before the Installed member that holds
    // its address, so it is constructed first and destroyed last.
    NotificationCenter m_notifications;
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};

    // Three formats, so that comparing the whole map catches a restore that brings back just the
    // text. The image bytes contain NULs, hence the explicit length of 10: without it the array
    // would end at the first NUL, after 8 bytes.
    const QMap<QString, QByteArray> previous{{u"text/plain"_s, "old text"_ba},
                                             {u"text/html"_s, "<b>old</b>"_ba},
                                             {u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)}};

    // For writes that must finish without the clock moving or an event loop running. Tests where
    // the write has to wait call TaskOutcomes::start themselves and look at the outcome later.
    WriteResult run(QCoro::Task<WriteResult> task)
    {
        auto outcome = TaskOutcomes::start(std::move(task));
        // QVERIFY2 leaves its function with a plain return on failure, which does not compile in a
        // function that returns a WriteResult; the lambda gives it a void one. Execution then goes
        // on below, so an unfinished task must yield a default result instead of reading an empty
        // optional.
        [&] { QVERIFY2(outcome->value.has_value(), "write did not finish without waiting"); }();
        return outcome->value.value_or(WriteResult{});
    }

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void init()
    {
        clock = new FakeClock;
        clipboard = new FakeClipboardAccess;
        keys = new FakeKeyInjector;
        trust = new FakeAccessibilityPermissionProbe;
        suite = new FakeSettingsSuite;
        config = new ConfigStore(suite);
        // The baseline is that the old clipboard comes back after a paste. Tests of the other
        // setting switch it on before they write.
        config->setCopyToClipboard(false);
        writer = new InputWriter(clipboard, keys, trust, config, clock);
    }

    void cleanup()
    {
        // The writer goes first because it holds pointers to all the others, and the config before
        // the suite it was built on. Deleting a null writer is harmless, which the test that
        // destroys it early relies on.
        delete writer;
        delete config;
        delete suite;
        delete trust;
        delete keys;
        delete clipboard;
        delete clock;
    }

    // An empty text counts as a success with nothing written, for both entry points. The clipboard
    // is not even snapshotted, and writeThenEnter sends no Return on its own.
    void emptyTextTouchesNothing()
    {
        clipboard->content = previous;
        for (bool enter : {false, true}) {
            const WriteResult result = run(enter ? writer->writeThenEnter(QString()) : writer->write(QString()));
            QVERIFY(result.success);
            QCOMPARE(result.charsWritten, 0);
            QVERIFY(!result.error);
        }
        // Long enough for a delayed Return or restore to show up, had one been scheduled.
        clock->advance(5000);
        QCOMPARE(clipboard->snapshots, 0);
        QVERIFY(clipboard->log.isEmpty());
        QVERIFY(keys->sent.isEmpty());
        QCOMPARE(clipboard->content, previous);
    }

    // charsWritten counts grapheme clusters, what a reader sees as one character, not UTF-16 units
    // or code points.
    void charactersAreUserPerceived_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("ascii") << u"hello"_s << 5;
        QTest::newRow("spaces only") << u"   "_s << 3;
        // Three emoji joined by two zero-width joiners: 8 UTF-16 units, 5 code points, one visible
        // character.
        QTest::newRow("family emoji") << u"👨‍👩‍👧"_s << 1;
        // The first é is two code points, e plus a combining accent, and the last is a single one.
        // With the t that makes 4 code points but 3 characters.
        QTest::newRow("combining accent") << u"e\u0301t\u00e9"_s << 3;
        // The flag is a pair of regional indicators, so 3 code points (5 UTF-16 units) count as 2
        // characters.
        QTest::newRow("flag and letter") << u"🇩🇪x"_s << 2;
        QTest::newRow("two lines") << u"a\nb"_s << 3;
        QTest::newRow("chinese") << u"你好，世界"_s << 5;
    }

    void charactersAreUserPerceived()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        const WriteResult result = run(writer->write(text));
        QVERIFY(result.success);
        QCOMPARE(result.charsWritten, count);
        // The clock has not moved since the write, so the dictated text is still there and no
        // restore has replaced it.
        QCOMPARE(clipboard->content.value(u"text/plain"_s), text.toUtf8());
        QCOMPARE(keys->sent, QStringList{u"paste"_s});
    }

    void previousClipboardReturnsAfterTheTargetFetchedIt()
    {
        clipboard->content = previous;
        QSignalSpy restored(writer, &InputWriter::pasteboardRestored);
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        // Time alone does not start the short grace: half a second after the paste the text is
        // still offered, because no one has read it yet.
        clock->advance(500);
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "dictated"_ba);
        clipboard->fetch();
        // The grace runs from the fetch, not from the paste. One millisecond short of it nothing
        // has come back; the next one brings the restore.
        clock->advance(InputWriter::kFetchGraceMs - 1);
        QCOMPARE(restored.count(), 0);
        clock->advance(1);
        QCOMPARE(restored.count(), 1);
        QCOMPARE(clipboard->content, previous);
        // A second signal here would mean that another timer for the same paste was still running.
        clock->advance(2000);
        QCOMPARE(restored.count(), 1);
    }

    // Without a read there is no grace to wait for, so the cap decides. The write takes no fake
    // time, so the cap can be measured from here: nothing at one millisecond less, the restore
    // exactly on it.
    void restoreIsCappedWhenNobodyFetches()
    {
        clipboard->content = previous;
        QSignalSpy restored(writer, &InputWriter::pasteboardRestored);
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        clock->advance(InputWriter::kRestoreCapMs - 1);
        QCOMPARE(restored.count(), 0);
        clock->advance(1);
        QCOMPARE(restored.count(), 1);
        QCOMPARE(clipboard->content, previous);
    }

    void quittingRestoresFirst()
    {
        clipboard->content = previous;
        QSignalSpy restored(writer, &InputWriter::pasteboardRestored);
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        QVERIFY(writer->restorePending());
        // What QCoreApplication::quit() emits before the event loop ends
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        // The clock has not been advanced, so the restore must have run inside the signal itself.
        // A restore left to a timer would be lost once the event loop ends.
        QVERIFY(!writer->restorePending());
        QCOMPARE(restored.count(), 1);
        QCOMPARE(clipboard->content, previous);
    }

    // With nothing on the clipboard beforehand there is no content to put back. The writer then
    // gives up ownership, logged as "release", instead of staying the owner of an empty clipboard.
    void emptyClipboardIsGivenUpNotOwnedEmpty()
    {
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        QVERIFY(clipboard->owned);
        clipboard->fetch();
        clock->advance(InputWriter::kFetchGraceMs);
        QVERIFY(!clipboard->owned);
        QCOMPARE(clipboard->log, (QStringList{u"set"_s, u"paste"_s, u"release"_s}));
    }

    // With the setting on, the dictated text is meant to stay, so no snapshot is taken and no
    // restore follows even after a fetch. The content is the text alone: the old HTML and image
    // are gone too.
    void copyToClipboardKeepsTheText()
    {
        config->setCopyToClipboard(true);
        clipboard->content = previous;
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        clipboard->fetch();
        clock->advance(5000);
        QCOMPARE(clipboard->snapshots, 0);
        QCOMPARE(clipboard->log, (QStringList{u"set"_s, u"paste"_s}));
        QCOMPARE(clipboard->content, (QMap<QString, QByteArray>{{u"text/plain"_s, "dictated"_ba}}));
    }

    // Without the permission no keys are sent, but the text has already been put on the clipboard.
    // What happens to it depends on whether there is old content to return to and on the copy
    // setting.
    void untrustedWriteFails_data()
    {
        QTest::addColumn<bool>("copyToClipboard");
        QTest::addColumn<bool>("hadContent");
        QTest::addColumn<bool>("textStays");
        QTest::newRow("previous content comes back") << false << true << false;
        QTest::newRow("empty before: text stays") << false << false << true;
        QTest::newRow("copy setting on: text stays") << true << true << true;
    }

    void untrustedWriteFails()
    {
        QFETCH(bool, copyToClipboard);
        QFETCH(bool, hadContent);
        QFETCH(bool, textStays);
        config->setCopyToClipboard(copyToClipboard);
        trust->trusted = false;
        if (hadContent)
            clipboard->content = previous;
        // Spied on through shared(), the instance the writer is expected to post to. The spy is
        // made before the write because the post comes while the write runs.
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);

        const WriteResult result = run(writer->writeThenEnter(u"dictated"_s));
        QVERIFY(!result.success);
        QCOMPARE(result.charsWritten, 0);
        QCOMPARE(result.error, std::optional(u"Accessibility access required"_s));
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().first().toString(), u"navigateToPermissions"_s);
        // Checked before the clock moves: on this failure the old content is back as soon as the
        // write ends, not after the grace or the cap.
        QCOMPARE(clipboard->content.value(u"text/plain"_s), textStays ? "dictated"_ba : "old text"_ba);
        // Gives a delayed Return time to appear; a failed writeThenEnter must not press it in
        // whatever has the focus.
        clock->advance(5000);
        QVERIFY(keys->sent.isEmpty());
    }

    void failedInjectionIsAFailure_data()
    {
        QTest::addColumn<bool>("stillComing"); // the owner is still preparing every format: nothing of it read yet
        QTest::newRow("previous content comes back") << false;
        // As after a paste: the dictated text stays, and the copy's rest is put back when it comes.
        QTest::newRow("copy still coming: the text stays until it comes") << true;
    }
    void failedInjectionIsAFailure()
    {
        QFETCH(bool, stillComing);
        keys->fail = true;
        clipboard->content = previous;
        // Both flags together mean that nothing could be read yet but more will come. unreadable
        // alone stands for an owner that answers nothing, which is handled differently.
        clipboard->unreadable = stillComing;
        clipboard->stillComing = stillComing;
        QSignalSpy posted(NotificationCenter::shared(), &NotificationCenter::posted);
        const WriteResult result = run(writer->writeThenEnter(u"dictated"_s));
        QVERIFY(!result.success);
        QCOMPARE(result.charsWritten, 0);
        QCOMPARE(result.error, std::optional(u"injection refused"_s));
        if (stillComing) {
            // "await rest" takes the place of "restore": the old content is not there to be put
            // back yet, so the dictated text remains for now.
            QCOMPARE(clipboard->log, (QStringList{u"set"_s, u"paste"_s, u"await rest"_s}));
            QCOMPARE(clipboard->content.value(u"text/plain"_s), "dictated"_ba);
        } else {
            QCOMPARE(clipboard->content, previous);
        }
        clock->advance(5000);
        // The fake records the refused paste as well, so one entry means one attempt, with neither
        // a retry nor a Return after it. Unlike a missing permission, a refused injection posts no
        // notification.
        QCOMPARE(keys->sent, QStringList{u"paste"_s});
        QCOMPARE(posted.count(), 0);
    }

    // If the text cannot be placed on the clipboard, pasting would insert the old content into the
    // target. The write therefore ends before any key is sent and leaves the clipboard as it was.
    void clipboardThatCannotBeTakenFailsTheWrite()
    {
        clipboard->content = previous;
        clipboard->refuseTake = true;
        const WriteResult result = run(writer->writeThenEnter(u"dictated"_s));
        QVERIFY(!result.success);
        QCOMPARE(result.charsWritten, 0);
        QCOMPARE(result.error, std::optional(u"The clipboard could not be taken"_s));
        clock->advance(5000);
        QVERIFY(keys->sent.isEmpty());
        QCOMPARE(clipboard->content, previous);
    }

    void secondWriteWaitsForTheFirst()
    {
        clipboard->content = previous;
        // Holds the first write at its snapshot, so the second is started while the first is still
        // under way.
        clipboard->snapshotLater = true;
        QSignalSpy restored(writer, &InputWriter::pasteboardRestored);
        auto first = TaskOutcomes::start(writer->write(u"first"_s));
        auto second = TaskOutcomes::start(writer->write(u"second"_s));
        // Two writes have been started but one snapshot was asked for: the second waits its turn
        // before it touches the clipboard.
        QCOMPARE(clipboard->snapshots, 1);
        // Switched off before the held answer is given, so that the second write's own snapshot is
        // answered at once when its turn comes.
        clipboard->snapshotLater = false;
        clipboard->answerSnapshot();
        QTRY_VERIFY(first->value.has_value());
        QVERIFY(first->value->success);
        // The second goes on only once the first restore has come by itself (here at its cap): until then the
        // clipboard holds the first text, for the first target.
        QVERIFY(!second->value.has_value());
        QCOMPARE(keys->sent, QStringList{u"paste"_s});
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "first"_ba);
        clock->advance(InputWriter::kRestoreCapMs);
        QTRY_VERIFY(second->value.has_value());
        QVERIFY(second->value->success);
        QCOMPARE(keys->sent, (QStringList{u"paste"_s, u"paste"_s}));
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "second"_ba);
        // The user's clipboard came back between the two pastes and comes back after the second, once each.
        QCOMPARE(restored.count(), 1);
        clock->advance(InputWriter::kRestoreCapMs);
        QCOMPARE(restored.count(), 2);
        QCOMPARE(clipboard->content, previous);
        QVERIFY(!writer->restorePending());
        clock->advance(5000);
        QCOMPARE(restored.count(), 2);
    }

    // The paste and the Return are separate injections, and the write reports its result after the
    // first: run() has already returned while the Return is still kReturnDelayMs away.
    void returnFollowsASuccessfulPaste()
    {
        QSignalSpy injecting(writer, &InputWriter::injectingKeys);
        const WriteResult result = run(writer->writeThenEnter(u"send this"_s));
        QVERIFY(result.success);
        QCOMPARE(result.charsWritten, 9);
        clock->advance(InputWriter::kReturnDelayMs - 1);
        QCOMPARE(keys->sent, QStringList{u"paste"_s});
        clock->advance(1);
        QCOMPARE(keys->sent, (QStringList{u"paste"_s, u"return"_s}));
        // Announced once for the paste chord and once for Return, each time with the keys about to
        // be pressed.
        QCOMPARE(injecting.count(), 2);
        QCOMPARE(injecting.at(0).first().value<QSet<int>>(), keys->pasteChordKeys());
        QCOMPARE(injecting.at(1).first().value<QSet<int>>(), keys->returnKeys());
    }

    // A modifier the user still holds would combine with the paste keys, so the writer polls until
    // it is released, but not for ever. One poll interval is the tolerance: released at 120 ms,
    // the paste may come as late as 120 + kModifierPollMs.
    void heldModifierDelaysThePaste_data()
    {
        QTest::addColumn<qint64>("releasedAt");
        QTest::addColumn<qint64>("pastedBy");
        QTest::newRow("released after 120 ms") << qint64(120) << qint64(120 + InputWriter::kModifierPollMs);
        QTest::newRow("never released: bounded wait")
            << qint64(1'000'000) << InputWriter::kModifierWaitMs + InputWriter::kModifierPollMs;
    }

    void heldModifierDelaysThePaste()
    {
        QFETCH(qint64, releasedAt);
        QFETCH(qint64, pastedBy);
        keys->heldModifier = [&] { return clock->monotonicMs() < releasedAt; };
        qint64 pastedAt = -1;
        keys->onPaste = [&] { pastedAt = clock->monotonicMs(); };
        auto outcome = TaskOutcomes::start(writer->write(u"text"_s));
        QVERIFY(!outcome->value.has_value());
        // Stops just short of the release, at 119 ms in the first row; the second row checks at
        // 999 ms, while the bounded wait is still running.
        clock->advance(releasedAt < 1000 ? releasedAt - 1 : 999);
        QCOMPARE(pastedAt, -1);
        // This overshoots on purpose, to 119 + 120 + kModifierPollMs in the first row. The upper
        // limit is therefore proved by the time recorded in onPaste, not by how far the clock was
        // moved.
        clock->advance(pastedBy);
        QVERIFY(outcome->value.has_value());
        QVERIFY(outcome->value->success);
        // The earliest allowed moment is the release or the end of the bounded wait, whichever
        // comes first: 120 ms in the first row, kModifierWaitMs in the second.
        QVERIFY(pastedAt >= std::min<qint64>(releasedAt, InputWriter::kModifierWaitMs));
        QVERIFY(pastedAt <= pastedBy);
    }

    // If the second write took its snapshot while the first text was still on the clipboard,
    // "first" would be saved as the user's content and come back at the end. It waits for the
    // first restore, so its snapshot holds the real content.
    void secondPasteBeforeTheRestoreKeepsTheUsersClipboard()
    {
        clipboard->content = previous;
        QVERIFY(run(writer->write(u"first"_s)).success);
        auto second = TaskOutcomes::start(writer->write(u"second"_s));
        clock->advance(InputWriter::kRestoreCapMs);
        QTRY_VERIFY(second->value.has_value());
        QVERIFY(second->value->success);
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "second"_ba);
        clock->advance(InputWriter::kRestoreCapMs);
        QCOMPARE(clipboard->content, previous);
    }

    // An owner that yields no data is not the same as an empty clipboard. There is nothing to
    // restore, but the clipboard is not released either, so the log ends at "paste" and the
    // dictated text stays available.
    void ownerThatAnswersNothingLeavesThePastedText()
    {
        clipboard->content = previous;
        clipboard->unreadable = true;
        QSignalSpy restored(writer, &InputWriter::pasteboardRestored);
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        QVERIFY(!writer->restorePending());
        clipboard->fetch();
        clock->advance(InputWriter::kRestoreCapMs);
        QCOMPARE(restored.count(), 0);
        QCOMPARE(clipboard->log, (QStringList{u"set"_s, u"paste"_s}));
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "dictated"_ba);
    }

    void ownerStillPreparingEveryFormatGetsTheRestoreAfterThePaste()
    {
        clipboard->content = previous;
        clipboard->unreadable = true;
        clipboard->stillComing = true;
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        // Not taken for an owner that answered nothing: the restore is due after the target's read, as for any copy.
        QVERIFY(writer->restorePending());
        clipboard->fetch();
        clock->advance(InputWriter::kFetchGraceMs);
        QVERIFY(!writer->restorePending());
        // The grace ends the pending state as usual, but the step taken is "await rest", because
        // the formats have not arrived. Until they do, the dictated text stays.
        QCOMPARE(clipboard->log, (QStringList{u"set"_s, u"paste"_s, u"await rest"_s}));
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "dictated"_ba);
    }

    // Before restoring, the writer looks at what the clipboard holds, not just at who owns it. The
    // same text under another owner is still this paste and is replaced; a different text is a
    // newer copy by the user and must survive.
    void restoreOnlyWhileTheClipboardHoldsThePaste_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what another client put on the clipboard; empty: nothing
        QTest::addColumn<bool>("restores");
        QTest::newRow("still the app's") << QString() << true;
        QTest::newRow("a clipboard manager took the text over") << u"dictated"_s << true;
        QTest::newRow("the user copied something else") << u"copied meanwhile"_s << false;
    }
    void restoreOnlyWhileTheClipboardHoldsThePaste()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, restores);
        clipboard->content = previous;
        QSignalSpy restored(writer, &InputWriter::pasteboardRestored);
        QVERIFY(run(writer->write(u"dictated"_s)).success);
        if (!meanwhile.isEmpty())
            clipboard->copyElsewhere(meanwhile);
        clock->advance(InputWriter::kRestoreCapMs);
        // Leaving the user's new copy alone also settles the restore; otherwise the next write
        // would wait for it.
        QVERIFY(!writer->restorePending());
        QCOMPARE(restored.count(), restores ? 1 : 0);
        QCOMPARE(clipboard->content,
                 restores ? previous : (QMap<QString, QByteArray>{{u"text/plain"_s, meanwhile.toUtf8()}}));
    }

    void nextPasteWaitsForTheRestoreCheck()
    {
        clipboard->content = previous;
        // The question whether the clipboard still holds the paste is answered later here, which
        // leaves a gap between the cap and the actual restore.
        clipboard->answerLater = true;
        QVERIFY(run(writer->write(u"first"_s)).success);
        clipboard->copyElsewhere(u"first"_s); // a clipboard manager took the text over
        clock->advance(InputWriter::kRestoreCapMs);
        // The cap has passed, yet the restore stays pending until the check is answered. A write
        // that looked at the time alone would start here and snapshot "first".
        QVERIFY(writer->restorePending());

        auto second = TaskOutcomes::start(writer->write(u"second"_s));
        QCOMPARE(clipboard->snapshots, 1);
        clipboard->answerHoldsPaste();
        QTRY_VERIFY(second->value.has_value());
        // The second snapshot held the user's clipboard, which comes back after the second paste.
        QCOMPARE(clipboard->snapshots, 2);
        clock->advance(InputWriter::kRestoreCapMs);
        QCOMPARE(clipboard->content, previous);
    }

    // A queued write does not hurry the restore of the one before it, as the first target may not
    // have read its text yet. Each row settles that restore in a different way and expects the
    // same order of clipboard steps.
    void nextWriteWaitsUntilTheRestoreSettlesByItself_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("the target read, then the grace") << u"read"_s;
        QTest::newRow("nobody read: the cap") << u"cap"_s;
        QTest::newRow("the app quits: at once") << u"quit"_s;
    }
    void nextWriteWaitsUntilTheRestoreSettlesByItself()
    {
        QFETCH(QString, trigger);
        clipboard->content = previous;
        QVERIFY(run(writer->write(u"first"_s)).success);
        auto second = TaskOutcomes::start(writer->write(u"second"_s));
        // The grace length passes without a read, so it has no effect; it counts only from a
        // fetch.
        clock->advance(InputWriter::kFetchGraceMs);
        QVERIFY(!second->value.has_value());
        QCOMPARE(clipboard->content.value(u"text/plain"_s), "first"_ba);
        if (trigger == u"read") {
            clipboard->fetch();
            clock->advance(InputWriter::kFetchGraceMs - 1);
            QVERIFY(!second->value.has_value());
            clock->advance(1);
        } else if (trigger == u"cap") {
            // kFetchGraceMs has already gone by above, so the remainder brings the total to
            // exactly kRestoreCapMs.
            clock->advance(InputWriter::kRestoreCapMs - InputWriter::kFetchGraceMs);
        } else {
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        }
        QTRY_VERIFY(second->value.has_value());
        QVERIFY(second->value->success);
        // The user's clipboard came back before the second text took its place, and comes back after it.
        QCOMPARE(clipboard->log, (QStringList{u"set"_s, u"paste"_s, u"restore"_s, u"set"_s, u"paste"_s}));
        clock->advance(InputWriter::kRestoreCapMs);
        QCOMPARE(clipboard->content, previous);
    }

    // While the paste is delayed, another client can take the clipboard. Just before the keys the
    // writer checks that the full text is still served, and if not puts it there again, seen as a
    // second "set" in the log.
    void clipboardBeforeThePasteKeys_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what another client holds right before the paste keys
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("inPart"); // it serves the text only in a form that loses part of it
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("afterwards"); // text/plain after the restore; empty: the user's clipboard
        const QStringList takenAgain{u"set"_s, u"set"_s, u"paste"_s, u"restore"_s};
        QTest::newRow("a clipboard manager serves the text")
            << u"dictated"_s << true << false << QStringList{u"set"_s, u"paste"_s, u"restore"_s} << QString();
        QTest::newRow("its owner does not answer: taken again, the snapshot stays")
            << u"dictated"_s << false << false << takenAgain << QString();
        // Different text means a newer copy by the user, so it replaces the earlier snapshot:
        // "copied" comes back afterwards, not the content from before the write. In the other rows
        // the foreign owner holds the dictated text, which must not be saved as the user's.
        QTest::newRow("the user copied: that copy comes back")
            << u"copied"_s << true << false << takenAgain << u"copied"_s;
        QTest::newRow("a clipboard manager serves part of the text: taken again, the snapshot stays")
            << u"dictated"_s << true << true << takenAgain << QString();
    }
    void clipboardBeforeThePasteKeys()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, answers);
        QFETCH(bool, inPart);
        QFETCH(QStringList, log);
        QFETCH(QString, afterwards);
        clipboard->content = previous;
        // Keeps the write waiting for 100 ms after the text was set, which opens the gap in which
        // the other client steps in.
        keys->heldModifier = [&] { return clock->monotonicMs() < 100; };
        auto outcome = TaskOutcomes::start(writer->write(u"dictated"_s));
        QVERIFY(!outcome->value.has_value());
        clipboard->copyElsewhere(meanwhile);
        clipboard->textUnanswered = !answers;
        clipboard->textInPart = inPart;
        // Past the release plus one poll, so the check and the paste have both become due.
        clock->advance(100 + InputWriter::kModifierPollMs);
        QTRY_VERIFY(outcome->value.has_value());
        QVERIFY(outcome->value->success);
        clock->advance(InputWriter::kRestoreCapMs);
        QVERIFY(!writer->restorePending());
        QCOMPARE(clipboard->log, log);
        QCOMPARE(clipboard->content,
                 afterwards.isEmpty() ? previous : (QMap<QString, QByteArray>{{u"text/plain"_s, afterwards.toUtf8()}}));
    }

    void writerGoneDuringTheWriteEndsIt_data()
    {
        QTest::addColumn<bool>("heldModifier"); // the write waits for a held modifier; else for the clipboard's copy
        QTest::newRow("while the clipboard is copied") << false;
        QTest::newRow("while a held modifier delays the paste") << true;
    }
    void writerGoneDuringTheWriteEndsIt()
    {
        QFETCH(bool, heldModifier);
        clipboard->content = previous;
        // Picks where the write is suspended: with this set it waits for the snapshot, otherwise
        // it gets past that and stops at the held modifier.
        clipboard->snapshotLater = !heldModifier;
        if (heldModifier)
            keys->heldModifier = [] { return true; };
        auto outcome = TaskOutcomes::start(writer->write(u"dictated"_s));
        QVERIFY(!outcome->value.has_value());
        // The app goes away while the write waits; then what it waits for comes. Under the sanitizer a write that
        // touched the writer afterwards would end the test here.
        delete writer;
        writer = nullptr;
        // Both possible wake-ups are delivered in either row: the snapshot's answer here, and the
        // modifier wait through the clock below. The fakes outlive the writer, so they can still
        // answer.
        clipboard->answerSnapshot();
        clock->advance(InputWriter::kModifierWaitMs + InputWriter::kModifierPollMs);
        QTRY_VERIFY(outcome->value.has_value());
        // The caller still gets a result, a failure, instead of a task that hangs, and no paste is
        // sent on behalf of a writer that is gone.
        QVERIFY(!outcome->value->success);
        QVERIFY(keys->sent.isEmpty());
    }
};

// Runs under a QCoreApplication, so no display is needed, and the tests that emit aboutToQuit have
// an instance to emit it on.
QTEST_GUILESS_MAIN(TestInputWriter)
#include "tst_inputwriter.moc"
