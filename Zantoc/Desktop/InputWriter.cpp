#include "Desktop/InputWriter.h"

#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "Core/TextRules.h"
#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IClipboardAccess.h"
#include "Platform/IKeyInjector.h"
#include "Platform/SharedInstance.h"

#include <QCoreApplication>
#include <QMimeData>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<InputWriter> s_shared{"InputWriter::shared()"};
}

struct InputWriter::PendingRestore {
    std::unique_ptr<QMimeData> snapshot;
    Clock::TimerId capTimer = 0;
    Clock::TimerId graceTimer = 0;
    QMetaObject::Connection fetched;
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

QCoro::Task<WriteResult> InputWriter::write(QString text)
{
    if (text.isEmpty())
        co_return WriteResult{true, 0, std::nullopt};

    // A restore still waiting from the previous paste runs first, so this snapshot holds the user's clipboard and
    // not the previous dictation.
    restorePasteboard();

    const bool keepOnClipboard = m_config->copyToClipboard();
    std::unique_ptr<QMimeData> snapshot;
    if (!keepOnClipboard)
        snapshot = m_clipboard->snapshot();
    m_clipboard->setText(text);

    if (!m_trust->isTrusted()) {
        if (!keepOnClipboard && snapshot)
            m_clipboard->restore(std::move(snapshot));
        NotificationCenter::shared()->post(NotificationCenter::navigateToPermissions());
        co_return WriteResult{false, 0, u"Accessibility access required"_s};
    }

    const qint64 waitStart = m_clock->monotonicMs();
    while (m_keys->modifierHeld() && m_clock->monotonicMs() - waitStart < kModifierWaitMs)
        co_await m_clock->sleep(kModifierPollMs);

    if (!keepOnClipboard)
        beginRestore(std::move(snapshot));
    m_clipboard->pasteStarting();
    if (!postPasteShortcut()) {
        QString message = m_keys->lastError();
        if (message.isEmpty())
            message = u"The paste keys could not be sent"_s;
        // Nothing was pasted: put the user's clipboard back at once, as for a missing permission.
        if (m_pending && m_pending->snapshot)
            restorePasteboard();
        else if (m_pending)
            cancelRestoreKeepingText();
        co_return WriteResult{false, 0, message};
    }
    co_return WriteResult{true, characterCount(text), std::nullopt};
}

QCoro::Task<WriteResult> InputWriter::writeThenEnter(QString text)
{
    const WriteResult result = co_await write(text);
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

void InputWriter::beginRestore(std::unique_ptr<QMimeData> snapshot)
{
    m_pending = std::make_unique<PendingRestore>();
    m_pending->snapshot = std::move(snapshot);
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
}

void InputWriter::restorePasteboard()
{
    if (!m_pending)
        return;
    std::unique_ptr<PendingRestore> pending = std::move(m_pending);
    m_clock->cancel(pending->capTimer);
    m_clock->cancel(pending->graceTimer);
    disconnect(pending->fetched);
    m_clipboard->restore(std::move(pending->snapshot));
    Q_EMIT pasteboardRestored();
}
