/*
 * Sends the paste chord and Return as fake XTest key events over a private X connection opened in
 * the constructor. Sending and the key-code queries both start from keysyms and look up keycodes
 * on each call, so they name the same keys while the mapping is unchanged. Every operation first
 * checks available(), which turns false for good once the connection is marked dead.
 */
#include "Platform/KeyInjectorX11.h"

#include "Platform/X11ErrorTrap.h"
#include "Platform/X11ExtensionLock.h"

#include <QList>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

KeyInjectorX11::KeyInjectorX11()
{
    const std::lock_guard extensions(X11ExtensionLock::mutex());
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        m_lastError = u"No X display"_s;
        return;
    }
    // When the server goes away the injector just stops working.
    X11ErrorTrap::markDeadOnConnectionLoss(m_display, &m_dead);
    int event = 0, error = 0, major = 0, minor = 0;
    m_xtest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
    if (!m_xtest)
        m_lastError = u"The X server has no XTest extension"_s;
}

KeyInjectorX11::~KeyInjectorX11()
{
    if (m_display) {
        const std::lock_guard extensions(X11ExtensionLock::mutex());
        XCloseDisplay(m_display);
    }
}

bool KeyInjectorX11::available() const
{
    return m_display && m_xtest && !m_dead;
}

bool KeyInjectorX11::modifierHeld()
{
    if (!available())
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return false;
    bool held = false;
    // Only keys that are physically down count; a latched Caps Lock or Num Lock does not turn Ctrl+V into another
    // chord the way a held Alt or Shift does.
    for (int i = 0; i < 8 * map->max_keypermod && !held; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            held = true;
    }
    XFreeModifiermap(map);
    return held;
}

bool KeyInjectorX11::sendPasteChord()
{
    return tap({XK_Control_L, XK_v});
}

bool KeyInjectorX11::sendReturn()
{
    return tap({XK_Return});
}

QSet<int> KeyInjectorX11::pasteChordKeys() const
{
    return evdevCodes({XK_Control_L, XK_v});
}

QSet<int> KeyInjectorX11::returnKeys() const
{
    return evdevCodes({XK_Return});
}

QSet<int> KeyInjectorX11::evdevCodes(const std::initializer_list<unsigned long> &keysyms) const
{
    QSet<int> codes;
    if (!available())
        return codes;
    // X keycodes are evdev codes plus 8.
    for (unsigned long sym : keysyms) {
        // Keysyms without a key give 0 and are left out. Keycode 55, for instance, is reported as
        // evdev 47.
        if (const KeyCode code = XKeysymToKeycode(m_display, sym))
            codes.insert(int(code) - 8);
    }
    return codes;
}

bool KeyInjectorX11::tap(const std::initializer_list<unsigned long> &keysyms)
{
    if (!available())
        return false;
    // All keycodes are resolved before anything is sent, so a missing key cannot leave half a
    // chord pressed.
    QList<KeyCode> codes;
    for (unsigned long sym : keysyms) {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        if (code == 0) {
            m_lastError = u"The keyboard layout has no key for "_s + QString::fromLatin1(XKeysymToString(sym));
            return false;
        }
        codes.append(code);
    }
    X11ErrorTrap trap(m_display);
    bool sent = true;
    // The call stands before "&& sent" so that it runs even after an earlier failure; otherwise
    // releases could be skipped and keys stay down.
    for (KeyCode code : codes)
        sent = XTestFakeKeyEvent(m_display, code, True, CurrentTime) && sent;
    // Releases run in reverse, so Control is still held when V comes up.
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        sent = XTestFakeKeyEvent(m_display, *it, False, CurrentTime) && sent;
    if (!sent || trap.failed()) {
        m_lastError = u"The X server refused the synthetic key events"_s;
        return false;
    }
    return true;
}

std::unique_ptr<IKeyInjector> makeKeyInjector()
{
    return std::make_unique<KeyInjectorX11>();
}
