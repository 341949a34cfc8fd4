#include "Platform/IClipboardAccess.h"

namespace {
IClipboardAccess *s_shared = nullptr;
}

IClipboardAccess *IClipboardAccess::shared()
{
    return s_shared;
}

void IClipboardAccess::install(IClipboardAccess *clipboard)
{
    s_shared = clipboard;
}
