#pragma once

#include "Platform/IKeyInjector.h"

#include <QStringList>

#include <functional>

/** @brief Records the keys it is asked to send ("paste", "return"); can be told to fail or to report held modifiers. */
class FakeKeyInjector : public IKeyInjector
{
public:
    [[nodiscard]] bool available() const override { return !fail; }
    [[nodiscard]] bool modifierHeld() override
    {
        ++modifierQueries;
        return heldModifier ? heldModifier() : false;
    }
    bool sendPasteChord() override
    {
        sent.append(QStringLiteral("paste"));
        if (onPaste)
            onPaste();
        return !fail;
    }
    bool sendReturn() override
    {
        sent.append(QStringLiteral("return"));
        return !fail;
    }
    [[nodiscard]] QSet<int> pasteChordKeys() const override { return {29, 47}; }
    [[nodiscard]] QSet<int> returnKeys() const override { return {28}; }
    [[nodiscard]] QString lastError() const override { return fail ? QStringLiteral("injection refused") : QString(); }

    QStringList sent;
    bool fail = false;
    int modifierQueries = 0;
    std::function<bool()> heldModifier;
    std::function<void()> onPaste;
};
