/*
 * Backs shared() and install() with one holder for the whole process, constant-initialised so that
 * static construction order cannot affect it.
 */
#include "Platform/IClipboardAccess.h"

#include "Platform/SharedInstance.h"

namespace {
constinit SharedInstance<IClipboardAccess> s_shared{"IClipboardAccess::shared()"};
}

IClipboardAccess *IClipboardAccess::shared()
{
    return s_shared.find();
}

void IClipboardAccess::install(IClipboardAccess *clipboard)
{
    s_shared.install(clipboard);
}
