#pragma once

#include "Platform/IClipboardAccess.h"

#include <QMap>
#include <QStringList>

#include <QCoroSignal>

/**
 * @brief An in-memory clipboard: formats and bytes, an owner flag, and ways to fake a paste fetching the data, an
 * owner that answers nothing, and another client holding the clipboard.
 */
class FakeClipboardAccess : public IClipboardAccess
{
    Q_OBJECT
public:
    using IClipboardAccess::IClipboardAccess;

    QCoro::Task<ClipboardSnapshot> snapshot() override
    {
        ++snapshots;
        ClipboardSnapshot copy{.owned = !content.isEmpty()};
        if (!unreadable) {
            for (auto it = content.cbegin(); it != content.cend(); ++it)
                copy.formats.append({it.key().toLatin1(), it.key().toLatin1(), 8, it.value()});
        }
        co_return copy;
    }
    void setText(const QString &text) override
    {
        content.clear();
        content.insert(QStringLiteral("text/plain"), text.toUtf8());
        owned = true;
        unreadable = false;
        log.append(QStringLiteral("set"));
    }
    void pasteStarting() override { log.append(QStringLiteral("paste")); }
    QCoro::Task<bool> holdsPaste(QString text) override
    {
        // Another client holding the text (a clipboard manager) answers only when answerHoldsPaste() is called.
        if (!owned && answerLater)
            co_await qCoro(this, &FakeClipboardAccess::holdsPasteAnswered);
        co_return owned || content == QMap<QString, QByteArray>{{QStringLiteral("text/plain"), text.toUtf8()}};
    }
    void restore(const ClipboardSnapshot &snapshot) override
    {
        content.clear();
        for (const ClipboardFormat &format : snapshot.formats)
            content.insert(QString::fromLatin1(format.target), format.data);
        owned = !snapshot.formats.isEmpty();
        log.append(owned ? QStringLiteral("restore") : QStringLiteral("release"));
    }
    void fetch() { Q_EMIT dataFetched(); }
    void answerHoldsPaste() { Q_EMIT holdsPasteAnswered(); }
    /** Another client takes the clipboard with this text. */
    void copyElsewhere(const QString &text)
    {
        content = {{QStringLiteral("text/plain"), text.toUtf8()}};
        owned = false;
    }

    QMap<QString, QByteArray> content;
    bool owned = false;
    bool unreadable = false; // the owner answers nothing: snapshots hold no format
    bool answerLater = false; // holdsPaste() waits for answerHoldsPaste() while another client holds the clipboard
    int snapshots = 0;
    QStringList log;

Q_SIGNALS:
    void holdsPasteAnswered();
};
