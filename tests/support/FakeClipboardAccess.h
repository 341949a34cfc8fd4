#pragma once

#include "Platform/IClipboardAccess.h"

#include <QMimeData>
#include <QStringList>

/** @brief An in-memory clipboard: formats and bytes, an owner flag, and a way to fake a paste fetching the data. */
class FakeClipboardAccess : public IClipboardAccess
{
    Q_OBJECT
public:
    using IClipboardAccess::IClipboardAccess;

    std::unique_ptr<QMimeData> snapshot() override
    {
        ++snapshots;
        if (content.isEmpty())
            return nullptr;
        auto copy = std::make_unique<QMimeData>();
        for (auto it = content.cbegin(); it != content.cend(); ++it)
            copy->setData(it.key(), it.value());
        return copy;
    }
    void setText(const QString &text) override
    {
        content.clear();
        content.insert(QStringLiteral("text/plain"), text.toUtf8());
        owned = true;
        log.append(QStringLiteral("set"));
    }
    void pasteStarting() override { log.append(QStringLiteral("paste")); }
    void restore(std::unique_ptr<QMimeData> data) override
    {
        content.clear();
        if (data) {
            for (const QString &format : data->formats())
                content.insert(format, data->data(format));
            owned = true;
            log.append(QStringLiteral("restore"));
        } else {
            owned = false;
            log.append(QStringLiteral("release"));
        }
    }
    void fetch() { Q_EMIT dataFetched(); }

    QMap<QString, QByteArray> content;
    bool owned = false;
    int snapshots = 0;
    QStringList log;
};
