/*
 * Keeps the process-wide opener in one SharedInstance slot that install() fills and shared()
 * reads.
 */
#include "Platform/UrlOpener.h"

#include "Platform/SharedInstance.h"

namespace {
constinit SharedInstance<UrlOpener> s_shared{"UrlOpener::shared()"};
}

UrlOpener *UrlOpener::shared()
{
    return s_shared.find();
}

void UrlOpener::install(UrlOpener *opener)
{
    s_shared.install(opener);
}
