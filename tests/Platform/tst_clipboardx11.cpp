// The clipboard at the X level on a private X server: the app's owner against a requestor written on plain Xlib, and
// the reader against scripted owners in other processes.
#include "Platform/ClipboardOwnerX11.h"
#include "Platform/ClipboardReaderX11.h"
#include "Platform/ClipboardX11.h"

#include "ClipboardPeer.h"
#include "XvfbTestMain.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include <poll.h>

using namespace Qt::StringLiterals;

namespace {

using Formats = QList<QPair<QByteArray, QByteArray>>;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random{quint32(size)};
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

/** A client asking for the clipboard by the conventions, step by step, so a test can leave a transfer half done. */
class Requestor
{
public:
    Requestor()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        m_property = XInternAtom(m_display, "_TEST_TRANSFER", False);
        m_incr = XInternAtom(m_display, "INCR", False);
    }
    ~Requestor()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Requestor(const Requestor &) = delete;
    Requestor &operator=(const Requestor &) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }

    /** Asks for target into the same property each time; true when the owner answers in pieces. */
    bool ask(const char *target)
    {
        XConvertSelection(m_display, XInternAtom(m_display, "CLIPBOARD", False), XInternAtom(m_display, target, False),
                          m_property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        if (!waitFor(&event, [](const XEvent &e) { return e.type == SelectionNotify; })
            || event.xselection.property != m_property)
            return false;
        Atom type = None;
        take(true, &type);
        return type == m_incr;
    }

    /** The next piece of a transfer; deleting it asks the owner for the one after. Empty when none came. */
    QByteArray nextPiece(bool deleteIt)
    {
        XEvent event;
        if (!waitFor(&event, [&](const XEvent &e) {
                return e.type == PropertyNotify && e.xproperty.atom == m_property
                    && e.xproperty.state == PropertyNewValue;
            }))
            return {};
        Atom type = None;
        return take(deleteIt, &type);
    }

    /** The time stamp the clipboard's owner took it with; 0 when none came. */
    quint32 timestamp()
    {
        const Atom property = XInternAtom(m_display, "_TEST_TIMESTAMP", False);
        XConvertSelection(m_display, XInternAtom(m_display, "CLIPBOARD", False),
                          XInternAtom(m_display, "TIMESTAMP", False), property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        if (!waitFor(&event, [](const XEvent &e) { return e.type == SelectionNotify; })
            || event.xselection.property != property)
            return 0;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        quint32 time = 0;
        if (XGetWindowProperty(m_display, m_window, property, 0, 1, True, AnyPropertyType, &type, &format, &count,
                               &after, &data)
                == Success
            && data && format == 32 && count == 1)
            time = quint32(*reinterpret_cast<const long *>(data));
        if (data)
            XFree(data);
        return time;
    }

    /** The rest of a transfer in pieces. */
    QByteArray rest()
    {
        QByteArray data;
        for (QByteArray piece = nextPiece(true); !piece.isEmpty(); piece = nextPiece(true))
            data += piece;
        return data;
    }

private:
    QByteArray take(bool deleteIt, Atom *type)
    {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QByteArray bytes;
        if (XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 24, deleteIt, AnyPropertyType, type, &format,
                               &count, &after, &data)
                == Success
            && data && format == 8)
            bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count));
        if (data)
            XFree(data);
        return bytes;
    }

    bool waitFor(XEvent *event, const std::function<bool(const XEvent &)> &wanted)
    {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            while (XPending(m_display)) {
                XNextEvent(m_display, event);
                if (wanted(*event))
                    return true;
            }
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return false;
    }

    Display *m_display;
    Window m_window = None;
    Atom m_property = None;
    Atom m_incr = None;
};

QHash<QByteArray, QByteArray> byTarget(const ClipboardSnapshot &snapshot)
{
    QHash<QByteArray, QByteArray> formats;
    for (const ClipboardFormat &format : snapshot.formats)
        formats.insert(format.target, format.data);
    return formats;
}

// How a read of formats still coming after the wait ends.
enum class RestEnd {
    Comes, // the format comes; meanwhile the app took the clipboard for the paste
    ManagerTakesThePasteOver, // it comes; meanwhile a clipboard manager took the app's pasted text over
    OwnerEnds,
    OtherCopies, // another client takes the clipboard
    Stopped,
};

} // namespace

class TestClipboardX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void abandonedTransferDoesNotSpillIntoTheNext()
    {
        const QByteArray picture = randomBytes(1'000'000);
        ClipboardOwnerX11 owner;
        QVERIFY(owner.own({{"image/png", "image/png", 8, picture}}));
        Requestor requestor;
        QVERIFY(requestor.isOpen());
        // The first transfer stops after one piece, which the requestor never deletes: it has given up.
        QVERIFY(requestor.ask("image/png"));
        QCOMPARE(requestor.nextPiece(false), picture.left(ClipboardOwnerX11::kPieceBytes));
        // Asked again into the same property, the picture comes whole, and nothing of the first transfer with it.
        QVERIFY(requestor.ask("image/png"));
        const QByteArray second = requestor.rest();
        QCOMPARE(second.size(), picture.size());
        QVERIFY(second == picture);
    }

    void ownershipStampedBeforeALaterCopyLeavesIt()
    {
        ClipboardOwnerX11 app;
        QVERIFY(app.own({{"UTF8_STRING", "UTF8_STRING", 8, "dictated"}}));
        const quint32 beforeTheCopy = app.serverTime();
        QVERIFY(beforeTheCopy != 0);
        QTest::qWait(5); // the server's clock counts milliseconds

        // Another client copies after that moment: neither taking the clipboard nor giving it up may undo the copy.
        ClipboardPeer user;
        QVERIFY(user.startOwner({{"UTF8_STRING", "copied"}}));
        QVERIFY(!app.own({{"UTF8_STRING", "UTF8_STRING", 8, "before"}}, beforeTheCopy));
        QVERIFY(!app.release(beforeTheCopy));
        QVERIFY(app.selectionOwner() != app.x().window());
        const ClipboardReaderX11::TextAnswer answer = ClipboardReaderX11::readText(3000);
        QCOMPARE(int(answer.kind), int(ClipboardReaderX11::TextAnswer::Text));
        QCOMPARE(answer.text, u"copied"_s);

        // The app copies for itself after that moment: the same.
        const quint32 beforeTheAppsCopy = app.serverTime();
        QTest::qWait(5);
        QVERIFY(app.own({{"UTF8_STRING", "UTF8_STRING", 8, "copied in the app"}}));
        QVERIFY(!app.own({{"UTF8_STRING", "UTF8_STRING", 8, "before"}}, beforeTheAppsCopy));
        QVERIFY(!app.release(beforeTheAppsCopy));
        QCOMPARE(app.selectionOwner(), app.x().window());
        QCOMPARE(app.content().constFirst().data, "copied in the app"_ba);
    }

    void byteCapDropsTheFormatThatPassesIt_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<int>("fault");
        QTest::addColumn<qint64>("byteCap");
        QTest::addColumn<int>("speakingMs"); // how long the copy runs in the background before it is taken
        QTest::addColumn<QByteArrayList>("kept");
        const Formats text{{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}};
        const QByteArrayList textKept{"UTF8_STRING", "text/html"};
        QTest::newRow("picture in one piece")
            << text + Formats{{"image/png", randomBytes(600'000)}} << int(ClipboardPeer::Fault::NoFault)
            << qint64(512 * 1024) << 0 << textKept;
        QTest::newRow("picture in pieces") << text + Formats{{"image/png", randomBytes(3'000'000)}}
                                           << int(ClipboardPeer::Fault::NoFault) << qint64(2 << 20) << 0 << textKept;
        QTest::newRow("pieces without end, in the background")
            << Formats{{"UTF8_STRING", "before"}, {"image/png", randomBytes(256 * 1024)}}
            << int(ClipboardPeer::Fault::EndlessIncr) << qint64(8 << 20) << 1500 << QByteArrayList{"UTF8_STRING"};
        QTest::newRow("what fits stays") << text + Formats{{"image/png", randomBytes(600'000)}}
                                         << int(ClipboardPeer::Fault::NoFault) << qint64(1 << 20) << 0
                                         << QByteArrayList{"UTF8_STRING", "text/html", "image/png"};
    }
    void byteCapDropsTheFormatThatPassesIt()
    {
        QFETCH(Formats, formats);
        QFETCH(int, fault);
        QFETCH(qint64, byteCap);
        QFETCH(int, speakingMs);
        QFETCH(QByteArrayList, kept);
        ClipboardPeer owner;
        QVERIFY(owner.startOwner(formats, {.fault = ClipboardPeer::Fault(fault)}));
        ClipboardReaderX11 reader({.silentMs = 300, .byteCap = byteCap});
        QTest::qWait(speakingMs);
        const ClipboardReaderX11::Result result = reader.take(QDeadlineTimer(ClipboardX11::kReadLimitMs));
        QVERIFY(!result.ownerChanged);
        QVERIFY(result.snapshot.owned);
        const QHash<QByteArray, QByteArray> read = byTarget(result.snapshot);
        QCOMPARE(QSet<QByteArray>(read.keyBegin(), read.keyEnd()), QSet<QByteArray>(kept.cbegin(), kept.cend()));
        for (const auto &[target, data] : formats) {
            if (read.contains(target))
                QVERIFY(read.value(target) == data);
        }
    }

    void ownersTextInAnyForm_data()
    {
        using Answer = ClipboardReaderX11::TextAnswer;
        QTest::addColumn<Formats>("formats"); // empty: nobody owns the clipboard
        QTest::addColumn<QByteArrayList>("silent"); // listed, never answered
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const QString text = u"Grüße, 世界"_s;
        const QByteArray utf8 = text.toUtf8();
        QTest::newRow("UTF8_STRING") << Formats{{"UTF8_STRING", utf8}, {"text/html", "<b>x</b>"}} << QByteArrayList{}
                                     << 0 << int(Answer::Text) << text;
        QTest::newRow("text/plain;charset=utf-8 only")
            << Formats{{"text/plain;charset=utf-8", utf8}} << QByteArrayList{} << 0 << int(Answer::Text) << text;
        QTest::newRow("STRING only, in Latin-1")
            << Formats{{"STRING", u"Grüße"_s.toLatin1()}} << QByteArrayList{} << 0 << int(Answer::Text) << u"Grüße"_s;
        QTest::newRow("answered after 600 ms")
            << Formats{{"UTF8_STRING", utf8}} << QByteArrayList{} << 600 << int(Answer::Text) << text;
        QTest::newRow("a picture, no text")
            << Formats{{"image/png", randomBytes(4000)}} << QByteArrayList{} << 0 << int(Answer::NoText) << QString();
        QTest::newRow("text that is not valid UTF-8")
            << Formats{{"UTF8_STRING", "\xff\xfe"}} << QByteArrayList{} << 0 << int(Answer::NoText) << QString();
        QTest::newRow("text never answered") << Formats{{"text/html", "<b>x</b>"}} << QByteArrayList{"UTF8_STRING"} << 0
                                             << int(Answer::NoAnswer) << QString();
        QTest::newRow("nobody owns the clipboard")
            << Formats{} << QByteArrayList{} << 0 << int(Answer::NoOwner) << QString();
    }
    void ownersTextInAnyForm()
    {
        QFETCH(Formats, formats);
        QFETCH(QByteArrayList, silent);
        QFETCH(int, answerDelayMs);
        QFETCH(int, kind);
        QFETCH(QString, text);
        ClipboardPeer owner;
        if (formats.isEmpty()) {
            ClipboardOwnerX11 app;
            QVERIFY(app.own({{"UTF8_STRING", "UTF8_STRING", 8, "x"}}));
            QVERIFY(app.release());
        } else {
            QVERIFY(owner.startOwner(formats, {.silent = silent, .answerDelayMs = answerDelayMs}));
        }
        const ClipboardReaderX11::TextAnswer answer = ClipboardReaderX11::readText(1000);
        QCOMPARE(int(answer.kind), kind);
        QCOMPARE(answer.text, text);
        QVERIFY(!answer.ownerChanged);
    }

    void pictureConversionsBesidePngAreSkipped_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<QByteArrayList>("kept");
        const QByteArray png("\x89PNG\r\n\x1a\nnot much", 16);
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
        // A Qt or GTK owner with more image plugins encodes each of these on request, one after the other.
        QTest::newRow("registered raster types beside png")
            << Formats{{"UTF8_STRING", "before"}, {"image/png", png},        {"image/webp", "RIFFwebp"},
                       {"image/avif", "avif"},     {"image/jxl", "jxl"},     {"image/heif", "heif"},
                       {"image/tiff", "II*tiff"},  {"image/jp2", "jp2"}}
            << QByteArrayList{"UTF8_STRING", "image/png"};
        QTest::newRow("vector, gif and owners' own types beside png")
            << Formats{{"image/png", png},
                       {"image/svg+xml", svg},
                       {"image/gif", QByteArray("GIF89a\x01\0\x01\0", 10)},
                       {"image/x-xcf", "gimp xcf"},
                       {"image/vnd.adobe.photoshop", "8BPS"},
                       {"image/openraster", "ora"},
                       {"application/x-vendor-drawing", "drawing"}}
            << QByteArrayList{"image/png",  "image/svg+xml",   "image/gif", "image/x-xcf", "image/vnd.adobe.photoshop",
                              "image/openraster", "application/x-vendor-drawing"};
        // Qt names the types its image writers make after the writers' formats; GTK and the MIME registry file
        // some of them under x-, vnd. and other names.
        QTest::newRow("image writers' own, x-, vnd. and other names beside png")
            << Formats{{"UTF8_STRING", "before"},
                       {"image/png", png},
                       {"image/icns", "icns"},
                       {"image/tif", "II*tif"},
                       {"image/wbmp", "wbmp"},
                       {"image/tga", "tga"},
                       {"image/x-icns", "icns"},
                       {"image/x-tga", "tga"},
                       {"image/vnd.wap.wbmp", "wbmp"},
                       {"application/ico", "ico"},
                       {"text/ico", "ico"},
                       {"image/x-MS-bmp", "BM"}}
            << QByteArrayList{"UTF8_STRING", "image/png"};
        // A Qt program holding a picture names each of its image writers' types "image/<format>", KDE's plugins
        // included; what the program offered itself stays.
        QTest::newRow("KDE's image writers beside a Qt program's picture")
            << Formats{{"image/gif", QByteArray("GIF89a\x01\0\x01\0", 10)},
                       {"application/x-qt-image", png},
                       {"image/svg+xml", svg},
                       {"image/png", png},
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
                       {"image/sgi", "sgi"}}
            << QByteArrayList{"image/gif", "image/svg+xml", "image/png"};
        QTest::newRow("without png, an icns is the picture")
            << Formats{{"UTF8_STRING", "before"}, {"image/x-icns", "icns"}}
            << QByteArrayList{"UTF8_STRING", "image/x-icns"};
        QTest::newRow("without png, a webp is the picture")
            << Formats{{"UTF8_STRING", "before"}, {"image/webp", "RIFFwebp"}}
            << QByteArrayList{"UTF8_STRING", "image/webp"};
    }
    void pictureConversionsBesidePngAreSkipped()
    {
        QFETCH(Formats, formats);
        QFETCH(QByteArrayList, kept);
        ClipboardPeer owner;
        QVERIFY(owner.startOwner(formats));
        ClipboardReaderX11 reader({});
        const ClipboardReaderX11::Result result = reader.take(QDeadlineTimer(ClipboardX11::kReadLimitMs));
        QVERIFY(!result.ownerChanged);
        const QHash<QByteArray, QByteArray> read = byTarget(result.snapshot);
        QCOMPARE(QSet<QByteArray>(read.keyBegin(), read.keyEnd()), QSet<QByteArray>(kept.cbegin(), kept.cend()));
        for (const auto &[target, data] : formats) {
            if (read.contains(target))
                QCOMPARE(read.value(target), data);
        }
    }

    void takeoverWhileTheAppChecksItsTextIsAskedOfTheNewOwner_data()
    {
        QTest::addColumn<QByteArray>("served"); // by the client that takes the clipboard over
        QTest::addColumn<int>("held");
        QTest::newRow("a clipboard manager's copy of the text") << "dictated"_ba << int(TextOnClipboard::Held);
        QTest::newRow("the user's copy") << "copied"_ba << int(TextOnClipboard::Replaced);
    }
    void takeoverWhileTheAppChecksItsTextIsAskedOfTheNewOwner()
    {
        QFETCH(QByteArray, served);
        QFETCH(int, held);
        ClipboardPeer other;
        QVERIFY(other.startOwner({{"UTF8_STRING", served}}, {.onRequest = true}));
        ClipboardX11 clipboard;
        QVERIFY(clipboard.setText(u"dictated"_s));
        // The other client takes the clipboard after the server named the app its owner, and the app has seen its
        // ownership end before it looks at what it serves.
        bool tookOver = false;
        clipboard.setOwnerCheckHook([&](ClipboardX11::OwnerCheck step, ClipboardOwnerX11 &app) {
            if (step != ClipboardX11::OwnerCheck::AppNamed || tookOver)
                return;
            tookOver = other.takeClipboard()
                && QTest::qWaitFor([&] { return app.content().isEmpty(); }, ClipboardPeer::kWaitMs);
        });
        QCoro::Task<TextOnClipboard> checking = clipboard.holdsText(u"dictated"_s);
        QCOMPARE(int(QCoro::waitFor(checking)), held);
        QVERIFY(tookOver);
    }

    void copyWhileSpeakingIsSeenWithoutXFixes()
    {
        // A server without XFixes, which reports a new owner of the clipboard to those who watch it. Without it Xvfb
        // aborts when a client that read a selection leaves (here the reader, once its copy ends): the result is in
        // hand by then, and the peers end with the server.
        XvfbFixture plain;
        QVERIFY(plain.start(u"640x480x24"_s, {u"-extension"_s, u"XFIXES"_s}));
        ClipboardPeer before;
        QVERIFY(before.startOwner({{"UTF8_STRING", "before"}, {"text/html", "<i>before</i>"}}));
        ClipboardPeer user;
        QVERIFY(user.startOwner({{"UTF8_STRING", "copied while speaking"}}, {.onRequest = true}));
        ClipboardReaderX11 reader({.askedWaitMs = ClipboardX11::kAskedWaitMs});
        QTest::qWait(300); // the user speaks
        QVERIFY(user.takeClipboard());
        const ClipboardReaderX11::Result result = reader.take(QDeadlineTimer(ClipboardX11::kReadLimitMs));
        QVERIFY(result.ownerChanged);
    }

    void ownerEndingEndsTheWaitAtThePaste()
    {
        ClipboardPeer owner;
        // Still preparing its text at the paste: the copy begun while the user spoke waits for it.
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}}, {.answerDelayMs = 5000}));
        ClipboardX11 clipboard;
        clipboard.beginSnapshot();
        QTest::qWait(200);
        QTimer::singleShot(300, &owner, [&] { owner.stop(); });
        QElapsedTimer elapsed;
        elapsed.start();
        QCoro::Task<ClipboardSnapshot> reading = clipboard.snapshot();
        const ClipboardSnapshot snapshot = QCoro::waitFor(reading);
        // Its clipboard ended with it; the paste does not wait out its limit for it.
        QVERIFY(!snapshot.owned);
        QVERIFY2(elapsed.elapsed() < ClipboardX11::kReadLimitMs, qPrintable(QString::number(elapsed.elapsed())));
    }

    void clipboardGoneDuringTheReadEndsItQuietly()
    {
        ClipboardPeer owner;
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}}, {.silent = {"text/html"}}));
        ClipboardPeer user;
        QVERIFY(user.startOwner({{"UTF8_STRING", "copied"}}, {.onRequest = true}));
        auto clipboard = std::make_unique<ClipboardX11>();
        clipboard->beginSnapshot();
        QTest::qWait(300); // the user speaks
        QCoro::Task<ClipboardSnapshot> reading = clipboard->snapshot();
        // The app goes away while the read waits for the silent format; then a copy ends the read, which would read
        // the clipboard anew through the app's own connection.
        clipboard.reset();
        QVERIFY(user.takeClipboard());
        const ClipboardSnapshot snapshot = QCoro::waitFor(reading);
        QVERIFY(snapshot.owned);
    }

    void clipboardGoneDuringTheRestoreEndsIt()
    {
        // A clipboard manager took the pasted text over, and answers the restore's question half a second late.
        ClipboardPeer manager;
        QVERIFY(manager.startOwner({{"UTF8_STRING", "dictated"}}, {.answerDelayMs = 500, .onRequest = true}));
        auto clipboard = std::make_unique<ClipboardX11>();
        QVERIFY(clipboard->setText(u"dictated"_s));
        clipboard->pasteStarting();
        QVERIFY(manager.takeClipboard());
        QCoro::Task<bool> restoring = clipboard->restoreAfterPaste(
            u"dictated"_s, {.owned = true, .formats = {{"UTF8_STRING", "UTF8_STRING", 8, "before"}}});
        // The app goes away while the restore waits for the answer. Under the sanitizer a restore that touched it
        // afterwards would end the test here.
        clipboard.reset();
        QVERIFY(!QCoro::waitFor(restoring));
        QVERIFY(manager.waitForRequested("UTF8_STRING"));
        const ClipboardReaderX11::TextAnswer answer = ClipboardReaderX11::readText(3000);
        QCOMPARE(answer.text, u"dictated"_s);
    }

    void restoreWithoutTheServersTimeIsStampedWithTheLastKnown()
    {
        ClipboardOwnerX11 clock; // another connection, to learn the server's time
        ClipboardX11 clipboard;
        QVERIFY(clipboard.setText(u"dictated"_s));
        QTest::qWait(5); // the server's clock counts milliseconds
        const quint32 beforePaste = clock.currentServerTime();
        clipboard.pasteStarting(); // the latest time the clipboard learns
        const quint32 afterPaste = clock.currentServerTime();
        QVERIFY(beforePaste != 0 && afterPaste != 0);

        // Held by another client, the server tells the restore no time; it lets go 1.5 s later.
        Display *holder = XOpenDisplay(nullptr);
        QVERIFY(holder);
        XGrabServer(holder);
        XSync(holder, False);
        std::thread letGo([holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            XUngrabServer(holder);
            XSync(holder, False);
        });
        QCoro::Task<bool> restoring = clipboard.restoreAfterPaste(
            u"dictated"_s, {.owned = true, .formats = {{"UTF8_STRING", "UTF8_STRING", 8, "before"}}});
        const bool restored = QCoro::waitFor(restoring);
        letGo.join();
        XCloseDisplay(holder);
        QVERIFY(restored);

        // Stamped with the time learnt at the paste: a copy made after that moment would have kept the clipboard.
        Requestor requestor;
        QVERIFY(requestor.isOpen());
        const quint32 stamp = requestor.timestamp();
        QVERIFY2(qint32(stamp - beforePaste) >= 0 && qint32(afterPaste - stamp) >= 0,
                 qPrintable(u"%1 not in %2..%3"_s.arg(stamp).arg(beforePaste).arg(afterPaste)));
    }

    void formatStillComingIsReadOnAfterTheWait_data()
    {
        QTest::addColumn<int>("end");
        QTest::newRow("it comes, the app having taken the clipboard") << int(RestEnd::Comes);
        QTest::newRow("it comes, a clipboard manager having taken the paste over")
            << int(RestEnd::ManagerTakesThePasteOver);
        QTest::newRow("its owner ends") << int(RestEnd::OwnerEnds);
        QTest::newRow("another client copies") << int(RestEnd::OtherCopies);
        QTest::newRow("the reader is stopped") << int(RestEnd::Stopped);
    }
    void formatStillComingIsReadOnAfterTheWait()
    {
        QFETCH(int, end);
        const auto how = RestEnd(end);
        const QByteArray picture = randomBytes(3'000'000);
        ClipboardPeer owner;
        // Where the read should end before the picture comes, the picture would come long after.
        const bool comes = how == RestEnd::Comes || how == RestEnd::ManagerTakesThePasteOver;
        const int lateDelayMs = comes ? 2000 : 15000;
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}, {"image/png", picture}},
                                 {.lateTarget = "image/png", .lateDelayMs = lateDelayMs}));
        ClipboardPeer user;
        QVERIFY(user.startOwner({{"UTF8_STRING", "copied"}}, {.onRequest = true}));
        ClipboardPeer manager;
        QVERIFY(manager.startOwner({{"UTF8_STRING", "dictated"}}, {.onRequest = true}));
        ClipboardOwnerX11 app;
        // The app pasted "dictated"; an owner that cannot be asked is no sign of a new copy.
        const auto holdsPaste = [](const ClipboardReaderX11::TextAnswer &answer) {
            return answer.kind == ClipboardReaderX11::TextAnswer::NoOwner
                || answer.kind == ClipboardReaderX11::TextAnswer::NoAnswer || answer.text == u"dictated"_s;
        };
        ClipboardReaderX11 reader(
            {.silentMs = 300, .lateWaitMs = 20000, .appWindow = app.x().window(), .holdsPaste = holdsPaste});
        // The wait ends while the picture is being prepared: what came so far, and the rest read on.
        const ClipboardReaderX11::Result partial = reader.take(QDeadlineTimer(1000));
        QVERIFY(!partial.ownerChanged);
        QVERIFY(partial.stillComing);
        QCOMPARE(byTarget(partial.snapshot), (QHash<QByteArray, QByteArray>{{"UTF8_STRING", "before"}}));

        // The paste takes the clipboard: the app's own doing ends nothing.
        QVERIFY(app.own({{"UTF8_STRING", "UTF8_STRING", 8, "dictated"}}));
        switch (how) {
        case RestEnd::Comes:
            break;
        case RestEnd::ManagerTakesThePasteOver:
            QVERIFY(manager.takeClipboard());
            break;
        case RestEnd::OwnerEnds:
            owner.stop();
            break;
        case RestEnd::OtherCopies:
            QVERIFY(user.takeClipboard());
            break;
        case RestEnd::Stopped:
            reader.stop();
            break;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        const ClipboardReaderX11::Result rest = reader.takeRest();
        switch (how) {
        case RestEnd::Comes:
        case RestEnd::ManagerTakesThePasteOver:
            QVERIFY(!rest.ownerChanged);
            QVERIFY(!rest.stillComing);
            QCOMPARE(byTarget(rest.snapshot).keys().size(), 2);
            QCOMPARE(byTarget(rest.snapshot).value("UTF8_STRING"), "before"_ba);
            QVERIFY(byTarget(rest.snapshot).value("image/png") == picture);
            break;
        case RestEnd::OwnerEnds:
            // What it answered before it went is the copy; the picture it never sent is not.
            QVERIFY(!rest.ownerChanged);
            QCOMPARE(byTarget(rest.snapshot), (QHash<QByteArray, QByteArray>{{"UTF8_STRING", "before"}}));
            break;
        case RestEnd::OtherCopies:
            QVERIFY(rest.ownerChanged);
            QVERIFY(rest.snapshot.formats.isEmpty());
            break;
        case RestEnd::Stopped:
            QVERIFY(!rest.snapshot.owned);
            break;
        }
        // Ended by the change, not by the picture's coming.
        if (!comes)
            QVERIFY2(elapsed.elapsed() < lateDelayMs - 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void clipboardGoneWhileTheRestIsReadEndsItQuietly()
    {
        ClipboardPeer owner;
        QVERIFY(owner.startOwner({{"UTF8_STRING", "before"}, {"image/png", randomBytes(3'000'000)}},
                                 {.lateTarget = "image/png", .lateDelayMs = ClipboardX11::kReadLimitMs + 1000}));
        auto clipboard = std::make_unique<ClipboardX11>();
        clipboard->beginSnapshot();
        QCoro::Task<ClipboardSnapshot> reading = clipboard->snapshot();
        const ClipboardSnapshot snapshot = QCoro::waitFor(reading);
        QVERIFY(snapshot.completing);
        QCOMPARE(byTarget(snapshot), (QHash<QByteArray, QByteArray>{{"UTF8_STRING", "before"}}));
        // The app goes away while the rest is read: the read ends, and its end reaches nothing that is gone.
        clipboard.reset();
        QVERIFY(owner.waitForLateAnswer());
    }

    void serverTimeThatDoesNotComeIsTheLastKnown()
    {
        ClipboardOwnerX11 app;
        QVERIFY(app.own({{"UTF8_STRING", "UTF8_STRING", 8, "dictated"}}));
        const quint32 known = app.serverTime();
        QVERIFY(known != 0);
        // While another client holds the server, the owner's question about the time goes unanswered.
        Display *holder = XOpenDisplay(nullptr);
        QVERIFY(holder);
        XGrabServer(holder);
        XSync(holder, False);
        const quint32 current = app.currentServerTime();
        const quint32 time = app.serverTime();
        XUngrabServer(holder);
        XCloseDisplay(holder);
        QCOMPARE(current, 0u);
        QCOMPARE(time, known);
    }
};

int main(int argc, char **argv)
{
    if (ClipboardPeer::requested(argc, argv))
        return ClipboardPeer::run(argc, argv);
    return runOnXvfb(argc, argv, [&](TestEnv &) {
        QGuiApplication app(argc, argv);
        TestClipboardX11 test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_clipboardx11.moc"
