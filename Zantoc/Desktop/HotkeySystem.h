#pragma once

#include "Desktop/CaptureKeyEvent.h"
#include "Stores/ShortcutTarget.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Clock;
class ConfigStore;
class ISystemWakeSource;
class KeyboardMonitor;
class RecordingCoordinatorPort;
class ShortcutStore;

/**
 * @brief Turns the held-key reports of the keyboard monitor into shortcut presses for the recording coordinator.
 *
 * A shortcut matches only when exactly its keys are held; a press is accepted at most once per 50 ms and toggles the
 * coordinator (idle: start, recording: stop). Completing a longer shortcut that contains the first within 500 ms
 * switches the running dictation to the longer shortcut's action. Escape cancels; the headphone play key toggles a
 * dictation of its own; capture mode lends the key stream to the shortcut recorder. Main thread only.
 *
 * A shortcut made of one right-hand modifier alone (RightControl, RightShift, RightAlt, RightMeta) fires on a lone
 * tap instead: the key pressed with nothing else held, no mouse button down, and released by the user with no other
 * key, mouse button or wheel step in between (keys outside the key table included, which the monitor reports on
 * their own; a keyboard that goes away while the key is held releases nothing). So Right Control+C, +V, +Z,
 * +Insert, +"=" and +click stay copy, paste, undo, copy, zoom and open-in-new-tab, a Right Control+drag starts
 * nothing, and a longer shortcut containing the key ("RightControl+T") matches as a new press on its completing key.
 */
class HotkeySystem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening WRITE setIsListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isCaptureMode READ isCaptureMode NOTIFY isCaptureModeChanged)
    /** Shortcut texts another program already holds: pressing them also reaches that program. */
    Q_PROPERTY(QStringList shortcutsInUseElsewhere READ shortcutsInUseElsewhere NOTIFY shortcutsInUseElsewhereChanged)

public:
    using CaptureCallback = std::function<void(const CaptureKeyEvent &)>;

    static constexpr quint64 debounceNs = 50'000'000;
    static constexpr quint64 upgradeWindowNs = 500'000'000;

    /**
     * @param coordinator may be null until the coordinator exists (setCoordinator); presses are then only logged
     * @param wakeSource wake-up, session-activation and unlock events; may be null (no such handling)
     */
    HotkeySystem(ShortcutStore *store, KeyboardMonitor *monitor, RecordingCoordinatorPort *coordinator,
                 ConfigStore *config, ISystemWakeSource *wakeSource, Clock *clock, QObject *parent = nullptr);
    ~HotkeySystem() override;

    static HotkeySystem *shared();
    static void install(HotkeySystem *system);

    void setCoordinator(RecordingCoordinatorPort *coordinator) { m_coordinator = coordinator; }

    [[nodiscard]] bool isListening() const { return m_isListening; }
    void setIsListening(bool listening);
    [[nodiscard]] bool isCaptureMode() const { return m_isCaptureMode; }
    [[nodiscard]] QStringList shortcutsInUseElsewhere() const { return m_shortcutsInUseElsewhere; }
    [[nodiscard]] const QList<ShortcutTarget> &targets() const { return m_targets; }
    [[nodiscard]] std::optional<QString> activeShortcut() const { return m_activeShortcut; }
    [[nodiscard]] std::optional<QString> baseShortcut() const { return m_baseShortcut; }

    Q_INVOKABLE void rebuildTargets();
    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void enterCaptureMode();
    Q_INVOKABLE void exitCaptureMode();
    /** Set by the recorder after enterCaptureMode(); cleared by exitCaptureMode(). */
    void setCaptureCallback(CaptureCallback callback) { m_captureCallback = std::move(callback); }

    void onHeadphoneTrigger();
    /** Handles one report of the held keys (the keyboard monitor's callback). */
    void handleStateChange(const QSet<QString> &pressedKeys);
    /** Forgets the press state: no active press, times 0, no previous keys. */
    void resetState();

Q_SIGNALS:
    void isListeningChanged();
    void isCaptureModeChanged();
    void shortcutsInUseElsewhereChanged();

private:
    void handleLoneTap(const QSet<QString> &lowered, const QSet<QString> &previousLowered);
    /**
     * No lone tap after all: something the held keys do not show went down (another key, a mouse button, the wheel),
     * or the keys were let go of without the user (a keyboard went away). cause: for the log.
     */
    void cancelLoneTap(const QString &cause);
    void commitDown(const QString &shortcut);
    void commitUp(const QString &shortcut);
    void triggerAction(const QString &shortcut);
    void upgradeAction(const QString &shortcut);
    void handleWakeOrUnlock();
    void updateShortcutsInUseElsewhere();
    [[nodiscard]] std::optional<QString> actionIdFor(const QString &shortcut) const;
    [[nodiscard]] quint64 nowNs() const;
    [[nodiscard]] QString describePressed(const QSet<QString> &lowered, bool matched) const;
    void log(const QString &message) const;

    // Runs a coordinator call after the current report is handled, as a task nobody waits for.
    void later(std::function<void(RecordingCoordinatorPort *)> call);

    ShortcutStore *m_store;
    QPointer<KeyboardMonitor> m_monitor;
    RecordingCoordinatorPort *m_coordinator;
    ConfigStore *m_config;
    Clock *m_clock;

    bool m_isListening = false;
    bool m_isCaptureMode = false;
    CaptureCallback m_captureCallback;
    QList<ShortcutTarget> m_targets;
    std::optional<QString> m_activeShortcut;
    std::optional<quint64> m_lastDownTime; ///< none: no press since the start or the last reset
    QSet<QString> m_previousPressedKeys;
    quint64 m_upgradeWindowEnd = 0;
    std::optional<QString> m_baseShortcut;
    /** The lone-tap shortcut whose key is down alone so far (its text); cleared when another key joins. */
    std::optional<QString> m_loneTapCandidate;
    QStringList m_shortcutsInUseElsewhere;
};
