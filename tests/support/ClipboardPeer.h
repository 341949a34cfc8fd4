#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTemporaryDir>

#include "HelperProcess.h"

/** How a clipboard owner misbehaves. */
enum class ClipboardPeerFault {
    NoFault,
    TargetsAsText, // TARGETS answered as a STRING of names instead of atoms
    ThirtyTwoBitUnits, // every format answered as 32-bit INTEGER units
    OtherProperty, // every format written to a property other than the one asked for
    DiesInIncr, // every format sent in pieces, and the process ends after the first piece
    EndlessIncr, // every format but UTF8_STRING sent in pieces without end: its bytes over and over
    EndlessIncrTwice, // the same, each piece written twice
};

struct ClipboardOwnerScript {
    QList<QByteArray> silent;
    int answerDelayMs = 0; // each format is answered this long after the request (TARGETS at once), one by one
    int pieceDelayMs = 0; // each piece of a transfer in pieces goes this long after the previous one was taken
    int fillers = 0; // that many more formats listed first ("x-filler-<n>"), never answered
    ClipboardPeerFault fault = ClipboardPeerFault::NoFault;
    bool onRequest = false; // takes the clipboard only when takeClipboard() asks
    // When asked for UTF8_STRING the first time, another window of the peer first takes the clipboard with this text
    // (the user copying at that moment); then the request is answered. Empty: never.
    QByteArray copiesWhenAsked;
    // This format is answered lateDelayMs after it is asked for, the others meanwhile as usual (a picture the owner
    // is still encoding); lateAnswered() tells when it went out.
    QByteArray lateTarget;
    int lateDelayMs = 0;
    bool everyFormLate = false; // every format is answered lateDelayMs after it is asked, one after the other
    bool endsWhenDone = false; // the process ends once it has lost the clipboard and its last answer is out
};

/**
 * @brief Another X client that uses the clipboard, in a separate process (the test binary run again with
 * --zantoc-clipboard-peer), written on plain Xlib so it behaves exactly as scripted.
 *
 * - Watcher: reads the clipboard's text (UTF8_STRING, CurrentTime) as soon as its owner changes, as clipboard
 *   managers do; every read is reported (reads()). One that takes over also becomes the clipboard's owner with the
 *   text it read (UTF8_STRING only), as CopyQ does. One that asks for another target does so at once and reads
 *   nothing (asked()), which keeps an owner that makes that target on request busy for a while.
 * - Owner: owns CLIPBOARD and offers the given formats, plus TARGETS, TIMESTAMP, MULTIPLE and SAVE_TARGETS, each
 *   answered with the format's own name as its type; data over 1 MiB goes in pieces (INCR). The "silent" formats,
 *   MULTIPLE and SAVE_TARGETS are listed but never answered, as some owners (XWayland bridging a Wayland clipboard)
 *   do. OwnerScript adds slowness and faults. Every target it is asked for, other than TARGETS and TIMESTAMP, is
 *   reported (requestedTargets()).
 * - Keeper: a clipboard manager that keeps the clipboard of an owner going away: it owns CLIPBOARD_MANAGER, and when an
 *   owner asks it for SAVE_TARGETS it reads every format at once (MULTIPLE), answers, and becomes the owner with them.
 */
class ClipboardPeer : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kArgument = "--zantoc-clipboard-peer";

    using Fault = ClipboardPeerFault;
    using OwnerScript = ClipboardOwnerScript;

    /** In main() before anything else: true when this process is to be the peer. */
    static bool requested(int argc, char **argv);
    /** The peer process's main. */
    static int run(int argc, char **argv);

    ClipboardPeer();
    ~ClipboardPeer() override;

    /**
     * How long the waits below give the peer by default: a bound for a peer that never gets there, not a measure. A
     * peer is this test binary, built with the sanitizers: on a machine busy with other builds it can take many
     * seconds just to start.
     */
    static constexpr int kWaitMs = 60000;

    bool startWatcher(bool takeOver = false, int timeoutMs = kWaitMs);
    /** A watcher that asks every new owner for target (and reads nothing); see asked(). */
    bool startAsker(const QByteArray &target, int timeoutMs = kWaitMs);
    /** Waits until the asker has asked this many times; the server has the request once this returns. */
    bool waitForAsked(int count = 1, int timeoutMs = kWaitMs);
    bool startOwner(const QList<QPair<QByteArray, QByteArray>> &formats, const OwnerScript &script = {},
                    int timeoutMs = kWaitMs);
    bool startKeeper(int timeoutMs = kWaitMs);
    /** Waits until the keeper has kept a clipboard; kept() is the number of its formats. */
    bool waitForKept(int timeoutMs = kWaitMs);
    [[nodiscard]] int kept() const { return m_kept; }
    /** An owner started with onRequest takes the clipboard now; true once it owns it. */
    bool takeClipboard(int timeoutMs = kWaitMs);
    /** Waits, spinning the event loop, until the watcher has read this text. */
    bool waitForRead(const QByteArray &text, int timeoutMs = kWaitMs);
    [[nodiscard]] QList<QByteArray> reads() const { return m_reads; }
    /** Waits, spinning the event loop, until the owner has been asked for target. */
    bool waitForRequested(const QByteArray &target, int timeoutMs = kWaitMs);
    /** The targets the owner was asked for so far (TARGETS and TIMESTAMP left out), in the order asked. */
    [[nodiscard]] QList<QByteArray> requestedTargets() const { return m_requested; }
    /** Waits until the owner has answered its late format. */
    bool waitForLateAnswer(int timeoutMs = 40000);
    [[nodiscard]] qint64 pid() const { return m_process.pid(); }
    void stop();

private:
    bool start(const QStringList &arguments, int timeoutMs);
    void handleLine(const QByteArray &line);

    HelperProcess m_process;
    QTemporaryDir m_files; // the owner's formats, too large for its command line
    bool m_ready = false;
    bool m_owns = false;
    int m_kept = -1;
    int m_asked = 0;
    bool m_lateAnswered = false;
    QList<QByteArray> m_reads;
    QList<QByteArray> m_requested;
};
