#pragma once

#include <QSet>
#include <QString>

#include <memory>

/**
 * @brief Synthetic keys sent to whatever window has the keyboard focus.
 *
 * Every call is synchronous and returns false (with lastError()) when the keys could not be sent.
 */
class IKeyInjector
{
public:
    virtual ~IKeyInjector() = default;

    /** True when keys can be sent at all. */
    [[nodiscard]] virtual bool available() const = 0;
    /** True while any key of a modifier (Shift, Control, Alt, Super, ...) is held down. */
    [[nodiscard]] virtual bool modifierHeld() = 0;
    /** Presses and releases the paste chord (Ctrl+V in the user's layout). */
    virtual bool sendPasteChord() = 0;
    /** Presses and releases Return. */
    virtual bool sendReturn() = 0;
    [[nodiscard]] virtual QString lastError() const = 0;
    /** Keys (evdev codes) that sendPasteChord() presses, so a keyboard watcher can tell them from the user's. */
    [[nodiscard]] virtual QSet<int> pasteChordKeys() const = 0;
    /** Keys (evdev codes) that sendReturn() presses. */
    [[nodiscard]] virtual QSet<int> returnKeys() const = 0;
};

/** Sends keys through XTest. */
std::unique_ptr<IKeyInjector> makeKeyInjector();
