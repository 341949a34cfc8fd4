#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

/** One format of the clipboard as clients exchange it: asked for by name, answered with a type and bytes. */
struct ClipboardFormat {
    QByteArray target; // what a client asks for: "UTF8_STRING", "image/png", ...
    QByteArray type; // how the owner labelled its answer; usually the target itself
    int unitBits = 8; // the answer's unit size: 8, 16 or 32 bits
    QByteArray data;

    bool operator==(const ClipboardFormat &) const = default;
};

/** The clipboard as it was before a paste: whether anyone owned it, and what could be read from its owner. */
struct ClipboardSnapshot {
    bool owned = false;
    QList<ClipboardFormat> formats; // in the owner's order
    /**
     * Its owner, still there, was still preparing formats when the wait for them ended: they are read on, and
     * restoreAfterPaste() completes the restore when they arrive.
     */
    bool completing = false;

    /** An owner was there, but nothing of its clipboard could be read (and nothing more is coming). */
    [[nodiscard]] bool unreadable() const { return owned && formats.isEmpty() && !completing; }
};

/** Whether the clipboard still holds a text the app put there, as seen right before the paste keys. */
enum class TextOnClipboard {
    Held, // the app still owns it with the text, or its owner serves exactly the text (a clipboard manager's copy)
    // Its owner serves the text only in a form that loses part of it (a clipboard manager that kept STRING of a text
    // outside Latin-1): the app's text, not a new copy, but the paste needs it whole.
    HeldInPart,
    Replaced, // something else was copied: its owner serves other content, or lists no text at all
    Unknown, // nobody owns it, or its owner did not answer in time: the text is not served, nothing shows a new copy
};

/**
 * @brief The system clipboard as the paste needs it: copy it (while the user speaks), own it with a text, put the copy
 * back, and learn when the paste target has fetched the data the app offers.
 */
class IClipboardAccess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IClipboardAccess() override = default;

    /**
     * Starts copying the clipboard now, in the background, so that the paste finds the copy ready. The next
     * snapshot() uses it while the clipboard has had no new copy since. Replaces a copy begun earlier.
     */
    virtual void beginSnapshot() = 0;
    /** Ends and forgets a copy begun and not used. */
    virtual void dropSnapshot() = 0;
    /**
     * The clipboard, every format byte for byte as its owner serves them (never the owner's format list or time
     * stamp): the copy begun earlier when the clipboard has not changed since, else a copy made now. The caller's
     * thread keeps running while an owner takes its time; the wait is bounded, and formats the owner does not answer
     * in time are left out (the snapshot is completing when they are still read on).
     */
    virtual QCoro::Task<ClipboardSnapshot> snapshot() = 0;
    /** Owns the clipboard with text as its only content; false when the clipboard could not be taken. */
    virtual bool setText(const QString &text) = 0;
    /**
     * Whether the clipboard holds exactly this text: the app owns it with the text, or its owner serves the text in
     * any text form (a clipboard manager that took it over), each form compared with what the app served in it.
     * Another owner is waited for a while (bounded); only an answer with other content, or a list of formats without
     * any text, counts as Replaced.
     */
    virtual QCoro::Task<TextOnClipboard> holdsText(QString text) = 0;
    /** Called just before the paste keys go out: from now on dataFetched() tells when the paste target has read. */
    virtual void pasteStarting() = 0;
    /**
     * Puts the snapshot back (a snapshot without any format gives the clipboard up) while the clipboard still holds
     * the paste: the app still owns it as it did for the paste, or its owner serves the pasted text as the app served
     * it (a clipboard manager that took it over, possibly in a form that loses part of it). A copy made after the
     * check started, through the app or elsewhere, stays. True when the snapshot went back.
     *
     * A completing snapshot is put back as far as it was read (while nothing of it was read, the pasted text stays,
     * and false is returned); when its other formats arrive, the whole copy replaces it while the clipboard still holds
     * what the app put there: that copy, or the pasted text (also as a clipboard manager that took it over serves it).
     * A read that ends with nothing of the copy read leaves the pasted text.
     */
    virtual QCoro::Task<bool> restoreAfterPaste(QString pastedText, ClipboardSnapshot snapshot) = 0;
    /**
     * Serves exactly the snapshot's formats at once; a snapshot without any gives the clipboard up, unless it is
     * completing (nothing of it read yet): then the clipboard stays as it is.
     */
    virtual void restore(const ClipboardSnapshot &snapshot) = 0;

    /** The clipboard installed by the composition root (or a test); nullptr before that. */
    static IClipboardAccess *shared();
    static void install(IClipboardAccess *clipboard);

Q_SIGNALS:
    /**
     * The paste target asked for the clipboard's data (not merely for its list of formats). Reads by other clients,
     * such as a clipboard manager that copies every new clipboard at once, do not count.
     */
    void dataFetched();
};

/** The X11 clipboard of the running app. */
std::unique_ptr<IClipboardAccess> makeClipboardAccess();
