// Pastes into a real window on a private X server, with the real clipboard and XTest.
#include "Core/ConfigStore.h"
#include "Desktop/InputWriter.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/ClipboardX11.h"
#include "Platform/Clock.h"
#include "Platform/KeyInjectorX11.h"

#include "Core/TextRules.h"

#include "ClipboardPeer.h"
#include "FakeSettingsSuite.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {
// Reads the clipboard as another client sees it. Our own process may be the owner, so the event loop has to keep
// running while xclip waits for the answer.
std::optional<QByteArray> clipboardAs(const QString &type)
{
    QProcess xclip;
    QSignalSpy finished(&xclip, &QProcess::finished);
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, type});
    if (!finished.wait(10000) || xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}
}

class TestInputWriterX11 : public QObject
{
    Q_OBJECT

    Display *display = nullptr;
    SystemClock clock;
    FakeSettingsSuite suite;
    std::unique_ptr<ConfigStore> config;
    std::unique_ptr<ClipboardX11> clipboard;
    std::unique_ptr<KeyInjectorX11> keys;
    std::unique_ptr<AccessibilityPermissionProbeX11> trust;
    std::unique_ptr<InputWriter> writer;
    std::unique_ptr<TestTargetWindow> target;

    WriteResult write(const QString &text, bool enter = false)
    {
        auto task = enter ? writer->writeThenEnter(text) : writer->write(text);
        return QCoro::waitFor(task);
    }

private Q_SLOTS:
    void initTestCase()
    {
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        config = std::make_unique<ConfigStore>(&suite);
        clipboard = std::make_unique<ClipboardX11>();
        keys = std::make_unique<KeyInjectorX11>();
        trust = std::make_unique<AccessibilityPermissionProbeX11>();
        QVERIFY(keys->available());
        QVERIFY(trust->isTrusted());
        // The keyboard watch ignores these evdev codes while the app types: left Ctrl, V and Return on a US layout.
        QCOMPARE(keys->pasteChordKeys(), (QSet<int>{29, 47}));
        QCOMPARE(keys->returnKeys(), QSet<int>{28});
        writer = std::make_unique<InputWriter>(clipboard.get(), keys.get(), trust.get(), config.get(), &clock);
    }

    void init()
    {
        config->setCopyToClipboard(false);
        target = std::make_unique<TestTargetWindow>();
    }

    void cleanup()
    {
        // Let a pending restore finish before the next case takes its snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        target.reset();
    }

    void cleanupTestCase()
    {
        writer.reset();
        if (display)
            XCloseDisplay(display);
    }

    void pasteArrivesAndEveryClipboardFormatComesBack()
    {
        QVERIFY(target->start({u"--own-clipboard"_s}));
        QCOMPARE(clipboardAs(u"text/html"_s), std::optional("<b>before</b>"_ba));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);

        const QString text = u"Grüße, 世界 👨‍👩‍👧\nsecond line\ttab"_s;
        const WriteResult result = write(text);
        QVERIFY(result.success);
        QCOMPARE(result.charsWritten, characterCount(text));
        QVERIFY2(target->waitForText(text), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));

        QCOMPARE(clipboardAs(u"text/plain"_s), std::optional("before"_ba));
        QCOMPARE(clipboardAs(u"text/html"_s), std::optional("<b>before</b>"_ba));
        QCOMPARE(clipboardAs(u"application/x-zantoc-test"_s), std::optional(QByteArray("\x01\x02zantoc", 8)));
    }

    void returnFollowsThePaste()
    {
        QVERIFY(target->start());
        QVERIFY(write(u"send me"_s, true).success);
        QVERIFY2(target->waitForText(u"send me\n"_s), qPrintable(target->text()));
    }

    void heldModifierDelaysThePasteInsteadOfCorruptingIt()
    {
        QVERIFY(target->start());
        const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XSync(display, False);
        QTimer::singleShot(200, this, [&] {
            XTestFakeKeyEvent(display, alt, False, CurrentTime);
            XSync(display, False);
        });
        QVERIFY(write(u"after alt"_s).success);
        QVERIFY2(target->waitForText(u"after alt"_s), qPrintable(target->text()));
    }

    void emptyClipboardIsGivenUpAfterThePaste()
    {
        QVERIFY(target->start());
        clipboard->restore(nullptr);
        QCOMPARE(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), Window(None));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"only this"_s).success);
        QVERIFY(target->waitForText(u"only this"_s));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), Window(None));

        // Another client takes the clipboard while this process has seen no event for a while: the next paste
        // must still own the clipboard (X ignores an ownership change stamped earlier than the last one).
        TestTargetWindow second;
        QVERIFY(second.start({u"--own-clipboard"_s, u"--line-edit"_s}));
        QVERIFY(write(u"fresh"_s).success);
        QVERIFY2(second.waitForText(u"fresh"_s), qPrintable(second.text()));
    }

    void targetThatNeverFetchesStillGetsItsClipboardBack()
    {
        QVERIFY(target->start({u"--no-field"_s, u"--own-clipboard"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"lost"_s).success);
        QVERIFY(restored.wait(5000));
        QCOMPARE(clipboardAs(u"text/html"_s), std::optional("<b>before</b>"_ba));
    }

    void clipboardManagerDoesNotStartTheRestore_data()
    {
        QTest::addColumn<int>("pasteDelayMs");
        QTest::newRow("60 ms") << 60;
        QTest::newRow("150 ms") << 150;
    }
    void clipboardManagerDoesNotStartTheRestore()
    {
        QFETCH(int, pasteDelayMs);
        ClipboardPeer manager;
        QVERIFY(manager.startWatcher());
        QVERIFY(target->start(
            {u"--line-edit"_s, u"--own-clipboard"_s, u"--paste-delay="_s + QString::number(pasteDelayMs)}));
        QVERIFY(manager.waitForRead("before"));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);

        QVERIFY(write(u"dictated"_s).success);
        // The manager reads the new clipboard at once; the target, later, still gets the dictated text
        QVERIFY(manager.waitForRead("dictated"));
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"text/html"_s), std::optional("<b>before</b>"_ba));
    }

    void ownerThatNeverAnswersAFormat()
    {
        ClipboardPeer owner;
        QVERIFY(
            owner.startOwner({{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}}, {"image/png", "text/rtf"}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(write(u"dictated"_s).success);
        // Two unanswered formats and two unanswered meta targets used to cost 5 s each
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), std::optional("before"_ba));
        QCOMPARE(clipboardAs(u"text/html"_s), std::optional("<i>before</i>"_ba));
        const QList<QByteArray> targets = clipboardAs(u"TARGETS"_s).value_or(QByteArray()).split('\n');
        QCOMPARE(targets.count("TARGETS"), 1);
        QCOMPARE(targets.count("TIMESTAMP"), 1);
        QVERIFY(!targets.contains("image/png"));
    }

    void imageAndFileListComeBackWithEveryType()
    {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        for (int i = 0; i < 5000; ++i)
            png.append(char(i * 7));
        const QList<QPair<QByteArray, QByteArray>> formats{
            {"image/png", png},
            {"image/bmp", QByteArray("BM\0\0fake", 8)},
            {"text/uri-list", "file:///home/user/a.txt\r\nfile:///home/user/b%20c.txt\r\n"},
            {"x-special/gnome-copied-files", "copy\nfile:///home/user/a.txt\nfile:///home/user/b%20c.txt"},
            {"UTF8_STRING", "/home/user/a.txt\n/home/user/b c.txt"},
        };
        ClipboardPeer owner;
        QVERIFY(owner.startOwner(formats));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        for (const auto &[type, data] : formats)
            QCOMPARE(clipboardAs(QString::fromLatin1(type)), std::optional(data));
        const QList<QByteArray> targets = clipboardAs(u"TARGETS"_s).value_or(QByteArray()).split('\n');
        for (const auto &[type, data] : formats)
            QCOMPARE(targets.count(type), 1);
    }

    void copySettingLeavesTheTextOnTheClipboard()
    {
        config->setCopyToClipboard(true);
        QVERIFY(target->start({u"--own-clipboard"_s}));
        QVERIFY(write(u"keep me"_s).success);
        QVERIFY(target->waitForText(u"keep me"_s));
        QTest::qWait(0);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), std::optional("keep me"_ba));
    }
};

int main(int argc, char **argv)
{
    if (ClipboardPeer::requested(argc, argv))
        return ClipboardPeer::run(argc, argv);
    // The target window joins the accessibility bus through the session bus.
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            QApplication app(argc, argv);
            TestInputWriterX11 test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_inputwriterx11.moc"
