#pragma once

#include "Platform/ClipboardReaderX11.h"
#include "Platform/IClipboardAccess.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ClipboardOwnerX11;

/**
 * @brief The CLIPBOARD selection at the X level. The app's own owner (ClipboardOwnerX11) serves both the pasted text
 * (as UTF8_STRING, text/plain;charset=utf-8, text/plain, STRING and TEXT) and a restored clipboard, which it serves
 * exactly as it was read. The snapshot reads the owner's formats byte for byte (ClipboardReaderX11) on a thread of its
 * own while this thread goes on; a clipboard the app serves itself is copied in process.
 *
 * beginSnapshot() starts the copy while the user speaks. At the paste, snapshot() takes that copy when the owner has
 * not changed since, waiting kReadLimitMs at most for what it still waits for: a request that has no answer yet is
 * awaited until kAskedWaitMs after it was asked, or kAnswerWaitMs after its latest piece. When the owner changed, it
 * copies the clipboard anew within the same limit, giving up requests the owner leaves silent for kAnswerWaitMs; a
 * copy made during that read starts it again. At most kByteCap bytes are kept (see ClipboardReaderX11). A copy that
 * cannot be made (no connection, no thread) is unreadable, never "nobody owned the clipboard".
 *
 * Those limits are for how long the user waits, not for the user's data. When the wait ends while the owner, still
 * there, is preparing formats it listed, the snapshot is completing: it holds what came, and the read goes on in the
 * background, each request until kLateWaitMs after it was asked (and within the byte cap). When the rest arrives
 * before the snapshot is put back, the restore puts back the whole copy; after it, the whole copy replaces what the
 * clipboard holds while that is still what the app put there: the copy put back, as long as the app serves it with
 * the same ownership time stamp; or, when nothing had been read, the pasted text, served by the app as for the paste
 * or by a clipboard manager that took it over (each form compared, as at the restore). A copy made meanwhile, through
 * the app or elsewhere, wins. A clipboard manager taking the pasted text over does not end the read; the user's new
 * copy does, quietly. When the owner ends, what it answered in whole is what arrived. A read that ends with nothing of
 * the copy read leaves the pasted text on the clipboard, never an empty one. A new snapshot while the read goes on:
 * when the app still serves what the whole copy would replace, the new snapshot is that, completing by the same read;
 * any other clipboard ends the read.
 *
 * The paste is still on the clipboard while the app owns it as it did for the paste, or while its owner serves the
 * pasted text exactly as the app served it in the form it answers in (STRING is Latin-1: a clipboard manager that
 * kept only that form of a text outside Latin-1 serves '?' for the rest, and still holds the paste). Before the paste
 * keys the owner is given kTextAnswerWaitMs to answer (the app losing the clipboard while it checks its own content
 * means another owner, asked the same way); at the restore, which nobody waits for, kReadLimitMs. The
 * restore takes the clipboard with the server time taken before that check (the latest one known when the server
 * tells none), so a copy made while it asks another owner wins; when a client took the clipboard after that time and
 * serves the pasted text (a clipboard manager), it is asked once more with a new time.
 *
 * Each coroutine checks that this object still lives after every wait before it touches it: one that finds it gone
 * ends (the snapshot unreadable, the text Unknown, the restore not done).
 *
 * After pasteStarting(), a request for data counts as the paste target's when it comes from the client of the window
 * that has the input focus, or is stamped at or after the server time taken just before the paste keys: a clipboard
 * manager's immediate read of the new clipboard is neither.
 *
 * On a platform other than xcb the text goes through QClipboard, there is nothing to copy (the snapshot finds no
 * owner), and dataFetched() never fires.
 */
class ClipboardX11 : public IClipboardAccess
{
    Q_OBJECT
public:
    static constexpr int kAnswerWaitMs = 300;
    /**
     * How long another owner is given to answer with its text right before the paste keys, while the user waits. A
     * text is small: an owner answers it at once unless it is busy (a clipboard manager copying another clipboard, a
     * program whose event loop is blocked for a moment). A later answer is not awaited: the text is taken again for
     * the paste, and the copy made before it stays. At the restore an owner is given kReadLimitMs instead.
     */
    static constexpr int kTextAnswerWaitMs = 1000;
    static constexpr int kAskedWaitMs = 6000;
    static constexpr int kReadLimitMs = 3000;
    static constexpr qint64 kByteCap = qint64(256) << 20;
    /** How long after it was asked a format still being prepared at the paste is read on. */
    static constexpr int kLateWaitMs = 30000;

    explicit ClipboardX11(QObject *parent = nullptr);
    /** With a smaller byte cap (tests). */
    ClipboardX11(qint64 byteCap, QObject *parent);
    ~ClipboardX11() override;

    void beginSnapshot() override;
    void dropSnapshot() override;
    QCoro::Task<ClipboardSnapshot> snapshot() override;
    bool setText(const QString &text) override;
    QCoro::Task<TextOnClipboard> holdsText(QString text) override;
    void pasteStarting() override;
    QCoro::Task<bool> restoreAfterPaste(QString pastedText, ClipboardSnapshot snapshot) override;
    void restore(const ClipboardSnapshot &snapshot) override;

    /** The moments of holdsText() at which a test takes the clipboard over. */
    enum class OwnerCheck {
        Starting, // before it asks the server who owns the clipboard
        AppNamed, // the server named the app as the owner; what the app serves is not compared yet
    };
    /** Tests: called by holdsText() at each of those moments, with the app's owner. */
    void setOwnerCheckHook(std::function<void(OwnerCheck, ClipboardOwnerX11 &)> hook)
    {
        m_ownerCheckHook = std::move(hook);
    }

Q_SIGNALS:
    /** The read of a completing snapshot's rest ended: what came is put back, kept for the restore, or dropped. */
    void lateReadEnded();

private:
    void noteRequest(quint32 requestor, quint32 time);
    /** What the clipboard's owner (another client) answers, within waitMs, when asked for its text. */
    static QCoro::Task<ClipboardReaderX11::TextAnswer> ownerText(int waitMs);
    /** The limits of a copy begun while the user speaks, or at the paste. */
    [[nodiscard]] ClipboardReaderX11::Limits readLimits(bool whileSpeaking) const;

    /** A completing snapshot's read, going on after the paste. */
    struct LateRead {
        std::shared_ptr<ClipboardReaderX11> reader;
        qsizetype partialFormats = 0; // how many formats the snapshot held
        std::optional<QList<ClipboardFormat>> whole; // arrived before the snapshot was put back
        bool awaitingRestore = true; // a completing snapshot is out that has not been put back yet
        quint32 putBack = 0; // the app's ownership time stamp while it serves what the whole copy may replace
        // When nothing was read by the restore: the pasted text, which a clipboard manager that took it over serves in
        // place of the app. Empty while a copy was put back.
        QString pasted;
    };
    /** The text the app took the clipboard with last, as the readers on other threads see it. */
    struct LatestText {
        std::mutex mutex;
        QString text;
    };
    /** Reads the rest of a completing snapshot in the background. */
    void readLate(std::shared_ptr<ClipboardReaderX11> reader, qsizetype partialFormats);
    QCoro::Task<> lateArrived(std::shared_ptr<LateRead> late, ClipboardReaderX11::Result result);
    /**
     * Serves the whole copy in place of what it completes, while the clipboard still holds that (the copy the app put
     * back, or the pasted text); ends the late read.
     */
    QCoro::Task<> putBackWhole(std::shared_ptr<LateRead> late, QList<ClipboardFormat> whole);
    /** Whether the app still serves what the late read's whole copy may replace. */
    [[nodiscard]] bool servesPutBack() const;
    /** Ends the late read and forgets it. */
    void dropLate();
    /**
     * Serves formats (none: gives the clipboard up) while the clipboard still holds the paste: the app owns it with
     * the paste's ownership time stamp, or its owner serves the pasted text (a clipboard manager that took it over).
     * wanted is asked again after every wait. True when the formats went on the clipboard.
     */
    QCoro::Task<bool> replacePaste(QString pastedText, quint32 pasteOwnership, QList<ClipboardFormat> formats,
                                   std::function<bool()> wanted);

    std::unique_ptr<ClipboardOwnerX11> m_owner; // nullptr without X
    const qint64 m_byteCap;
    std::function<void(OwnerCheck, ClipboardOwnerX11 &)> m_ownerCheckHook;
    std::shared_ptr<ClipboardReaderX11> m_begun; // the copy under way while the user speaks
    std::shared_ptr<LateRead> m_late; // the rest of a completing snapshot, being read
    const std::shared_ptr<LatestText> m_latestText = std::make_shared<LatestText>();

    bool m_pasteArmed = false;
    quint32 m_pasteTime = 0;
    quint32 m_pasteOwnership = 0; // the owner's time stamp of the ownership the paste used
    quint32 m_targetClient = 0; // client part of the focused window's id at the paste; 0 when unknown
};
