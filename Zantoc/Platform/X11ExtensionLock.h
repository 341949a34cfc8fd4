#pragma once

#include <mutex>

/**
 * @brief Held while this process opens, sets up or closes an X connection that uses the XInput 2 or XTest
 * extension.
 *
 * libXi, libXtst and libXext's generic-event support keep process-wide records of each display's extension state,
 * which they create, extend and drop without a lock of their own (XInitThreads only guards a single connection). The
 * permission check does this on a worker thread while the main thread sets up the key injector and the keyboard
 * watch; done at the same moment, it corrupted the heap. Events read later on an open connection need no lock.
 */
namespace X11ExtensionLock {
inline std::mutex &mutex()
{
    static std::mutex lock;
    return lock;
}
} // namespace X11ExtensionLock
