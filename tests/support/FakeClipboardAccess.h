#pragma once

#include "Platform/IClipboardAccess.h"

#include <QMap>
#include <QStringList>

#include <QCoroSignal>

/**
 * @brief An in-memory clipboard: formats and bytes, an owner flag, and ways to fake a paste fetching the data, an
 * owner that answers nothing, another client holding the clipboard, and a copy begun while the user speaks.
 */
class FakeClipboardAccess : public IClipboardAccess
{
    Q_OBJECT
public:
    using IClipboardAccess::IClipboardAccess;

    void beginSnapshot() override
    {
        ++begun;
        begunCopy = copy();
        log.append(QStringLiteral("begin"));
    }
    void dropSnapshot() override
    {
        if (begunCopy)
            log.append(QStringLiteral("drop"));
        begunCopy.reset();
    }
    QCoro::Task<ClipboardSnapshot> snapshot() override
    {
        ++snapshots;
        if (snapshotLater)
            co_await qCoro(this, &FakeClipboardAccess::snapshotAnswered);
        // A copy begun earlier holds the clipboard as it was then, while nothing was copied since.
        std::optional<ClipboardSnapshot> begunEarlier = std::exchange(begunCopy, std::nullopt);
        if (begunEarlier && !changedSinceBegin)
            co_return *begunEarlier;
        co_return copy();
    }
    bool setText(const QString &text) override
    {
        if (refuseTake)
            return false;
        content.clear();
        content.insert(QStringLiteral("text/plain"), text.toUtf8());
        owned = true;
        unreadable = false;
        ++ownership;
        log.append(QStringLiteral("set"));
        return true;
    }
    QCoro::Task<TextOnClipboard> holdsText(QString text) override
    {
        if (textUnanswered)
            co_return TextOnClipboard::Unknown;
        if (textInPart)
            co_return TextOnClipboard::HeldInPart;
        co_return content == QMap<QString, QByteArray>{{QStringLiteral("text/plain"), text.toUtf8()}}
            ? TextOnClipboard::Held
            : TextOnClipboard::Replaced;
    }
    void pasteStarting() override
    {
        pasteOwnership = ownership;
        log.append(QStringLiteral("paste"));
    }
    QCoro::Task<bool> restoreAfterPaste(QString text, ClipboardSnapshot snapshot) override
    {
        // Nothing of it read yet: the pasted text stays until the rest comes.
        if (snapshot.completing && snapshot.formats.isEmpty()) {
            log.append(QStringLiteral("await rest"));
            co_return false;
        }
        // Another client holding the text (a clipboard manager) answers only when answerHoldsPaste() is called.
        bool holds = false;
        if (owned) {
            holds = ownership == pasteOwnership;
        } else {
            const QMap<QString, QByteArray> asked = content;
            if (answerLater)
                co_await qCoro(this, &FakeClipboardAccess::holdsPasteAnswered);
            // A copy made while the other client was asked wins.
            holds = asked == QMap<QString, QByteArray>{{QStringLiteral("text/plain"), text.toUtf8()}}
                && content == asked && !owned;
        }
        if (holds)
            restore(snapshot);
        co_return holds;
    }
    void restore(const ClipboardSnapshot &snapshot) override
    {
        content.clear();
        for (const ClipboardFormat &format : snapshot.formats)
            content.insert(QString::fromLatin1(format.target), format.data);
        owned = !snapshot.formats.isEmpty();
        ++ownership;
        log.append(owned ? QStringLiteral("restore") : QStringLiteral("release"));
    }
    void fetch() { Q_EMIT dataFetched(); }
    void answerHoldsPaste() { Q_EMIT holdsPasteAnswered(); }
    void answerSnapshot() { Q_EMIT snapshotAnswered(); }
    /** Another client takes the clipboard with this text. */
    void copyElsewhere(const QString &text)
    {
        content = {{QStringLiteral("text/plain"), text.toUtf8()}};
        owned = false;
        changedSinceBegin = true;
    }
    /** The app itself takes the clipboard for a copy of its own (the history's Copy). */
    void copyThroughTheApp(const QString &text)
    {
        content = {{QStringLiteral("text/plain"), text.toUtf8()}};
        owned = true;
        ++ownership;
    }

    QMap<QString, QByteArray> content;
    bool owned = false;
    bool unreadable = false; // the owner answers nothing: snapshots hold no format
    bool stillComing = false; // with unreadable: the owner is still preparing every format, snapshots are completing
    bool answerLater = false; // another client holding the clipboard answers only on answerHoldsPaste()
    bool refuseTake = false; // setText() cannot take the clipboard
    bool snapshotLater = false; // snapshot() waits for answerSnapshot()
    bool textUnanswered = false; // right before the paste keys, the clipboard's owner does not answer holdsText()
    bool textInPart = false; // right before the paste keys, the clipboard's owner serves only part of the text
    bool changedSinceBegin = false; // the clipboard changed after beginSnapshot()
    int snapshots = 0;
    int begun = 0;
    QStringList log;

Q_SIGNALS:
    void holdsPasteAnswered();
    void snapshotAnswered();

private:
    ClipboardSnapshot copy() const
    {
        ClipboardSnapshot copy{.owned = !content.isEmpty(), .completing = stillComing && !content.isEmpty()};
        if (!unreadable) {
            for (auto it = content.cbegin(); it != content.cend(); ++it)
                copy.formats.append({it.key().toLatin1(), it.key().toLatin1(), 8, it.value()});
        }
        return copy;
    }

    std::optional<ClipboardSnapshot> begunCopy;
    int ownership = 0;
    int pasteOwnership = -1;
};
