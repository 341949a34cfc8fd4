#pragma once

#include "Platform/UrlOpener.h"

/** @brief UrlOpener through QDesktopServices (xdg-open on Linux desktops). */
class UrlOpenerDesktop : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override;
};
