#pragma once

#include "Platform/UrlOpener.h"

#include <QList>
#include <QObject>

/** @brief Records the URLs the app asked to open and announces each one; answers `result`. */
class FakeUrlOpener : public QObject, public UrlOpener
{
    Q_OBJECT
public:
    using QObject::QObject;
    QList<QUrl> opened;
    bool result = true;

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        Q_EMIT urlOpened(url);
        return result;
    }

Q_SIGNALS:
    void urlOpened(const QUrl &url);
};
