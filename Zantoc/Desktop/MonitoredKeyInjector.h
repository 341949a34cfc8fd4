#pragma once

#include "Platform/IKeyInjector.h"

#include <QPointer>

class KeyboardMonitor;

/**
 * @brief Sends the app's synthetic keys through another injector and tells the keyboard monitor beforehand, so the
 * app's own Ctrl+V and Return are not taken for the user's keys (they could complete or break a shortcut).
 *
 * Where InputWriter is used, its injectingKeys() signal connected to KeyboardMonitor::ignoreInjectedKeys() does the
 * same; this wrapper serves code that drives an injector directly.
 */
class MonitoredKeyInjector : public IKeyInjector
{
public:
    /** The longest the monitor ignores the injected keys after a send; it stops as soon as their releases are seen. */
    static constexpr qint64 injectionWindowMs = 1000;

    MonitoredKeyInjector(IKeyInjector *inner, KeyboardMonitor *monitor);

    [[nodiscard]] bool available() const override;
    [[nodiscard]] bool modifierHeld() override;
    bool sendPasteChord() override;
    bool sendReturn() override;
    [[nodiscard]] QString lastError() const override;
    [[nodiscard]] QSet<int> pasteChordKeys() const override;
    [[nodiscard]] QSet<int> returnKeys() const override;

private:
    IKeyInjector *m_inner;
    QPointer<KeyboardMonitor> m_monitor;
};
