// Pastes into a real window on a private X server, with the real clipboard and XTest.
#include "Core/ConfigStore.h"
#include "Desktop/InputWriter.h"
#include "Platform/AccessibilityPermissionProbeX11.h"
#include "Platform/ClipboardOwnerX11.h"
#include "Platform/ClipboardX11.h"
#include "Platform/Clock.h"
#include "Platform/KeyInjectorX11.h"

#include "Core/TextRules.h"

#include "ClipboardPeer.h"
#include "FakePermissionProbes.h"
#include "FakeSettingsSuite.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtEndian>
#include <QTest>
#include <QTimer>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// How many of this process's next thread starts fail, as when the system has no thread left to give.
std::atomic_int s_failingThreadStarts = 0;
}

// Every thread of this process starts here, Qt's and the standard library's alike.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *),
                              void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int failing = s_failingThreadStarts.load();
    while (failing > 0) {
        if (s_failingThreadStarts.compare_exchange_weak(failing, failing - 1))
            return EAGAIN;
    }
    return create(thread, attributes, run, argument);
}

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

// The most memory this process has held at once, in KiB; resetPeakMemory() starts the count again.
qint64 peakMemoryKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A process stopped by SIGSTOP: it answers nothing until it goes on, at the latest with this object.
class Frozen
{
public:
    explicit Frozen(qint64 pid)
        : m_pid(pid)
    {
        ::kill(pid_t(pid), SIGSTOP);
    }
    ~Frozen() { ::kill(pid_t(m_pid), SIGCONT); }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;

private:
    qint64 m_pid;
};

// Connections that take every place the X server has for another client, until released.
class FullServer
{
public:
    FullServer()
    {
        while (Display *display = XOpenDisplay(nullptr))
            m_displays.append(display);
    }
    ~FullServer() { release(); }
    FullServer(const FullServer &) = delete;
    FullServer &operator=(const FullServer &) = delete;

    /** Whether the server refused a client (and not the first one). */
    [[nodiscard]] bool full() const { return !m_displays.isEmpty(); }
    void release()
    {
        for (Display *display : std::as_const(m_displays))
            XCloseDisplay(display);
        m_displays.clear();
    }

private:
    QList<Display *> m_displays;
};

// No new file descriptor for this process until released: its limit is set to the descriptors it has open.
class NoFreeDescriptor
{
public:
    NoFreeDescriptor()
    {
        m_held = ::getrlimit(RLIMIT_NOFILE, &m_limit) == 0;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!m_held || lowestFree < 0) {
            m_held = false;
            return;
        }
        ::close(lowestFree);
        rlimit lowered = m_limit;
        lowered.rlim_cur = rlim_t(lowestFree);
        m_held = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptor() { release(); }
    NoFreeDescriptor(const NoFreeDescriptor &) = delete;
    NoFreeDescriptor &operator=(const NoFreeDescriptor &) = delete;

    [[nodiscard]] bool held() const { return m_held; }
    void release()
    {
        if (m_held)
            ::setrlimit(RLIMIT_NOFILE, &m_limit);
        m_held = false;
    }

private:
    rlimit m_limit{};
    bool m_held = false;
};

// Where copying the clipboard fails.
enum class ReadFailure {
    ServerFull, // the reader cannot connect: the X server has no place for another client
    NoEventFd, // the reader gets no descriptor to be woken through
    NoReaderThread, // the reader's thread does not start, at the dictation's start
    NoPasteThread, // the thread that waits for the copy at the paste does not start
};

// What happens to the clipboard while a dictation is pasted.
enum class Meanwhile {
    CopyDuringReadAtPaste, // the user copies while the clipboard is read at the paste
    CopyWhileSpeaking, // the user copies while the clipboard is read during the dictation
    CopyDuringModifierWait, // the user copies while the paste waits for a held modifier
    CopyDuringRestoreCheck, // the user copies while the restore asks a clipboard manager for the pasted text
    CopyThroughTheApp, // the app copies a text of its own (the history's Copy) while the restore waits
};

// What happens while a picture still being prepared at the paste is read on.
enum class WhileComing {
    Nothing,
    UserCopies, // another client takes the clipboard
    AppCopies, // the app copies a text of its own (the history's Copy)
    OwnerEnds, // the picture's owner ends before it answers
    SecondDictation, // another dictation is pasted
    DictationBeforeTheRestore, // another dictation begins as soon as the paste is out, and is pasted
    ManagerTakesOver, // a clipboard manager takes every new clipboard over with its text, the pasted text included
    OwnerEndsBeforeTheRestore, // the picture's owner ends before it answers, and before the restore
    OwnerEndsAfterItsLastAnswer, // the owner answers every form late, and ends once its last answer is out
};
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

    /** A dictation: the copy of the clipboard starts, and the user speaks for a while. */
    void dictate(int speakingMs)
    {
        writer->beginSnapshot();
        QTest::qWait(speakingMs);
    }

    void holdAlt(bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Alt_L), down, CurrentTime);
        XSync(display, False);
    }

    void compareClipboard(const Formats &formats)
    {
        QSet<QByteArray> names;
        for (const auto &[type, data] : formats) {
            names.insert(type);
            QCOMPARE(clipboardAs(QString::fromLatin1(type)), data);
        }
        QCOMPARE(offeredFormats(), names);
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
        dictate(800 * int(formats.size()) + 1500);
        // From the end of the dictation on the owner answers nothing: the paste must not need it any more.
        const Frozen frozen(owner.pid());
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        compareClipboard(formats);
    }

    void qtPictureOwnerComesBackWhole_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("managerReadsFirst"); // a clipboard manager asks for the picture as it is copied
        QTest::addColumn<int>("speakingMs");
        QTest::newRow("4K picture") << u"--own-image"_s << false << 4000;
        QTest::newRow("6000 x 4000 photo, seconds to encode") << u"--own-photo"_s << false << 12000;
        QTest::newRow("owner busy encoding the picture for a clipboard manager") << u"--own-image"_s << true << 7000;
    }
    void qtPictureOwnerComesBackWhole()
    {
        QFETCH(QString, option);
        QFETCH(bool, managerReadsFirst);
        QFETCH(int, speakingMs);
        ClipboardPeer manager;
        if (managerReadsFirst)
            QVERIFY(manager.startAsker("image/png"));
        // Qt encodes the picture's PNG only when asked, on its GUI thread: a few hundred milliseconds to seconds.
        TestTargetWindow owner;
        QVERIFY(owner.start({u"--no-field"_s, option}));
        if (managerReadsFirst)
            QVERIFY(manager.waitForAsked());
        QVERIFY(target->start({u"--line-edit"_s}));
        dictate(speakingMs);
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "before"_ba);
        // Read while the user spoke, or after the paste on a machine too busy for that: the picture comes back.
        QTRY_VERIFY_WITH_TIMEOUT(offeredFormats().contains("image/png"), ClipboardX11::kLateWaitMs + 10000);
        const QImage picture = QImage::fromData(clipboardAs(u"image/png"_s), "PNG");
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 option == u"--own-photo"_s ? TestTargetWindow::ownedPhoto() : TestTargetWindow::ownedImage());
    }

    void picturesComeBackInTheirOwnFormats_data()
    {
        QTest::addColumn<Formats>("kept");
        QTest::addColumn<Formats>("conversions"); // made of the same picture on request: never asked for
        const QByteArray png = noisePng(64, 64);
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
        QTest::newRow("originals beside a toolkit's raster conversions")
            << Formats{{"image/png", png},
                       {"image/svg+xml", svg},
                       {"image/x-inkscape-svg", svg},
                       {"image/gif", QByteArray("GIF89a\x01\0\x01\0", 10)},
                       {"application/x-vendor-drawing", QByteArray("\0\1drawing", 9)}}
            << Formats{{"image/bmp", QByteArray("BM\0\0fake", 8)},
                       {"image/jpeg", QByteArray("\xff\xd8\xff", 3)},
                       {"application/x-qt-image", png}};
        // What a Qt program offers for a picture with the image formats plugins: "image/" and the name of each
        // format its image writers know (and tga with KDE's plugins).
        QTest::newRow("Qt with more image plugins")
            << Formats{{"image/png", png}}
            << Formats{{"application/x-qt-image", png},
                       {"image/bmp", "BM"},
                       {"image/cur", "cur"},
                       {"image/icns", "icns"},
                       {"image/ico", "ico"},
                       {"image/jpeg", "\xff\xd8\xff"},
                       {"image/jpg", "\xff\xd8\xff"},
                       {"image/pbm", "P4"},
                       {"image/pgm", "P5"},
                       {"image/ppm", "P6"},
                       {"image/tif", "II*"},
                       {"image/tiff", "II*"},
                       {"image/wbmp", "wbmp"},
                       {"image/webp", "RIFFwebp"},
                       {"image/xbm", "#define"},
                       {"image/xpm", "/* XPM */"},
                       {"image/tga", "tga"}};
        // KDE's image plugins add their writers' types the same way.
        QTest::newRow("Qt with KDE's image plugins") << Formats{{"image/png", png}}
                                                     << Formats{{"application/x-qt-image", png},
                                                                {"image/bw", "bw"},
                                                                {"image/dds", "DDS "},
                                                                {"image/eps", "%!PS"},
                                                                {"image/exr", "exr"},
                                                                {"image/j2k", "j2k"},
                                                                {"image/jpf", "jpf"},
                                                                {"image/pcx", "pcx"},
                                                                {"image/pic", "pic"},
                                                                {"image/qoi", "qoif"},
                                                                {"image/rgb", "rgb"},
                                                                {"image/rgba", "rgba"},
                                                                {"image/sgi", "sgi"}};
        // The same types under their MIME names.
        QTest::newRow("x- and vnd. names of image writers' types")
            << Formats{{"image/png", png}}
            << Formats{{"image/vnd.microsoft.icon", "ico"},
                       {"image/vnd.wap.wbmp", "wbmp"},
                       {"image/x-icns", "icns"},
                       {"image/x-portable-bitmap", "P4"},
                       {"image/x-portable-graymap", "P5"},
                       {"image/x-portable-pixmap", "P6"},
                       {"image/x-xbitmap", "#define"},
                       {"image/x-xpixmap", "/* XPM */"},
                       {"image/x-tga", "tga"}};
        // What a GTK program offers: every name of each format gdk-pixbuf can save.
        QTest::newRow("GTK's picture writers")
            << Formats{{"image/png", png}}
            << Formats{{"image/bmp", "BM"},
                       {"image/x-bmp", "BM"},
                       {"image/x-MS-bmp", "BM"},
                       {"image/jpeg", "\xff\xd8"},
                       {"image/tiff", "II*"},
                       {"image/x-icon", "ico"},
                       {"image/x-ico", "ico"},
                       {"image/x-win-bitmap", "ico"},
                       {"image/vnd.microsoft.icon", "ico"},
                       {"application/ico", "ico"},
                       {"image/ico", "ico"},
                       {"image/icon", "ico"},
                       {"text/ico", "ico"},
                       {"image/webp", "RIFFwebp"}};
    }
    void picturesComeBackInTheirOwnFormats()
    {
        QFETCH(Formats, kept);
        QFETCH(Formats, conversions);
        ClipboardPeer owner;
        QVERIFY(owner.startOwner(kept + conversions));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        dictate(500);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        compareClipboard(kept);
        // Each one asked for would be one more encoding of the picture while the user speaks.
        QVERIFY(owner.waitForRequested("image/png"));
        for (const auto &[type, data] : conversions)
            QVERIFY2(!owner.requestedTargets().contains(type), type.constData());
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
        // Its clipboard ended with it: the paste leaves the clipboard as empty as it found it.
        QTest::newRow("owner ends in the middle of a transfer")
            << text + Formats{{"image/png", noisePng(360, 360)}} << int(Fault::DiesInIncr) << 0 << Formats{};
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
        if (afterwards.isEmpty()) {
            QCOMPARE(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), Window(None));
            return;
        }
        QSet<QByteArray> names;
        for (const auto &[type, data] : afterwards) {
            names.insert(type);
            QCOMPARE(clipboardAs(QString::fromLatin1(type)), data);
        }
        if (afterwards.constFirst().second != "dictated")
            QCOMPARE(offeredFormats(), names);
    }

    void endlessOwnerEndsWithinTheLimit_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("pieces without end") << int(ClipboardPeer::Fault::EndlessIncr);
        QTest::newRow("each piece written twice") << int(ClipboardPeer::Fault::EndlessIncrTwice);
    }
    void endlessOwnerEndsWithinTheLimit()
    {
        QFETCH(int, fault);
        ClipboardPeer owner;
        // The picture's 256 KiB again and again, for as long as anyone takes them.
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}, {"image/png", QByteArray(256 * 1024, 'p')}},
                                 {.fault = ClipboardPeer::Fault(fault)}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QVERIFY(resetPeakMemory());
        const qint64 memoryBefore = peakMemoryKiB();
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(elapsed.elapsed() < ClipboardX11::kReadLimitMs + 2000, qPrintable(QString::number(elapsed.elapsed())));
        const qint64 grownMiB = (peakMemoryKiB() - memoryBefore) / 1024;
        QVERIFY2(grownMiB < 3 * (ClipboardX11::kByteCap >> 20), qPrintable(QString::number(grownMiB)));
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        compareClipboard({{"UTF8_STRING", "before"}});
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

    void copyMadeMeanwhileIsKept_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::newRow("while the clipboard is read at the paste") << int(Meanwhile::CopyDuringReadAtPaste);
        QTest::newRow("while it is read during the dictation") << int(Meanwhile::CopyWhileSpeaking);
        QTest::newRow("while the paste waits for a held modifier") << int(Meanwhile::CopyDuringModifierWait);
        QTest::newRow("while the restore asks a clipboard manager") << int(Meanwhile::CopyDuringRestoreCheck);
        QTest::newRow("through the app while the restore waits") << int(Meanwhile::CopyThroughTheApp);
    }
    void copyMadeMeanwhileIsKept()
    {
        QFETCH(int, meanwhile);
        const auto when = Meanwhile(meanwhile);
        const QByteArray copied = "copied meanwhile";
        ClipboardPeer before;
        ClipboardPeer user;
        ClipboardPeer manager;
        // Its picture comes in slow pieces (about 1.2 s), so a copy made during the read comes while it is under way.
        const Formats previous{{"UTF8_STRING", "before"}, {"image/png", noisePng(1000, 1000)}};
        QVERIFY(before.startOwner(previous, {.pieceDelayMs = when == Meanwhile::CopyDuringReadAtPaste ? 100 : 0}));
        QVERIFY(user.startOwner({{"UTF8_STRING", copied}}, {.onRequest = true}));
        if (when == Meanwhile::CopyDuringRestoreCheck)
            QVERIFY(manager.startOwner({{"UTF8_STRING", "dictated"}}, {.onRequest = true, .copiesWhenAsked = copied}));
        const bool pasteIsTaken = when != Meanwhile::CopyDuringRestoreCheck && when != Meanwhile::CopyThroughTheApp;
        // Without a field nothing takes the paste, and the restore comes at its limit.
        QVERIFY(target->start({pasteIsTaken ? u"--line-edit"_s : u"--no-field"_s}));

        if (when == Meanwhile::CopyWhileSpeaking) {
            dictate(200);
            QVERIFY(user.takeClipboard());
            QTest::qWait(200);
        }
        if (when == Meanwhile::CopyDuringModifierWait)
            holdAlt(true);
        auto task = writer->write(u"dictated"_s);
        if (when == Meanwhile::CopyDuringReadAtPaste) {
            QTest::qWait(500);
            QVERIFY(user.takeClipboard());
        }
        if (when == Meanwhile::CopyDuringModifierWait) {
            QTest::qWait(300);
            QVERIFY(user.takeClipboard());
            holdAlt(false);
        }
        QVERIFY(QCoro::waitFor(task).success);
        if (pasteIsTaken)
            QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        // A clipboard manager takes the pasted text over; when the restore asks it for the text, the user copies.
        if (when == Meanwhile::CopyDuringRestoreCheck)
            QVERIFY(manager.takeClipboard());
        if (when == Meanwhile::CopyThroughTheApp)
            QVERIFY(clipboard->setText(QString::fromLatin1(copied)));
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), copied);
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

    void slowOwnerComesBackAfterAShortDictation_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::newRow("picture and text") << Formats{{"image/png", noisePng(360, 360)}, {"UTF8_STRING", "before"}};
        QTest::newRow("text in two forms") << Formats{{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}};
    }
    void slowOwnerComesBackAfterAShortDictation()
    {
        QFETCH(Formats, formats);
        ClipboardPeer owner;
        // Answers each format 0.8 s after it is asked for, one after the other: still busy when the user stops.
        QVERIFY(owner.startOwner(formats, {.answerDelayMs = 800}));
        QVERIFY(target->start({u"--line-edit"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        dictate(600);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        compareClipboard(formats);
    }

    void qtPictureStillEncodingAtThePasteComesBack()
    {
        // Qt takes seconds to encode this photo as PNG, and starts when the copy asks at the dictation's start.
        TestTargetWindow owner;
        QVERIFY(owner.start({u"--no-field"_s, u"--own-smaller-photo"_s}));
        QVERIFY(target->start({u"--line-edit"_s}));
        dictate(500);
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(u"dictated"_s).success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QVERIFY(restored.count() == 1 || restored.wait(5000));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "before"_ba);
        // In the paste's wait or after it, however long Qt takes on this machine: the picture comes back.
        QTRY_VERIFY_WITH_TIMEOUT(offeredFormats().contains("image/png"), ClipboardX11::kLateWaitMs + 10000);
        const QImage picture = QImage::fromData(clipboardAs(u"image/png"_s), "PNG");
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 TestTargetWindow::ownedPhoto(TestTargetWindow::kSmallerPhoto));
    }

    void pictureStillComingAtThePasteComesBackWhenItArrives_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::addColumn<Formats>("previous");
        QTest::addColumn<Formats>("inTime"); // what the restore puts back; none: the dictated text stays meanwhile
        // Over a MiB: it comes in pieces and goes back in pieces.
        const QByteArray picture = noisePng(1000, 1000);
        const Formats text{{"UTF8_STRING", "before"}};
        const Formats pictureAndText = text + Formats{{"image/png", picture}};
        QTest::newRow("it comes 8 s after it was asked") << int(WhileComing::Nothing) << pictureAndText << text;
        QTest::newRow("the user copies before it comes") << int(WhileComing::UserCopies) << pictureAndText << text;
        QTest::newRow("the app copies before it comes") << int(WhileComing::AppCopies) << pictureAndText << text;
        QTest::newRow("its owner ends before it answers") << int(WhileComing::OwnerEnds) << pictureAndText << text;
        QTest::newRow("another dictation before it comes")
            << int(WhileComing::SecondDictation) << pictureAndText << text;
        QTest::newRow("another dictation begun before the restore")
            << int(WhileComing::DictationBeforeTheRestore) << pictureAndText << text;
        const Formats html{{"text/html", "<i>before</i>"}};
        QTest::newRow("a clipboard manager takes the pasted text over, picture only")
            << int(WhileComing::ManagerTakesOver) << Formats{{"image/png", picture}} << Formats{};
        QTest::newRow("a clipboard manager takes the pasted text over, picture and html")
            << int(WhileComing::ManagerTakesOver) << html + Formats{{"image/png", picture}} << html;
        QTest::newRow("its owner ends before the restore, nothing read")
            << int(WhileComing::OwnerEndsBeforeTheRestore) << Formats{{"image/png", picture}} << Formats{};
        // Its last answer and its end come together: the picture and the text were answered all the same.
        QTest::newRow("its owner ends right after its last late answer")
            << int(WhileComing::OwnerEndsAfterItsLastAnswer)
            << Formats{{"UTF8_STRING", "before"}, {"image/png", noisePng(360, 360)}} << Formats{};
    }
    void pictureStillComingAtThePasteComesBackWhenItArrives()
    {
        QFETCH(int, meanwhile);
        QFETCH(Formats, previous);
        QFETCH(Formats, inTime);
        const auto when = WhileComing(meanwhile);
        ClipboardPeer owner;
        // Answers the picture 8 s after it is asked for (at the dictation's start), the rest at once; or every form
        // 8 s after it is asked for.
        const bool everyFormLate = when == WhileComing::OwnerEndsAfterItsLastAnswer;
        QVERIFY(owner.startOwner(previous,
                                 {.lateTarget = "image/png",
                                  .lateDelayMs = 8000,
                                  .everyFormLate = everyFormLate,
                                  .endsWhenDone = everyFormLate}));
        ClipboardPeer user;
        QVERIFY(user.startOwner({{"UTF8_STRING", "copied meanwhile"}}, {.onRequest = true}));
        ClipboardPeer manager;
        if (when == WhileComing::ManagerTakesOver)
            QVERIFY(manager.startWatcher(true));
        // Without a field nothing takes the paste, and the restore comes at its limit.
        const bool pasteIsTaken = when != WhileComing::OwnerEndsBeforeTheRestore;
        QVERIFY(target->start({pasteIsTaken ? u"--line-edit"_s : u"--no-field"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QSignalSpy lateEnded(clipboard.get(), &ClipboardX11::lateReadEnded);
        dictate(300);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(write(u"dictated"_s).success);
        if (when == WhileComing::DictationBeforeTheRestore)
            writer->beginSnapshot();
        // The paste does not wait for the picture beyond its usual bound.
        QVERIFY2(elapsed.elapsed() < ClipboardX11::kReadLimitMs + 2000, qPrintable(QString::number(elapsed.elapsed())));
        if (when == WhileComing::OwnerEndsBeforeTheRestore) {
            owner.stop();
            QVERIFY(lateEnded.wait(10000));
        }
        if (pasteIsTaken)
            QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        if (inTime.isEmpty()) {
            // Nothing of the copy was read: the dictated text stays, and nothing counts as restored.
            QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
            QCOMPARE(restored.count(), 0);
            QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "dictated"_ba);
        } else {
            // What came in time is back at once.
            QVERIFY(restored.count() == 1 || restored.wait(5000));
            compareClipboard(inTime);
        }
        QCOMPARE(lateEnded.count(), when == WhileComing::OwnerEndsBeforeTheRestore ? 1 : 0);

        const int lateWaitMs = ClipboardX11::kLateWaitMs + 10000;
        switch (when) {
        case WhileComing::Nothing:
        case WhileComing::ManagerTakesOver:
        case WhileComing::OwnerEndsAfterItsLastAnswer:
            QTRY_VERIFY_WITH_TIMEOUT(offeredFormats().contains("image/png"), lateWaitMs);
            compareClipboard(previous);
            break;
        case WhileComing::UserCopies:
            QVERIFY(user.takeClipboard());
            QVERIFY(owner.waitForLateAnswer(lateWaitMs));
            QVERIFY(lateEnded.count() == 1 || lateEnded.wait(lateWaitMs));
            compareClipboard({{"UTF8_STRING", "copied meanwhile"}});
            break;
        case WhileComing::AppCopies:
            QVERIFY(clipboard->setText(u"copied in the app"_s));
            QVERIFY(lateEnded.wait(lateWaitMs));
            QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "copied in the app"_ba);
            QVERIFY(!offeredFormats().contains("image/png"));
            break;
        case WhileComing::OwnerEnds:
            owner.stop();
            QVERIFY(lateEnded.wait(lateWaitMs));
            compareClipboard({{"UTF8_STRING", "before"}});
            break;
        case WhileComing::OwnerEndsBeforeTheRestore:
            break;
        case WhileComing::SecondDictation:
        case WhileComing::DictationBeforeTheRestore:
            if (when == WhileComing::SecondDictation)
                dictate(300);
            QVERIFY(write(u" again"_s).success);
            QVERIFY2(target->waitForText(u"dictated again"_s), qPrintable(target->text()));
            QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 2, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(offeredFormats().contains("image/png"), lateWaitMs);
            compareClipboard(previous);
            QCOMPARE(lateEnded.count(), 1);
            break;
        }
    }

    void failedCopyLeavesTheDictatedText_data()
    {
        QTest::addColumn<int>("failure");
        QTest::newRow("X server full") << int(ReadFailure::ServerFull);
        QTest::newRow("no eventfd") << int(ReadFailure::NoEventFd);
        QTest::newRow("reader's thread does not start") << int(ReadFailure::NoReaderThread);
        QTest::newRow("paste's thread does not start") << int(ReadFailure::NoPasteThread);
    }
    void failedCopyLeavesTheDictatedText()
    {
        QFETCH(int, failure);
        const auto where = ReadFailure(failure);
        ClipboardPeer owner;
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}}));
        QVERIFY(target->start({u"--line-edit"_s}));
        std::optional<FullServer> server;
        // The accessibility check connects anew each time, and finds no room on a full server either.
        FakeAccessibilityPermissionProbe trusted;
        std::optional<InputWriter> trustingWriter;
        InputWriter *writing = writer.get();
        if (where == ReadFailure::ServerFull) {
            writing = &trustingWriter.emplace(clipboard.get(), keys.get(), &trusted, config.get(), &clock);
            server.emplace();
            QVERIFY(server->full());
        }
        if (where == ReadFailure::NoReaderThread)
            s_failingThreadStarts = 1;
        {
            std::optional<NoFreeDescriptor> descriptors;
            if (where == ReadFailure::NoEventFd) {
                descriptors.emplace();
                QVERIFY(descriptors->held());
            }
            writing->beginSnapshot();
        }
        s_failingThreadStarts = 0;
        QTest::qWait(200); // the user speaks
        if (where == ReadFailure::NoPasteThread) {
            QTest::ignoreMessage(QtCriticalMsg, "QThread::start: Thread creation error (Resource temporarily unavailable)");
            s_failingThreadStarts = 1;
        }
        QCoro::Task<WriteResult> task = writing->write(u"dictated"_s);
        s_failingThreadStarts = 0;
        const WriteResult result = QCoro::waitFor(task);
        if (server)
            server->release();
        QVERIFY(result.success);
        QVERIFY2(target->waitForText(u"dictated"_s), qPrintable(target->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!writing->restorePending(), 5000);
        // Nothing of the user's clipboard could be read: it is not given up, and the dictated text stays.
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), "dictated"_ba);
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

    void twoWritesStartedTogetherPasteBothInOrder_data()
    {
        QTest::addColumn<QStringList>("field");
        QTest::newRow("field reads at once") << QStringList{u"--line-edit"_s};
        QTest::newRow("field reads 150 ms after the keys") << QStringList{u"--line-edit"_s, u"--paste-delay=150"_s};
    }
    void twoWritesStartedTogetherPasteBothInOrder()
    {
        QFETCH(QStringList, field);
        const Formats previous{{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}};
        ClipboardPeer before;
        QVERIFY(before.startOwner(previous));
        QVERIFY(target->start(field));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        auto first = writer->write(u"first"_s);
        auto second = writer->write(u"second"_s);
        QVERIFY(QCoro::waitFor(first).success);
        QVERIFY(QCoro::waitFor(second).success);
        QVERIFY2(target->waitForText(u"firstsecond"_s), qPrintable(target->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        QCOMPARE(restored.count(), 2);
        compareClipboard(previous);
    }

    void clipboardManagerTakingTheTextOverAtTheRestore_data()
    {
        QTest::addColumn<QString>("text"); // the dictated text
        QTest::addColumn<Formats>("served"); // the manager's copy of it
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<bool>("takesOverWhenAsked");
        const QString outsideLatin1 = u"Grüße 世界"_s;
        // When the restore asks it, another of its windows takes the text over (after the restore's time stamp, so
        // the restore's take fails), and only then does it answer.
        QTest::newRow("taking the text over again when asked")
            << u"dictated"_s << Formats{{"UTF8_STRING", "dictated"}} << 0 << true;
        // Busy with the new item (an action it runs on each), it answers the restore's question late.
        QTest::newRow("answering 1.5 s late") << u"dictated"_s << Formats{{"UTF8_STRING", "dictated"}} << 1500 << false;
        // The app served STRING as Latin-1, with '?' for the rest: "Grüße ??" is its text, not a new copy.
        QTest::newRow("holding only STRING of a text outside Latin-1")
            << outsideLatin1 << Formats{{"STRING", outsideLatin1.toLatin1()}} << 0 << false;
    }
    void clipboardManagerTakingTheTextOverAtTheRestore()
    {
        QFETCH(QString, text);
        QFETCH(Formats, served);
        QFETCH(int, answerDelayMs);
        QFETCH(bool, takesOverWhenAsked);
        const Formats previous{{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}};
        ClipboardPeer before;
        ClipboardPeer manager;
        QVERIFY(before.startOwner(previous));
        QVERIFY(manager.startOwner(served, {.answerDelayMs = answerDelayMs,
                                            .onRequest = true,
                                            .copiesWhenAsked = takesOverWhenAsked ? text.toUtf8() : QByteArray()}));
        // Nothing takes the paste, so the restore comes at its limit, after the manager took the text over.
        QVERIFY(target->start({u"--no-field"_s}));
        QSignalSpy restored(writer.get(), &InputWriter::pasteboardRestored);
        QVERIFY(write(text).success);
        QVERIFY(manager.takeClipboard());
        QVERIFY(restored.wait(10000));
        compareClipboard(previous);
    }

    void clipboardManagerHoldingTheTextBeforeThePasteKeys_data()
    {
        using Check = ClipboardX11::OwnerCheck;
        QTest::addColumn<QString>("dictated");
        QTest::addColumn<Formats>("served"); // the manager's copy of the dictated text
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<bool>("frozen"); // answers nothing at all
        // When the manager takes the text over: right before the check before the paste keys, or once the check has
        // found the app the owner and before the app looks at what it serves.
        QTest::addColumn<int>("takeoverAt");
        const QString dictated = u"dictated"_s;
        const QByteArray text = "dictated";
        const int before = int(Check::Starting);
        QTest::newRow("answers at once") << dictated << Formats{{"UTF8_STRING", text}} << 0 << false << before;
        QTest::newRow("answers after 600 ms") << dictated << Formats{{"UTF8_STRING", text}} << 600 << false << before;
        QTest::newRow("serves text/plain;charset=utf-8 only")
            << dictated << Formats{{"text/plain;charset=utf-8", text}} << 0 << false << before;
        QTest::newRow("serves STRING only") << dictated << Formats{{"STRING", text}} << 0 << false << before;
        QTest::newRow("answers nothing") << dictated << Formats{{"UTF8_STRING", text}} << 0 << true << before;
        // It holds the app's text, with '?' for what Latin-1 lacks: the target must still get the whole text.
        const QString outsideLatin1 = u"Grüße 世界"_s;
        QTest::newRow("serves STRING only, of a text outside Latin-1")
            << outsideLatin1 << Formats{{"STRING", outsideLatin1.toLatin1()}} << 0 << false << before;
        QTest::newRow("takes it over between the check's two steps")
            << dictated << Formats{{"UTF8_STRING", text}} << 0 << false << int(Check::AppNamed);
    }
    void clipboardManagerHoldingTheTextBeforeThePasteKeys()
    {
        QFETCH(QString, dictated);
        QFETCH(Formats, served);
        QFETCH(int, answerDelayMs);
        QFETCH(bool, frozen);
        QFETCH(int, takeoverAt);
        const Formats previous{{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}};
        ClipboardPeer before;
        ClipboardPeer manager;
        QVERIFY(before.startOwner(previous));
        QVERIFY(manager.startOwner(served, {.answerDelayMs = answerDelayMs, .onRequest = true}));
        QVERIFY(target->start({u"--line-edit"_s}));
        // The manager takes the dictated text over at that moment of the check, however long the paste took to get
        // there; the app has seen its ownership end before the check goes on.
        bool tookOver = false;
        std::optional<Frozen> stopped;
        const auto noHook = qScopeGuard([&] { clipboard->setOwnerCheckHook({}); });
        clipboard->setOwnerCheckHook([&](ClipboardX11::OwnerCheck step, ClipboardOwnerX11 &app) {
            if (int(step) != takeoverAt || tookOver)
                return;
            tookOver = manager.takeClipboard()
                && QTest::qWaitFor([&] { return app.content().isEmpty(); }, ClipboardPeer::kWaitMs);
            if (frozen)
                stopped.emplace(manager.pid());
        });
        QVERIFY(write(dictated).success);
        QVERIFY(tookOver);
        QVERIFY2(target->waitForText(dictated), qPrintable(target->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!writer->restorePending(), 5000);
        compareClipboard(previous);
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
