#pragma once

#include "Platform/IKeyboardTap.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ConfigStore;
class IFnUsage;

/**
 * @brief Keeps the set of keys held anywhere on the desktop, reports every change of it to the main thread, and
 * swallows the key event that completes a shortcut (never a lone right-hand modifier, which fires on its release).
 *
 * The logic here is platform-neutral: a tap (IKeyboardTap) feeds it events on the tap's own thread, and everything
 * below runs under one lock. Reports, the headphone trigger and the grab-conflict property reach the main thread
 * (the thread this object lives on) through queued calls, in the order the changes happened.
 */
class KeyboardMonitor : public QObject, private IKeyboardTapSink
{
    Q_OBJECT
    Q_PROPERTY(QString tapFailureReason READ tapFailureReason NOTIFY tapFailureReasonChanged)

public:
    using Callback = std::function<void(const QSet<QString> &)>;

    /** Pseudo key code under which the Fn key is held. */
    static constexpr int FnKeyCode = -1;

    /**
     * @param config source of the headphone-trigger flag, read on the tap thread (may be null: no headphone key)
     * @param logPath the debug log; empty means "zantoc-keyboard.log" in the log folder
     */
    KeyboardMonitor(std::unique_ptr<IKeyboardTap> tap, std::unique_ptr<IFnUsage> fnUsage, ConfigStore *config,
                    Clock *clock, const QString &logPath = QString(), QObject *parent = nullptr);
    ~KeyboardMonitor() override;

    static KeyboardMonitor *shared();
    static void install(KeyboardMonitor *monitor);

    /**
     * Stores the callback, the targets (lower-case key names) and interceptFn, forgets the held keys, switches the
     * system Fn action, and creates the tap when it does not exist yet. False when the tap could not be created;
     * the next start tries again.
     */
    bool start(Callback callback, const QList<QSet<QString>> &targetKeySets, bool interceptFn);
    /** Forgets the targets (nothing is swallowed any more) and restores the system Fn action. */
    void clearTargets();
    /** Drops held keys that the platform says are no longer down. Takes the lock. */
    void reconcile();

    /**
     * Ignores the next press and release of each of these keys (evdev codes): the app's own synthetic keys (its
     * paste chord and Return) must not count as the user's. A key counts again as soon as its injected release has
     * been seen, so the user's own Left Control or V right after a paste is not hidden; windowMs caps the wait for
     * releases that never show. A call within a running window adds its keys and extends the cap. Any thread.
     */
    void ignoreInjectedKeys(const QSet<int> &keyCodes, qint64 windowMs);

    /** While a grab is refused, how often it is tried again: the other program may let go of the key. */
    static constexpr qint64 grabRetryMs = 3000;

    /**
     * The target key sets (lower-case names, as given to start()) whose completing key another program holds: the
     * platform refused the key grab, so the shortcut reaches that program too. Refused grabs are tried again every
     * grabRetryMs until they succeed or the targets change.
     */
    [[nodiscard]] QList<QSet<QString>> unavailableKeySets() const { return m_unavailableKeySets; }
    /** Why the tap could not be created; empty while it works or before the first start. */
    [[nodiscard]] QString tapFailureReason() const { return m_tapFailureReason; }
    [[nodiscard]] QString logPath() const { return m_logPath; }
    [[nodiscard]] bool tapCreated() const;
    /** The held key names now (tests, diagnostics). */
    [[nodiscard]] QSet<QString> heldKeyNames() const;

Q_SIGNALS:
    /** The headphone play key was pressed (main thread). */
    void headphoneTriggerPressed();
    /**
     * While keys were held, something went down that the held set does not show: a key outside the key table
     * (minus, Insert, the keypad, F13 ...), a mouse button or a wheel step; or a key went down while a mouse button
     * was held already. For the matcher that is another key between the press and the release of the held ones.
     * Main thread, in order with the reports.
     */
    void untrackedInputWhileHeld();
    /**
     * The held keys were dropped without the user releasing them (the tap missed events, a keyboard went away): the
     * report of the empty set that follows is no release. Main thread, in order with the reports.
     */
    void heldKeysLost();
    void unavailableKeySetsChanged();
    void tapFailureReasonChanged();

private:
    // IKeyboardTapSink, called on the tap thread.
    TapVerdict handleTapEvent(const KeyTapEvent &event) override;
    std::optional<TapVerdict> heldKeyVerdict(int keyCode) override;
    void tapNotice(const QString &message) override;

    // These run with m_lock held.
    bool createTap(QString *failureReason);
    TapVerdict handleKeyDown(const KeyTapEvent &event);
    TapVerdict handleFlagsChanged(const KeyTapEvent &event, bool interceptFn);
    void handleSystemDefined(const KeyTapEvent &event);
    void noteUntrackedInput();
    [[nodiscard]] bool matchesTrigger() const;
    void reconcileLocked(std::optional<int> except = std::nullopt);
    void notifyPressedKeys();
    void suppressFnUsage();
    void restoreFnUsage();
    void debugLog(const QString &message);

    // Main thread.
    void applySwallowTargets(const QList<QSet<QString>> &targetKeySets, bool interceptFn);
    void setTapFailureReason(const QString &reason);

    mutable QMutex m_lock;
    std::unique_ptr<IKeyboardTap> m_tap;
    std::unique_ptr<IFnUsage> m_fnUsage;
    ConfigStore *m_config;
    Clock *m_clock;
    QString m_logPath;

    Callback m_callback;
    QList<QSet<QString>> m_targetKeySets;
    bool m_interceptFn = false;
    QMap<int, QString> m_pressedKeys;
    bool m_tapCreated = false;
    bool m_closed = false;
    int m_savedFnUsageType = -1;
    /** Injected keys still to be seen: evdev code -> whether their press has been seen. */
    QHash<int, bool> m_ignoredKeys;
    qint64 m_ignoreUntilMs = 0;

    QList<QSet<QString>> m_unavailableKeySets;
    // What the tap was last asked to swallow (main thread), for the retry of refused grabs.
    QList<QSet<QString>> m_swallowKeySets;
    bool m_swallowIntercept = false;
    quint64 m_grabRetry = 0;
    QString m_tapFailureReason;
};
