#pragma once

#include "Platform/IKeyInjector.h"

#include <QPointer>

class KeyboardMonitor;

/**
 * @brief Sends the app's synthetic keys through another injector and tells the keyboard monitor beforehand, so the
 * app's own Ctrl+V and Return are not taken for the user's keys (they could complete or break a shortcut).
 *
 * The monitor learns evdev codes of the US positions (Left Control, V, Return); a layout that puts "v" elsewhere
 * leaves that one key visible to the monitor.
 */
class MonitoredKeyInjector : public IKeyInjector
{
public:
    /** How long the monitor ignores the injected keys after each send. */
    static constexpr qint64 injectionWindowMs = 1000;

    MonitoredKeyInjector(IKeyInjector *inner, KeyboardMonitor *monitor);

    [[nodiscard]] bool available() const override;
    [[nodiscard]] bool modifierHeld() override;
    bool sendPasteChord() override;
    bool sendReturn() override;
    [[nodiscard]] QString lastError() const override;

private:
    IKeyInjector *m_inner;
    QPointer<KeyboardMonitor> m_monitor;
};
