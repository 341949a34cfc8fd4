#pragma once

#include "Platform/IKeyInjector.h"

#include <atomic>

struct _XDisplay;

/** @brief XTest key injection on a connection of its own; keycodes come from the current keyboard mapping. */
class KeyInjectorX11 : public IKeyInjector
{
public:
    /** Opens the default display ($DISPLAY); available() is false when it cannot be opened or lacks XTest. */
    KeyInjectorX11();
    ~KeyInjectorX11() override;

    [[nodiscard]] bool available() const override;
    [[nodiscard]] bool modifierHeld() override;
    bool sendPasteChord() override;
    bool sendReturn() override;
    [[nodiscard]] QString lastError() const override { return m_lastError; }
    [[nodiscard]] QSet<int> pasteChordKeys() const override;
    [[nodiscard]] QSet<int> returnKeys() const override;

private:
    bool tap(const std::initializer_list<unsigned long> &keysyms);
    [[nodiscard]] QSet<int> evdevCodes(const std::initializer_list<unsigned long> &keysyms) const;

    _XDisplay *m_display = nullptr;
    bool m_xtest = false;
    std::atomic_bool m_dead = false;
    QString m_lastError;
};
