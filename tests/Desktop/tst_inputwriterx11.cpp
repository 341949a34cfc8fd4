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
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtEndian>
#include <QTest>
#include <QTimer>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {
// Reads the clipboard as another client sees it; "<no answer>" when it gets none. Our own process may be the owner,
// so the event loop has to keep running while xclip waits for the answer.
QByteArray clipboardAs(const QString &type)
{
    QProcess xclip;
    QSignalSpy finished(&xclip, &QProcess::finished);
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, type});
    if (!finished.wait(10000) || xclip.exitCode() != 0)
        return "<no answer>";
    return xclip.readAllStandardOutput();
}

// The formats another client is offered, without the ones that describe the clipboard rather than hold it.
QSet<QByteArray> offeredFormats()
{
    const QList<QByteArray> lines = clipboardAs(u"TARGETS"_s).split('\n');
    QSet<QByteArray> formats(lines.cbegin(), lines.cend());
    for (const char *meta : {"", "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"})
        formats.remove(meta);
    return formats;
}

// A picture that does not compress: a PNG of about 4 bytes a pixel.
QByteArray noisePng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(width);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// What xclip prints for 32-bit INTEGER units: one number a line.
QByteArray asXclipIntegers(QByteArray bytes)
{
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    QByteArray lines;
    for (qsizetype i = 0; i < bytes.size(); i += 4)
        lines += QByteArray::number(qFromLittleEndian<quint32>(bytes.constData() + i)) + '\n';
    return lines;
}

using Formats = QList<QPair<QByteArray, QByteArray>>;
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
        QCOMPARE(clipboardAs(u"text/html"_s), "<b>before</b>"_ba);
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);

        const QString text = u"Grüße, 世界 👨‍👩‍👧\nsecond line\ttab"_s;
        const WriteResult result = write(text);
        QVERIFY(result.success);
        QCOMPARE(result.charsWritten, characterCount(text));
        QVERIFY2(target->waitForText(text), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));

        QCOMPARE(clipboardAs(u"text/plain"_s), "before"_ba);
        QCOMPARE(clipboardAs(u"text/html"_s), "<b>before</b>"_ba);
        QCOMPARE(clipboardAs(u"application/x-zantoc-test"_s), QByteArray("\x01\x02zantoc", 8));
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
        clipboard->restore({});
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
        QCOMPARE(clipboardAs(u"text/html"_s), "<b>before</b>"_ba);
    }

    void clipboardManagerDoesNotStartTheRestore_data()
    {
        QTest::addColumn<int>("pasteDelayMs");
        QTest::addColumn<bool>("takesOver"); // the manager owns the clipboard with what it read, as CopyQ does
        QTest::newRow("60 ms") << 60 << false;
        QTest::newRow("150 ms") << 150 << false;
        QTest::newRow("manager taking the clipboard over") << 60 << true;
    }
    void clipboardManagerDoesNotStartTheRestore()
    {
        QFETCH(int, pasteDelayMs);
        QFETCH(bool, takesOver);
        ClipboardPeer manager;
        QVERIFY(manager.startWatcher(takesOver));
        QVERIFY(target->start(
            {u"--line-edit"_s, u"--own-clipboard"_s, u"--paste-delay="_s + QString::number(pasteDelayMs)}));
        QVERIFY(manager.waitForRead("before"));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);

        QVERIFY(write(u"dictated"_s).success);
        // The manager reads the new clipboard at once; the target, later, still gets the dictated text
        QVERIFY(manager.waitForRead("dictated"));
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "before"_ba);
        if (!takesOver)
            QCOMPARE(clipboardAs(u"text/html"_s), "<b>before</b>"_ba);
    }

    void ownerThatNeverAnswersAFormat()
    {
        ClipboardPeer owner;
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}},
                                 {.silent = {"image/png", "text/rtf"}}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(write(u"dictated"_s).success);
        // Two unanswered formats and two unanswered meta targets used to cost 5 s each; now the read ends with its
        // time limit.
        QVERIFY2(elapsed.elapsed() < ClipboardX11::kReadLimitMs + 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "before"_ba);
        QCOMPARE(clipboardAs(u"text/html"_s), "<i>before</i>"_ba);
        const QList<QByteArray> targets = clipboardAs(u"TARGETS"_s).split('\n');
        QCOMPARE(targets.count("TARGETS"), 1);
        QCOMPARE(targets.count("TIMESTAMP"), 1);
        QVERIFY(!targets.contains("image/png"));
    }

    void imageAndFileListComeBackWithEveryType()
    {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        for (int i = 0; i < 5000; ++i)
            png.append(char(i * 7));
        const Formats formats{
            {"image/png", png},
            {"text/uri-list", "file:///home/user/a.txt\r\nfile:///home/user/b%20c.txt\r\n"},
            {"x-special/gnome-copied-files", "copy\nfile:///home/user/a.txt\nfile:///home/user/b%20c.txt"},
            {"UTF8_STRING", "/home/user/a.txt\n/home/user/b c.txt"},
        };
        ClipboardPeer owner;
        // The BMP is another conversion of the same picture: not copied.
        QVERIFY(owner.startOwner(formats + Formats{{"image/bmp", QByteArray("BM\0\0fake", 8)}}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        for (const auto &[type, data] : formats)
            QCOMPARE(clipboardAs(QString::fromLatin1(type)), data);
        const QList<QByteArray> targets = clipboardAs(u"TARGETS"_s).split('\n');
        for (const auto &[type, data] : formats)
            QCOMPARE(targets.count(type), 1);
        QVERIFY(!targets.contains("image/bmp"));
    }

    void slowOwnerComesBackWhole_data()
    {
        QTest::addColumn<Formats>("formats");
        const QByteArray picture = noisePng(360, 360);
        const QByteArray largePicture = noisePng(1000, 1000);
        QVERIFY(picture.size() > 300'000 && picture.size() < 1024 * 1024);
        QVERIFY(largePicture.size() > 3'000'000);
        QTest::newRow("picture of a few hundred KB") << Formats{{"image/png", picture}};
        QTest::newRow("picture sent in pieces both ways") << Formats{{"image/png", largePicture}};
        QTest::newRow("picture and text") << Formats{{"image/png", picture}, {"UTF8_STRING", "before"}};
    }
    void slowOwnerComesBackWhole()
    {
        QFETCH(Formats, formats);
        ClipboardPeer owner;
        // Answers the list of formats at once and each format 0.8 s after it is asked for, one after the other.
        QVERIFY(owner.startOwner(formats, {.answerDelayMs = 800}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QSet<QByteArray> names;
        for (const auto &[type, data] : formats) {
            names.insert(type);
            QCOMPARE(clipboardAs(QString::fromLatin1(type)), data);
        }
        QCOMPARE(offeredFormats(), names);
    }

    void qtImageOwnerComesBackWhole()
    {
        // Qt encodes the PNG of its 4K picture only when asked, which takes a good part of a second.
        QVERIFY(target->start({u"--line-edit"_s, u"--own-image"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "before"_ba);
        const QImage picture = QImage::fromData(clipboardAs(u"image/png"_s), "PNG");
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32), TestTargetWindow::ownedImage());
    }

    void badOwnerNeitherHangsNorLosesThePaste_data()
    {
        using Fault = ClipboardPeer::Fault;
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("fillers");
        QTest::addColumn<Formats>("afterwards"); // what the clipboard serves after the paste
        const Formats text{{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}};
        const Formats dictated{{"UTF8_STRING", "dictated"}};
        QTest::newRow("list of formats as a string") << text << int(Fault::TargetsAsText) << 0 << dictated;
        QTest::newRow("answers in 32-bit units")
            << text << int(Fault::ThirtyTwoBitUnits) << 0
            << Formats{{"UTF8_STRING", asXclipIntegers("before")}, {"text/html", asXclipIntegers("<i>before</i>")}};
        QTest::newRow("answers in another property") << text << int(Fault::OtherProperty) << 0 << dictated;
        QTest::newRow("owner ends in the middle of a transfer")
            << text + Formats{{"image/png", noisePng(360, 360)}} << int(Fault::DiesInIncr) << 0 << dictated;
        QTest::newRow("thousands of formats, the text listed last")
            << Formats{{"UTF8_STRING", "before"}} << int(Fault::NoFault) << 3000 << Formats{{"UTF8_STRING", "before"}};
        QTest::newRow("zero-byte format")
            << Formats{{"UTF8_STRING", ""}, {"text/html", "<i>x</i>"}} << int(Fault::NoFault) << 0
            << Formats{{"UTF8_STRING", ""}, {"text/html", "<i>x</i>"}};
    }
    void badOwnerNeitherHangsNorLosesThePaste()
    {
        QFETCH(Formats, formats);
        QFETCH(int, fault);
        QFETCH(int, fillers);
        QFETCH(Formats, afterwards);
        ClipboardPeer owner;
        QVERIFY(owner.startOwner(formats, {.fillers = fillers, .fault = ClipboardPeer::Fault(fault)}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(elapsed.elapsed() < ClipboardX11::kReadLimitMs + 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        QSet<QByteArray> names;
        for (const auto &[type, data] : afterwards) {
            names.insert(type);
            QCOMPARE(clipboardAs(QString::fromLatin1(type)), data);
        }
        if (afterwards.constFirst().second != "dictated")
            QCOMPARE(offeredFormats(), names);
    }

    void copyMadeAfterThePasteIsKept()
    {
        ClipboardPeer user;
        QVERIFY(user.startOwner({{"UTF8_STRING", "copied meanwhile"}}, {.onRequest = true}));
        // Nothing takes the paste, so the restore waits its full second.
        QVERIFY(target->start({u"--no-field"_s, u"--own-clipboard"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY(writer->restorePending());
        QVERIFY(user.takeClipboard());
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        QCOMPARE(restored.count(), 0);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "copied meanwhile"_ba);
    }

    void clipboardManagerKeepsWhatTheAppServedAtItsEnd()
    {
        ClipboardPeer keeper;
        QVERIFY(keeper.startKeeper());
        const QByteArray picture = noisePng(360, 360);
        {
            ClipboardX11 leaving;
            leaving.restore(
                {.owned = true,
                 .formats = {{"UTF8_STRING", "UTF8_STRING", 8, "kept"}, {"image/png", "image/png", 8, picture}}});
        }
        QVERIFY(keeper.waitForKept());
        QCOMPARE(keeper.kept(), 2);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "kept"_ba);
        QCOMPARE(clipboardAs(u"image/png"_s), picture);
    }

    void copySettingLeavesTheTextOnTheClipboard()
    {
        config->setCopyToClipboard(true);
        QVERIFY(target->start({u"--own-clipboard"_s}));
        QVERIFY(write(u"keep me"_s).success);
        QVERIFY(target->waitForText(u"keep me"_s));
        QTest::qWait(0);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "keep me"_ba);
    }
};

int main(int argc, char **argv)
{
    if (ClipboardPeer::requested(argc, argv))
        return ClipboardPeer::run(argc, argv);
    // The target window joins the accessibility bus through the session bus.
    return runOnXvfb(argc, argv,
                     [&](TestEnv &) {
                         QApplication app(argc, argv);
                         TestInputWriterX11 test;
                         return QTest::qExec(&test, argc, argv);
                     },
                     {.sessionBus = true});
}

#include "tst_inputwriterx11.moc"
