#include "Platform/UrlOpenerDesktop.h"

#include <QDesktopServices>

bool UrlOpenerDesktop::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
