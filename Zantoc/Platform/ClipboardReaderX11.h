#pragma once

#include "Platform/IClipboardAccess.h"

#include <QDeadlineTimer>

#include <condition_variable>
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
 * raster conversion a toolkit makes on request (bmp, jpeg, tiff, icons, cursors, pbm/pgm/ppm, xbm/xpm,
 * application/x-qt-image), so vector and original formats stay; file lists; and the rest. Skipped: targets that
 * describe the selection or ask the owner to act (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INCR, ...) and
 * targets answered with an XID (PIXMAP, WINDOW, ...), which means nothing once the owner is gone. Large data comes in
 * pieces (INCR).
 *
 * Limits:
 * - A request without an answer or a piece for silentMs is given up: take() does not wait for it. Until take() ends the
 *   copy, a late answer still counts, so an owner that is busy for a while (encoding a picture for a clipboard
 *   manager) is read all the same while the copy runs in the background.
 * - At most byteCap bytes in all: a format that would pass it is dropped, the others stay.
 * - take()'s deadline is checked between every two events, so an owner that streams without end cannot hold it up.
 *
 * The reader watches the clipboard's owner (XFixes). When another client takes the clipboard, the owner takes it
 * again for a new copy, or the owner's window goes, the copy ends and take() reports the owner changed: what was
 * copied is no longer what the clipboard holds.
 */
class ClipboardReaderX11
{
public:
    struct Limits {
        int silentMs = 300;
        qint64 byteCap = qint64(256) << 20;
    };
    struct Result {
        bool ownerChanged = false;
        ClipboardSnapshot snapshot; // not owned when nobody owned the clipboard or there is no X server
    };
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
        bool ownerChanged = false; // the clipboard changed hands (or its owner took it again) during the read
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
     * Asks the clipboard's owner for its text, within waitMs: UTF8_STRING at once, then the other text forms it lists
     * (text/plain;charset=utf-8, text/plain, STRING, TEXT, ...), best first, until one is answered; the answer is
     * decoded by its type. An answer that comes after the clipboard changed hands still counts as the answer of the
     * owner that was asked; ownerChanged tells the caller to ask the new one.
     */
    static TextAnswer readText(int waitMs);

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

    std::thread m_thread;
};
