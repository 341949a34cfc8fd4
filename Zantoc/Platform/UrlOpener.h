#pragma once

#include <QUrl>

#include <memory>

/** @brief Opens a URL in the user's default browser. */
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    /** False when no program could be asked to open it. */
    virtual bool openUrl(const QUrl &url) = 0;

    /** The opener the composition root installed (null before). */
    static UrlOpener *shared();
    static void install(UrlOpener *opener);
};

/** The desktop's default browser. */
std::unique_ptr<UrlOpener> makeUrlOpener();
