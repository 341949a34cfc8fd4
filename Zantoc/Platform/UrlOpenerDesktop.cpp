/*
 * Passes URLs to QDesktopServices and returns its result as the opener's own.
 */
#include "Platform/UrlOpenerDesktop.h"

#include <QDesktopServices>

bool UrlOpenerDesktop::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

std::unique_ptr<UrlOpener> makeUrlOpener()
{
    return std::make_unique<UrlOpenerDesktop>();
}
