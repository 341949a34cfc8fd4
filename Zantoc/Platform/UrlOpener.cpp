#include "Platform/UrlOpener.h"

namespace {
UrlOpener *s_shared = nullptr;
}

UrlOpener *UrlOpener::shared()
{
    return s_shared;
}

void UrlOpener::install(UrlOpener *opener)
{
    s_shared = opener;
}
