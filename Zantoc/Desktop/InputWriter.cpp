#include "Desktop/InputWriter.h"

#include "Core/ConfigStore.h"
#include "Core/CrashLogger.h"
#include "Core/NotificationCenter.h"
#include "Core/TextRules.h"
#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IClipboardAccess.h"
#include "Platform/IKeyInjector.h"
#include "Platform/SharedInstance.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<InputWriter> s_shared{"InputWriter::shared()"};
const QString kTag = u"InputWriter"_s;
const QString kClipboardRefused = u"The clipboard could not be taken"_s;
const QString kWriterGone = u"The paste ended with the app"_s;
}

struct InputWriter::PendingRestore {
    ClipboardSnapshot snapshot;
    QString text; // what was pasted: the restore checks that the clipboard still holds it
    Clock::TimerId capTimer = 0;
    Clock::TimerId graceTimer = 0;
    QMetaObject::Connection fetched;
    bool checking = false;
};

InputWriter::InputWriter(IClipboardAccess *clipboard, IKeyInjector *keys, IAccessibilityPermissionProbe *trust,
                         ConfigStore *config, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_keys(keys)
    , m_trust(trust)
    , m_config(config)
    , m_clock(clock)
{
    // The user's clipboard must not leave with the app: a pending restore runs before the app quits.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &InputWriter::restorePasteboard);
}

InputWriter::~InputWriter()
{
    if (m_pending) {
        m_clock->cancel(m_pending->capTimer);
        m_clock->cancel(m_pending->graceTimer);
        disconnect(m_pending->fetched);
    }
    s_shared.uninstall(this);
}

InputWriter *InputWriter::shared()
{
    return s_shared.find();
}

void InputWriter::install(InputWriter *writer)
{
    s_shared.install(writer);
}

void InputWriter::beginSnapshot()
{
    if (m_config->copyToClipboard())
        m_clipboard->dropSnapshot();
    else
        m_clipboard->beginSnapshot();
}

void InputWriter::dropSnapshot()
{
    m_clipboard->dropSnapshot();
}

QCoro::Task<WriteResult> InputWriter::write(QString text)
{
    if (text.isEmpty())
        co_return WriteResult{true, 0, std::nullopt};
    // After every wait: the writer may have gone meanwhile (the app quitting), and nothing of it is touched then.
    const QPointer<InputWriter> alive(this);
    const WriteResult gone{false, 0, kWriterGone};

    // One paste at a time: a second one waits until the first has taken and used the clipboard.
    while (m_writing) {
        co_await qCoro(this, &InputWriter::writeEnded);
        if (!alive)
            co_return gone;
    }
    m_writing = true;
    const auto ended = qScopeGuard([this, alive] {
        if (!alive)
            return;
        m_writing = false;
        Q_EMIT writeEnded();
    });

    // And until the previous paste's restore has settled by its own triggers (the target's read plus the grace, or
    // the cap): taking the clipboard before the previous target has read it would paste this text there too. Then
    // this snapshot holds the user's clipboard, not the previous dictation.
    QCoro::Task<> previous = restoreSettledByItself();
    co_await previous;
    if (!alive)
        co_return gone;

    const bool keepOnClipboard = m_config->copyToClipboard();
    ClipboardSnapshot snapshot;
    if (keepOnClipboard) {
        m_clipboard->dropSnapshot();
    } else {
        snapshot = co_await m_clipboard->snapshot();
        if (!alive)
            co_return gone;
        logUnreadable(snapshot);
    }
    if (!takeClipboard(text))
        co_return WriteResult{false, 0, kClipboardRefused};
    bool restore = !keepOnClipboard && !snapshot.unreadable();

    if (!m_trust->isTrusted()) {
        if (restore && !snapshot.formats.isEmpty())
            m_clipboard->restore(snapshot);
        NotificationCenter::shared()->post(NotificationCenter::navigateToPermissions());
        co_return WriteResult{false, 0, u"Accessibility access required"_s};
    }

    const qint64 waitStart = m_clock->monotonicMs();
    while (m_keys->modifierHeld() && m_clock->monotonicMs() - waitStart < kModifierWaitMs) {
        co_await m_clock->sleep(kModifierPollMs);
        if (!alive)
            co_return gone;
    }

    // Something was copied while the paste waited (Ctrl+C with the modifier still held): that copy is what comes
    // back after the paste, and the clipboard is taken again for the text. A clipboard manager that took the text
    // over serves it as well as the app, in whatever text form and however late. When the text is no longer served
    // but nothing shows a new copy (no owner, or one that does not answer), or the manager holds only a form that
    // loses part of it, the clipboard is taken again for the paste and the snapshot stays.
    QCoro::Task<TextOnClipboard> holding = m_clipboard->holdsText(text);
    const TextOnClipboard held = co_await holding;
    if (!alive)
        co_return gone;
    if (held == TextOnClipboard::Replaced) {
        CrashLogger::log(kTag, u"write — the clipboard changed before the paste keys: taking it again"_s);
        if (!keepOnClipboard) {
            snapshot = co_await m_clipboard->snapshot();
            if (!alive)
                co_return gone;
            logUnreadable(snapshot);
            restore = !snapshot.unreadable();
        }
    } else if (held == TextOnClipboard::Unknown) {
        CrashLogger::log(kTag,
                         u"write — the clipboard no longer serves the text before the paste keys: taking it "
                         u"again"_s);
    } else if (held == TextOnClipboard::HeldInPart) {
        CrashLogger::log(kTag,
                         u"write — the clipboard serves only part of the text before the paste keys: taking it "
                         u"again"_s);
    }
    if (held != TextOnClipboard::Held && !takeClipboard(text))
        co_return WriteResult{false, 0, kClipboardRefused};

    if (restore)
        beginRestore(snapshot, text);
    m_clipboard->pasteStarting();
    if (!postPasteShortcut()) {
        QString message = m_keys->lastError();
        if (message.isEmpty())
            message = u"The paste keys could not be sent"_s;
        // Nothing was pasted: put the user's clipboard back at once, as for a missing permission. A copy still
        // coming is put back when it arrives, as after a paste.
        if (m_pending && (!m_pending->snapshot.formats.isEmpty() || m_pending->snapshot.completing))
            restorePasteboard();
        else
            cancelRestoreKeepingText();
        co_return WriteResult{false, 0, message};
    }
    co_return WriteResult{true, characterCount(text), std::nullopt};
}

bool InputWriter::takeClipboard(const QString &text)
{
    if (m_clipboard->setText(text))
        return true;
    CrashLogger::log(kTag, u"write — FAILED: the clipboard could not be taken"_s);
    return false;
}

void InputWriter::logUnreadable(const ClipboardSnapshot &snapshot)
{
    if (snapshot.unreadable())
        CrashLogger::log(kTag,
                         u"write — the clipboard's owner answered nothing in time: the pasted text stays "
                         u"on the clipboard"_s);
}

QCoro::Task<WriteResult> InputWriter::writeThenEnter(QString text)
{
    const QPointer<InputWriter> alive(this);
    const WriteResult result = co_await write(text);
    if (!alive)
        co_return result;
    // No Return after an empty text: nothing was pasted, so Return would act on whatever the field held before.
    if (result.success && result.charsWritten > 0)
        m_clock->schedule(kReturnDelayMs, this, [this] { postReturnKey(); });
    co_return result;
}

bool InputWriter::postPasteShortcut()
{
    Q_EMIT injectingKeys(m_keys->pasteChordKeys());
    return m_keys->sendPasteChord();
}

bool InputWriter::postReturnKey()
{
    Q_EMIT injectingKeys(m_keys->returnKeys());
    return m_keys->sendReturn();
}

void InputWriter::beginRestore(const ClipboardSnapshot &snapshot, const QString &text)
{
    m_pending = std::make_unique<PendingRestore>();
    m_pending->snapshot = snapshot;
    m_pending->text = text;
    m_pending->capTimer = m_clock->schedule(kRestoreCapMs, this, [this] { restorePasteboard(); });
    // The target asks for the data when it handles the paste; restoring before that would paste the old clipboard.
    m_pending->fetched = connect(m_clipboard, &IClipboardAccess::dataFetched, this, [this] {
        if (m_pending && !m_pending->graceTimer)
            m_pending->graceTimer = m_clock->schedule(kFetchGraceMs, this, [this] { restorePasteboard(); });
    });
}

void InputWriter::cancelRestoreKeepingText()
{
    if (!m_pending)
        return;
    m_clock->cancel(m_pending->capTimer);
    m_clock->cancel(m_pending->graceTimer);
    disconnect(m_pending->fetched);
    m_pending.reset();
    Q_EMIT restoreSettled();
}

void InputWriter::restorePasteboard()
{
    if (!m_pending || m_pending->checking)
        return;
    m_pending->checking = true;
    m_clock->cancel(m_pending->capTimer);
    m_clock->cancel(m_pending->graceTimer);
    disconnect(m_pending->fetched);
    // Answered at once while the app still owns the clipboard; a clipboard manager holding the text is asked.
    QCoro::connect(m_clipboard->restoreAfterPaste(m_pending->text, m_pending->snapshot), this,
                   [this, checked = m_pending.get()](bool restored) {
                       if (m_pending.get() != checked)
                           return;
                       const bool nothingReadYet = checked->snapshot.completing && checked->snapshot.formats.isEmpty();
                       m_pending.reset();
                       if (restored)
                           Q_EMIT pasteboardRestored();
                       else if (nothingReadYet)
                           CrashLogger::log(kTag,
                                            u"restorePasteboard — the clipboard's owner is still preparing it: the "
                                            u"pasted text stays until it comes"_s);
                       else
                           CrashLogger::log(kTag,
                                            u"restorePasteboard — SKIPPED: the clipboard changed since the paste"_s);
                       Q_EMIT restoreSettled();
                   });
}

QCoro::Task<> InputWriter::restoreSettledByItself()
{
    // Bounded: the cap's timer always fires, and the restore's check of the clipboard is bounded too.
    const QPointer<InputWriter> alive(this);
    while (alive && m_pending)
        co_await qCoro(this, &InputWriter::restoreSettled);
}
