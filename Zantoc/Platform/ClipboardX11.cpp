#include "Platform/ClipboardX11.h"

#include "Platform/ClipboardOwnerX11.h"
#include "Platform/ClipboardReaderX11.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

/*
 * Runs a blocking read on a thread of its own, so that this thread goes on serving its events meanwhile; failed is
 * the result when no thread can be started.
 *
 * The result comes back through a future whose watcher lives in this coroutine, on this thread. The end of the read
 * reaches the watcher only as an event posted to this thread: the future tells a watcher of its finish under its own
 * lock, and a watcher that is given a future already finished is told at once, by such an event as well. That event is
 * handled by this thread's event loop, which runs only once the coroutine has suspended, after it connected to the
 * watcher's finished(): an end that happened before, or while, the coroutine set up its wait is still delivered, and
 * cannot be missed. The thread owns the promise and deletes itself once done, so a read that outlives the coroutine
 * writes into the future's shared state, never into memory that is gone.
 */
template<typename Read>
QCoro::Task<std::invoke_result_t<Read>> readOffThread(Read read, std::invoke_result_t<Read> failed = {})
{
    using Result = std::invoke_result_t<Read>;
    QPromise<Result> promise;
    promise.start();
    QFutureWatcher<Result> watcher;
    watcher.setFuture(promise.future());
    QThread *thread = QThread::create([promise = std::move(promise), read = std::move(read)]() mutable {
        promise.addResult(read());
        promise.finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        delete thread;
        co_return std::move(failed);
    }
    auto finished = qCoro(static_cast<QFutureWatcherBase *>(&watcher), &QFutureWatcherBase::finished);
    co_await finished;
    co_return watcher.future().resultCount() > 0 ? watcher.future().takeResult() : std::move(failed);
}

QList<ClipboardFormat> textFormats(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return {{"UTF8_STRING", "UTF8_STRING", 8, utf8},
            {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, utf8},
            {"text/plain", "text/plain", 8, utf8},
            {"STRING", "STRING", 8, text.toLatin1()},
            {"TEXT", "UTF8_STRING", 8, utf8}};
}

// What the app's text reads as in one of the forms the app serves it in: STRING is Latin-1, where each character
// outside it is a '?'. Every other form holds the whole text.
QString servedAs(const QByteArray &form, const QString &text)
{
    return form == "STRING" ? QString::fromLatin1(text.toLatin1()) : text;
}

enum class PasteServed {
    No, // the owner answered something else, or nothing
    Whole, // the app's text, whole
    InPart, // the app's text as the form the owner answered in holds it, which loses part of it
};

// Whether another owner's answer is the app's text: compared with what the app served in the form the answer came in
// (a clipboard manager that copied only STRING of a text outside Latin-1 serves that form's '?' back).
PasteServed servedPaste(const ClipboardReaderX11::TextAnswer &answer, const QString &text)
{
    if (answer.kind != ClipboardReaderX11::TextAnswer::Text)
        return PasteServed::No;
    const QString served = servedAs(answer.form, text);
    if (answer.text != served)
        return PasteServed::No;
    return served == text ? PasteServed::Whole : PasteServed::InPart;
}

} // namespace

ClipboardX11::ClipboardX11(QObject *parent)
    : ClipboardX11(kByteCap, parent)
{
}

ClipboardX11::ClipboardX11(qint64 byteCap, QObject *parent)
    : IClipboardAccess(parent)
    , m_byteCap(byteCap)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        return;
    auto owner = std::make_unique<ClipboardOwnerX11>();
    if (!owner->isOpen())
        return;
    m_owner = std::move(owner);
    connect(m_owner.get(), &ClipboardOwnerX11::dataRequested, this, &ClipboardX11::noteRequest);
}

ClipboardX11::~ClipboardX11()
{
    // The owner still serves a clipboard manager on its way out; this object is gone by then.
    if (m_owner)
        m_owner->disconnect(this);
    dropLate();
}

ClipboardReaderX11::Limits ClipboardX11::readLimits(bool whileSpeaking) const
{
    // Another client that took the clipboard after the paste holds the paste while it serves the app's text; one that
    // cannot be asked is no sign of a new copy either (what the clipboard holds when the rest arrives decides).
    const auto holdsPaste = [latest = m_latestText](const ClipboardReaderX11::TextAnswer &answer) {
        using Answer = ClipboardReaderX11::TextAnswer;
        if (answer.kind == Answer::NoOwner || answer.kind == Answer::NoAnswer)
            return true;
        const std::lock_guard lock(latest->mutex);
        return servedPaste(answer, latest->text) != PasteServed::No;
    };
    return {.silentMs = kAnswerWaitMs,
            .byteCap = m_byteCap,
            .askedWaitMs = whileSpeaking ? kAskedWaitMs : 0,
            .lateWaitMs = kLateWaitMs,
            .appWindow = m_owner ? m_owner->x().window() : 0,
            .holdsPaste = holdsPaste};
}

void ClipboardX11::beginSnapshot()
{
    m_begun.reset();
    if (!m_owner)
        return;
    // Not the read of a paste whose restore is still to come, nor of the copy the app put back.
    if (m_late && !m_late->awaitingRestore && !servesPutBack())
        dropLate();
    // A clipboard the app serves itself is copied in process at the paste.
    const xcb_window_t owner = m_owner->selectionOwner();
    if (owner != XCB_WINDOW_NONE && owner != m_owner->x().window())
        m_begun = std::make_shared<ClipboardReaderX11>(readLimits(true));
}

void ClipboardX11::dropSnapshot()
{
    m_begun.reset();
}

QCoro::Task<ClipboardSnapshot> ClipboardX11::snapshot()
{
    std::shared_ptr<ClipboardReaderX11> reader = std::move(m_begun);
    if (!m_owner)
        co_return ClipboardSnapshot{};
    // The copy the app put back while the rest of it is still read: the same read completes this snapshot.
    if (servesPutBack()) {
        m_late->awaitingRestore = true;
        co_return ClipboardSnapshot{.owned = true, .formats = m_owner->content(), .completing = true};
    }
    dropLate();
    const QPointer<ClipboardX11> alive(this);
    const QDeadlineTimer deadline(kReadLimitMs);
    for (;;) {
        if (!reader) {
            const xcb_window_t owner = m_owner->selectionOwner();
            if (owner == XCB_WINDOW_NONE)
                co_return ClipboardSnapshot{};
            if (owner == m_owner->x().window())
                co_return ClipboardSnapshot{.owned = true, .formats = m_owner->content()};
            // The clipboard kept changing until the limit: what it holds now could not be read.
            if (deadline.hasExpired())
                co_return ClipboardSnapshot{.owned = true};
            reader = std::make_shared<ClipboardReaderX11>(readLimits(false));
        }
        // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
        const auto take = [reader, deadline] { return reader->take(deadline); };
        QCoro::Task<ClipboardReaderX11::Result> reading = readOffThread(take, ClipboardReaderX11::unreadable());
        ClipboardReaderX11::Result result = co_await reading;
        if (!result.ownerChanged) {
            // Formats the owner is still preparing are read on after the paste, unless the app is going away.
            if (result.stillComing && alive) {
                readLate(reader, result.snapshot.formats.size());
                result.snapshot.completing = true;
            } else if (result.stillComing) {
                reader->stop();
            }
            co_return std::move(result.snapshot);
        }
        // The app is going away: no reading anew.
        if (!alive)
            co_return ClipboardReaderX11::unreadable().snapshot;
        // Copied meanwhile: the new clipboard is the one to keep.
        reader.reset();
    }
}

bool ClipboardX11::setText(const QString &text)
{
    m_pasteArmed = false;
    if (m_owner) {
        // Known to the readers before any clipboard manager can take it over.
        {
            const std::lock_guard lock(m_latestText->mutex);
            m_latestText->text = text;
        }
        return m_owner->own(textFormats(text));
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    return true;
}

QCoro::Task<TextOnClipboard> ClipboardX11::holdsText(QString text)
{
    if (!m_owner)
        co_return TextOnClipboard::Held;
    const QPointer<ClipboardX11> alive(this);
    const QDeadlineTimer deadline(kTextAnswerWaitMs);
    if (m_ownerCheckHook)
        m_ownerCheckHook(OwnerCheck::Starting, *m_owner);
    for (;;) {
        const xcb_window_t owner = m_owner->selectionOwner();
        if (owner == m_owner->x().window()) {
            if (m_ownerCheckHook)
                m_ownerCheckHook(OwnerCheck::AppNamed, *m_owner);
            const QList<ClipboardFormat> served = m_owner->content();
            if (!served.isEmpty())
                co_return served == textFormats(text) ? TextOnClipboard::Held : TextOnClipboard::Replaced;
            // Taken by another client since the server named the app (a clipboard manager takes every new clipboard
            // at once): that one is asked, as any other owner, while there is time.
            if (deadline.hasExpired())
                co_return TextOnClipboard::Unknown;
            continue;
        }
        if (owner == XCB_WINDOW_NONE)
            co_return TextOnClipboard::Unknown;
        QCoro::Task<ClipboardReaderX11::TextAnswer> asking =
            ownerText(int(std::max<qint64>(1, deadline.remainingTime())));
        const ClipboardReaderX11::TextAnswer answer = co_await asking;
        // The app is going away: nothing more is asked.
        if (!alive)
            co_return TextOnClipboard::Unknown;
        // Taken by another client during the question: that one is asked, while there is time.
        if (answer.ownerChanged) {
            if (deadline.hasExpired())
                co_return TextOnClipboard::Unknown;
            continue;
        }
        switch (answer.kind) {
        case ClipboardReaderX11::TextAnswer::Text:
            switch (servedPaste(answer, text)) {
            case PasteServed::Whole:
                co_return TextOnClipboard::Held;
            case PasteServed::InPart:
                co_return TextOnClipboard::HeldInPart;
            case PasteServed::No:
                co_return TextOnClipboard::Replaced;
            }
            co_return TextOnClipboard::Replaced;
        case ClipboardReaderX11::TextAnswer::NoText:
            co_return TextOnClipboard::Replaced;
        case ClipboardReaderX11::TextAnswer::NoOwner:
        case ClipboardReaderX11::TextAnswer::NoAnswer:
            co_return TextOnClipboard::Unknown;
        }
        co_return TextOnClipboard::Unknown;
    }
}

QCoro::Task<ClipboardReaderX11::TextAnswer> ClipboardX11::ownerText(int waitMs)
{
    const auto read = [waitMs] { return ClipboardReaderX11::readText(waitMs); };
    QCoro::Task<ClipboardReaderX11::TextAnswer> reading = readOffThread(read);
    co_return co_await reading;
}

void ClipboardX11::pasteStarting()
{
    if (!m_owner)
        return;
    m_pasteOwnership = m_owner->ownedSince();
    // Not a time learnt earlier: a clipboard manager's read of the pasted text is stamped with one of those.
    m_pasteTime = m_owner->currentServerTime();
    const xcb_window_t focus = m_owner->x().inputFocus();
    m_targetClient = focus != XCB_WINDOW_NONE ? focus & ~m_owner->x().clientIdMask() : 0;
    m_pasteArmed = m_pasteTime != 0 || m_targetClient != 0;
}

QCoro::Task<bool> ClipboardX11::restoreAfterPaste(QString pastedText, ClipboardSnapshot snapshot)
{
    m_pasteArmed = false;
    std::shared_ptr<LateRead> late = snapshot.completing ? m_late : nullptr;
    if (late && late->whole) {
        snapshot.formats = *late->whole;
        late.reset();
    }
    if (!late)
        dropLate();
    if (snapshot.completing && snapshot.formats.isEmpty()) {
        // Nothing of the copy was read: the pasted text stays. While the rest is still read, it replaces the text when
        // it comes, if the clipboard still holds the paste (the app's, or a clipboard manager's copy of it).
        if (late) {
            late->awaitingRestore = false;
            late->putBack = m_pasteOwnership;
            late->pasted = pastedText;
        }
        co_return false;
    }
    if (!m_owner) {
        restore(snapshot);
        co_return true;
    }
    const QPointer<ClipboardX11> alive(this);
    QCoro::Task<bool> restoring =
        replacePaste(std::move(pastedText), m_pasteOwnership, std::move(snapshot.formats), [] { return true; });
    const bool restored = co_await restoring;
    if (!alive || !late || m_late != late)
        co_return restored;
    if (!restored) {
        dropLate();
        co_return false;
    }
    late->awaitingRestore = false;
    late->putBack = m_owner->ownedSince();
    late->pasted.clear();
    // The rest came while the restore checked the clipboard.
    if (late->whole)
        putBackWhole(late, *late->whole);
    co_return true;
}

QCoro::Task<bool> ClipboardX11::replacePaste(QString pastedText, quint32 pasteOwnership, QList<ClipboardFormat> formats,
                                             std::function<bool()> wanted)
{
    const QPointer<ClipboardX11> alive(this);
    // Checked twice at most. A clipboard manager that takes the pasted text over after the time stamp makes the take
    // fail, or changes the owner during the question: its copy of the text is checked once more, with a new time stamp.
    for (int check = 0; check < 2; ++check) {
        // Taken before the check (the latest time known when the server tells none): whoever takes the clipboard
        // after this moment keeps it.
        const quint32 time = m_owner->serverTime();
        const xcb_window_t owner = m_owner->selectionOwner();
        if (owner == XCB_WINDOW_NONE)
            co_return false;
        if (owner == m_owner->x().window()) {
            // Not when the app has taken it again since, for a copy of its own.
            if (m_owner->ownedSince() != pasteOwnership)
                co_return false;
        } else {
            // Nobody waits for the restore: an owner busy with the new clipboard (a clipboard manager running its
            // actions on a new item) has as long as a copy's reads.
            QCoro::Task<ClipboardReaderX11::TextAnswer> asking = ownerText(kReadLimitMs);
            const ClipboardReaderX11::TextAnswer answer = co_await asking;
            // The app is going away: the restore ends with it.
            if (!alive || !wanted())
                co_return false;
            // Also when the owner kept only a form that loses part of the text: it is the app's text, not a copy.
            const bool servesPaste = servedPaste(answer, pastedText) != PasteServed::No;
            if (!servesPaste && !answer.ownerChanged)
                co_return false;
            if (!servesPaste)
                continue; // the client that took it over is asked
        }
        if (formats.isEmpty() ? m_owner->release(time) : m_owner->own(formats, time))
            co_return true;
    }
    co_return false;
}

void ClipboardX11::restore(const ClipboardSnapshot &snapshot)
{
    m_pasteArmed = false;
    const std::shared_ptr<LateRead> late = snapshot.completing ? m_late : nullptr;
    const QList<ClipboardFormat> &formats = late && late->whole ? *late->whole : snapshot.formats;
    // Nothing of the copy was read: nothing to serve in place of what the clipboard holds.
    if (snapshot.completing && formats.isEmpty()) {
        dropLate();
        return;
    }
    if (!m_owner)
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    else if (formats.isEmpty())
        m_owner->release();
    else
        m_owner->own(formats);
    // Put back as far as it was read: the rest replaces it when it comes.
    if (late && !late->whole && !formats.isEmpty()) {
        late->awaitingRestore = false;
        late->putBack = m_owner->ownedSince();
        late->pasted.clear();
    } else {
        dropLate();
    }
}

void ClipboardX11::readLate(std::shared_ptr<ClipboardReaderX11> reader, qsizetype partialFormats)
{
    dropLate();
    auto late = std::make_shared<LateRead>();
    late->reader = reader;
    late->partialFormats = partialFormats;
    m_late = late;
    const auto rest = [reader] { return reader->takeRest(); };
    // Handed back only while this object lives; the read itself ends with stop() at the latest.
    QCoro::connect(readOffThread(rest, ClipboardReaderX11::Result{}), this,
                   [this, late](ClipboardReaderX11::Result result) { lateArrived(late, std::move(result)); });
}

QCoro::Task<> ClipboardX11::lateArrived(std::shared_ptr<LateRead> late, ClipboardReaderX11::Result result)
{
    if (m_late != late)
        co_return;
    // Formats only ever come in, never go: more of them is what was still coming.
    const bool arrived =
        !result.ownerChanged && result.snapshot.owned && result.snapshot.formats.size() > late->partialFormats;
    if (!arrived) {
        dropLate();
    } else if (late->awaitingRestore) {
        late->whole = std::move(result.snapshot.formats);
    } else {
        const QPointer<ClipboardX11> alive(this);
        QCoro::Task<> puttingBack = putBackWhole(late, std::move(result.snapshot.formats));
        co_await puttingBack;
        if (!alive)
            co_return;
    }
    Q_EMIT lateReadEnded();
}

QCoro::Task<> ClipboardX11::putBackWhole(std::shared_ptr<LateRead> late, QList<ClipboardFormat> whole)
{
    // Taken before the check: a copy made after this moment keeps the clipboard.
    const quint32 time = m_owner->serverTime();
    if (servesPutBack()) {
        m_owner->own(whole, time);
    } else if (!late->pasted.isEmpty() && m_owner->selectionOwner() != m_owner->x().window()) {
        // The pasted text stayed, and another client holds the clipboard now: a clipboard manager that took the text
        // over, or the user's copy. The read goes on being this object's until the answer, unless dropped meanwhile.
        const QPointer<ClipboardX11> alive(this);
        const auto wanted = [this, alive, late] { return alive && m_late == late; };
        QCoro::Task<bool> replacing = replacePaste(late->pasted, late->putBack, std::move(whole), wanted);
        co_await replacing;
        if (!alive)
            co_return;
    }
    if (m_late == late)
        dropLate();
}

bool ClipboardX11::servesPutBack() const
{
    return m_owner && m_late && m_late->putBack != 0 && m_owner->selectionOwner() == m_owner->x().window()
        && m_owner->ownedSince() == m_late->putBack;
}

void ClipboardX11::dropLate()
{
    if (!m_late)
        return;
    m_late->reader->stop();
    m_late.reset();
}

void ClipboardX11::noteRequest(quint32 requestor, quint32 time)
{
    if (!m_pasteArmed)
        return;
    // The paste target's own client, or a request made for an event at or after the paste keys. A clipboard
    // manager reads at once, stamped with the ownership change or with CurrentTime (0).
    const bool fromFocusedClient = m_targetClient != 0 && (requestor & ~m_owner->x().clientIdMask()) == m_targetClient;
    const bool afterPaste = m_pasteTime != 0 && time != XCB_CURRENT_TIME && qint32(time - m_pasteTime) >= 0;
    if (fromFocusedClient || afterPaste)
        Q_EMIT dataFetched();
}

std::unique_ptr<IClipboardAccess> makeClipboardAccess()
{
    return std::make_unique<ClipboardX11>();
}
