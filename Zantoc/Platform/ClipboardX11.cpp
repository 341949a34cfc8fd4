#include "Platform/ClipboardX11.h"

#include "Platform/ClipboardOwnerX11.h"
#include "Platform/ClipboardReaderX11.h"

#include <QClipboard>
#include <QCoroThread>
#include <QGuiApplication>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Runs a blocking read on a thread of its own, so that this thread goes on serving its events meanwhile.
template<typename Read>
QCoro::Task<std::invoke_result_t<Read>> readOffThread(Read read)
{
    auto result = std::make_shared<std::invoke_result_t<Read>>();
    const std::unique_ptr<QThread> thread(QThread::create([result, read] { *result = read(); }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    co_return std::move(*result);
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

} // namespace

ClipboardX11::ClipboardX11(QObject *parent)
    : IClipboardAccess(parent)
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
}

QCoro::Task<ClipboardSnapshot> ClipboardX11::snapshot()
{
    if (!m_owner)
        co_return ClipboardSnapshot{};
    const xcb_window_t owner = m_owner->selectionOwner();
    if (owner == XCB_WINDOW_NONE)
        co_return ClipboardSnapshot{};
    if (owner == m_owner->x().window())
        co_return ClipboardSnapshot{.owned = true, .formats = m_owner->content()};
    co_return co_await readOffThread(
        [] { return ClipboardReaderX11::read({.answerWaitMs = kAnswerWaitMs, .totalMs = kReadLimitMs}); });
}

void ClipboardX11::setText(const QString &text)
{
    m_pasteArmed = false;
    if (m_owner)
        m_owner->own(textFormats(text));
    else
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void ClipboardX11::pasteStarting()
{
    if (!m_owner)
        return;
    m_pasteTime = m_owner->serverTime();
    const xcb_window_t focus = m_owner->x().inputFocus();
    m_targetClient = focus != XCB_WINDOW_NONE ? focus & ~m_owner->x().clientIdMask() : 0;
    m_pasteArmed = m_pasteTime != 0 || m_targetClient != 0;
}

QCoro::Task<bool> ClipboardX11::holdsPaste(QString text)
{
    if (!m_owner)
        co_return true;
    const xcb_window_t owner = m_owner->selectionOwner();
    if (owner == XCB_WINDOW_NONE)
        co_return false;
    if (owner == m_owner->x().window())
        co_return true;
    const QByteArray pasted = text.toUtf8();
    co_return co_await readOffThread([] { return ClipboardReaderX11::readText(kAnswerWaitMs); }) == pasted;
}

void ClipboardX11::restore(const ClipboardSnapshot &snapshot)
{
    m_pasteArmed = false;
    if (!m_owner)
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    else if (snapshot.formats.isEmpty())
        m_owner->release();
    else
        m_owner->own(snapshot.formats);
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
