#pragma once

#include "Platform/IClipboardAccess.h"

#include <QDeadlineTimer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

/**
 * @brief Copies the CLIPBOARD selection from its owner at the X level and keeps each format's bytes as they came: type,
 * unit size and all. The copy starts with the object and goes on in the background, on a connection and a thread of
 * its own, while the caller does other things (the user speaks); take() ends it and hands it over.
 *
 * The owner first lists its formats (TARGETS). Then every format worth keeping is asked for at once, each into a
 * property of its own: every text form; one raster picture (image/png where offered) and every picture that is not a
 * raster conversion a toolkit makes on request, so vector and original formats stay; file lists; and the rest. The
 * raster conversions are bmp, jpeg, tiff, icons, cursors, pbm/pgm/ppm, xbm/xpm and application/x-qt-image, and beside
 * image/png also every other registered raster type (webp, avif, jxl, heif, ...) and the other types Qt's and GTK's
 * image writers make of one picture under x-, vnd. and other names (icns, tga, wbmp, GTK's ico names), and when the
 * owner is a Qt program holding a picture (it offers application/x-qt-image), every image type named as Qt names its
 * writers' (letters and digits after "image/": dds, exr, qoi, sgi, j2k, ... whatever plugins it has); gif and svg
 * are kept, and so are the other x-, vnd. and programs' own image types. Skipped: targets that describe the selection
 * or ask the owner to act (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INCR, ...) and targets answered with an
 * XID (PIXMAP, WINDOW, ...), which means nothing once the owner is gone. Large data comes in pieces (INCR).
 *
 * Limits:
 * - Until take() ends the copy, every answer counts however late it comes, so an owner that is busy for a while
 *   (encoding a picture for a clipboard manager) is read all the same while the copy runs in the background.
 * - Once take() waits, a request is given up when it has had no answer or piece for silentMs and was asked at least
 *   askedWaitMs ago: take() does not wait for it. A copy begun while the user speaks has a long askedWaitMs, so a
 *   picture the owner is still preparing at the paste is awaited; a copy begun at the paste has none.
 * - At most byteCap bytes in all: a format that would pass it is dropped, the others stay.
 * - With lateWaitMs, take() does not end the copy while a format is still coming from the owner it lists the formats
 *   of: it hands over what came so far (stillComing) and the copy goes on in the background; takeRest() then waits for
 *   the rest, each request given up lateWaitMs after it was asked, and hands over the whole copy.
 * - take()'s deadline is checked between every two events, so an owner that streams without end cannot hold it up.
 *
 * The reader watches the clipboard's owner (XFixes). Until take(), when another client takes the clipboard, the owner
 * takes it again for a new copy, or the owner's window goes, the copy ends and take() reports the owner changed: what
 * was copied is no longer what the clipboard holds. After take(), the clipboard is the paste's, and changing hands is
 * no change as long as it holds the paste: the app's window taking it is none, and another client that takes it is
 * asked for its text and judged by holdsPaste (a clipboard manager that took the pasted text over is none; the user's
 * new copy ends the reading on). The owner's window going after take() ends the reading on with what came in whole:
 * an owner may well end once it has lost the clipboard and sent its last answer. Without XFixes, the owner when take()
 * is called and when the copy ends is compared with the one the copy began with.
 *
 * A copy that cannot be made at all (no connection to the X server, as when it has no room for another client; no
 * wake-up descriptor; no thread) is unreadable: an owner may be there, but nothing of it could be read.
 */
class ClipboardReaderX11
{
public:
    /** What the clipboard's owner answered when asked for its text. */
    struct TextAnswer {
        enum Kind {
            NoOwner, // nobody owns the clipboard
            NoAnswer, // the owner answered nothing in time (or there is no X server)
            NoText, // the owner lists no text form, or refuses every one
            Text, // the owner's text: text holds it
        };
        Kind kind = NoAnswer;
        QString text;
        QByteArray form; // the text form (target) whose answer text holds
        bool ownerChanged = false; // the clipboard changed hands (or its owner took it again) during the read
    };

    struct Limits {
        int silentMs = 300;
        qint64 byteCap = qint64(256) << 20;
        int askedWaitMs = 0;
        int lateWaitMs = 0; // 0: take() ends the copy
        // The app's own window: its taking the clipboard (for the paste, to put a copy back) does not end the reading
        // on of formats still coming.
        quint32 appWindow = 0;
        // After take(): whether another client that took the clipboard still holds the app's paste, judged by its
        // answer when asked for its text (a clipboard manager that took the pasted text over). While it does, the
        // reading on goes on. Called on the reader's thread. Without it, any other client ends the copy.
        std::function<bool(const TextAnswer &)> holdsPaste;
    };
    struct Result {
        bool ownerChanged = false;
        ClipboardSnapshot snapshot; // not owned when nobody owned the clipboard; unreadable when it could not be read
        bool stillComing = false; // from take(): formats still being prepared are read on until takeRest()
    };
    /** Starts copying the clipboard. */
    explicit ClipboardReaderX11(Limits limits);
    ~ClipboardReaderX11();
    ClipboardReaderX11(const ClipboardReaderX11 &) = delete;
    ClipboardReaderX11 &operator=(const ClipboardReaderX11 &) = delete;

    /**
     * Blocks until the copy holds everything it still waits for (nothing is asked for less than silentMs ago and no
     * transfer in pieces is under way), the owner changed, or deadline; then ends the copy and returns it. Once.
     */
    Result take(QDeadlineTimer deadline);
    /**
     * After a take() that left formats still coming: blocks until each has come in whole or failed, was asked
     * lateWaitMs ago, the owner ended (what came stays), the clipboard holds a new copy, or stop(); then ends the copy
     * and returns all of it (not owned after a stop()). Once.
     */
    Result takeRest();
    /** Ends the copy soon, from any thread: a take() or takeRest() under way returns. */
    void stop();

    /**
     * Asks the clipboard's owner for its text, within waitMs: UTF8_STRING at once, then the other text forms it lists
     * (text/plain;charset=utf-8, text/plain, STRING, TEXT, ...), best first, until one is answered; the answer is
     * decoded by its type. An answer that comes after the clipboard changed hands still counts as the answer of the
     * owner that was asked; ownerChanged tells the caller to ask the new one. The answer names the form it came in:
     * a form such as STRING cannot hold every text, so the caller compares it with what that form would hold.
     */
    static TextAnswer readText(int waitMs);

    /** What a copy that could not be made gives: an owner, nothing of it read. */
    static Result unreadable();

private:
    void run();
    void publish(Result result);
    void wake();

    const Limits m_limits;
    int m_wakeFd = -1;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QDeadlineTimer> m_deadline; // set by take()
    bool m_stop = false;
    bool m_done = false;
    Result m_result;
    bool m_restDone = false;
    Result m_rest;

    std::thread m_thread;
};
