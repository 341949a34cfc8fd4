/*
 * Turns the raw events of a keyboard tap into a map of held keys and swallows an event when the
 * held names equal a target set. Events enter through handleTapEvent() under m_lock, where
 * injected keys are filtered out and stale ones purged before m_pressedKeys is updated; changes
 * are then posted as queued calls. In the other direction, start() and clearTargets() change the
 * targets under the lock and release it before applySwallowTargets() hands the key codes to the
 * tap, because that method may take the lock itself. The grab and retry state is used outside the
 * lock, so those calls belong on the object's own thread.
 */
#include "Desktop/KeyboardMonitor.h"

#include "Core/ConfigStore.h"
#include "Platform/Clock.h"
#include "Platform/IFnUsage.h"
#include "Platform/SafeLogFile.h"
#include "Platform/SharedInstance.h"
#include "Stores/ShortcutStore.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

constinit SharedInstance<KeyboardMonitor> s_shared{"KeyboardMonitor::shared()"};

// One flag bit covers both the left and the right key of a family, so handleFlagsChanged() needs
// the code as well to know which of the two moved.
struct ModifierKey {
    int code;
    quint64 family;
};

// evdev codes of the eight modifier keys; their names come from the key-code table.
constexpr ModifierKey kModifierKeys[] = {
    {126, KeyTapFlags::Command}, {125, KeyTapFlags::Command}, {42, KeyTapFlags::Shift},   {56, KeyTapFlags::Option},
    {29, KeyTapFlags::Control},  {54, KeyTapFlags::Shift},    {100, KeyTapFlags::Option}, {97, KeyTapFlags::Control},
};

// Families in the order their stale keys are cleared.
constexpr std::pair<quint64, std::pair<int, int>> kFamilies[] = {
    {KeyTapFlags::Shift, {42, 54}},
    {KeyTapFlags::Control, {29, 97}},
    {KeyTapFlags::Option, {56, 100}},
    {KeyTapFlags::Command, {125, 126}},
};

std::optional<quint64> familyOf(int code)
{
    for (const ModifierKey &key : kModifierKeys) {
        if (key.code == code)
            return key.family;
    }
    return std::nullopt;
}

// A code outside the table gives an empty name, which handleKeyDown() takes as the sign of an
// untracked key.
QString nameOf(int code)
{
    return ShortcutStore::keyCodeTable().value(code);
}

// The inverse of nameOf() for lower-case names. The map is built once, on the first call; Fn is
// answered separately because its code is a pseudo code.
std::optional<int> codeOfLowerName(const QString &lowerName)
{
    static const QHash<QString, int> byLowerName = [] {
        QHash<QString, int> map;
        const QHash<int, QString> &table = ShortcutStore::keyCodeTable();
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            map.insert(it.value().toLower(), it.key());
        return map;
    }();
    if (lowerName == u"fn")
        return KeyboardMonitor::FnKeyCode;
    const auto it = byLowerName.constFind(lowerName);
    if (it == byLowerName.cend())
        return std::nullopt;
    return *it;
}

} // namespace

KeyboardMonitor::KeyboardMonitor(std::unique_ptr<IKeyboardTap> tap, std::unique_ptr<IFnUsage> fnUsage,
                                 ConfigStore *config, Clock *clock, const QString &logPath, QObject *parent)
    : QObject(parent)
    , m_tap(std::move(tap))
    , m_fnUsage(std::move(fnUsage))
    , m_config(config)
    , m_clock(clock)
    , m_logPath(logPath.isEmpty() ? SafeLogFile::folder() + u"zantoc-keyboard.log"_s : logPath)
{
}

KeyboardMonitor::~KeyboardMonitor()
{
    // The tap's threads call back into this object until they are joined: from now on they find it closed.
    {
        QMutexLocker locker(&m_lock);
        m_closed = true;
    }
    // Done after the lock is released: a tap thread may be waiting for m_lock in handleTapEvent(),
    // and joining it with the lock held would deadlock.
    m_tap.reset();
    s_shared.uninstall(this);
}

KeyboardMonitor *KeyboardMonitor::shared()
{
    return s_shared.find();
}

void KeyboardMonitor::install(KeyboardMonitor *monitor)
{
    s_shared.install(monitor);
}

bool KeyboardMonitor::start(Callback callback, const QList<QSet<QString>> &targetKeySets, bool interceptFn)
{
    bool result = false;
    QString failureReason;
    {
        QMutexLocker locker(&m_lock);
        m_callback = std::move(callback);
        m_targetKeySets = targetKeySets;
        m_interceptFn = interceptFn;
        // Clearing posts no report, so the new callback hears nothing until a later event. A key
        // that is still down comes back into the map only through such an event.
        m_pressedKeys.clear();
        if (m_tapCreated) {
            if (interceptFn)
                suppressFnUsage();
            else
                restoreFnUsage();
            result = true;
        } else {
            if (interceptFn)
                suppressFnUsage();
            result = createTap(&failureReason);
        }
    }
    setTapFailureReason(failureReason);
    // Needs the lock released: a refused grab makes applySwallowTargets() lock m_lock again, and
    // the mutex is not recursive.
    if (result)
        applySwallowTargets(targetKeySets, interceptFn);
    return result;
}

// The callback and the held keys stay as they are, so reports go on after the targets are gone.
void KeyboardMonitor::clearTargets()
{
    bool created = false;
    {
        QMutexLocker locker(&m_lock);
        m_targetKeySets.clear();
        m_interceptFn = false;
        restoreFnUsage();
        created = m_tapCreated;
    }
    if (created)
        applySwallowTargets({}, false);
}

void KeyboardMonitor::reconcile()
{
    QMutexLocker locker(&m_lock);
    reconcileLocked();
}

void KeyboardMonitor::ignoreInjectedKeys(const QSet<int> &keyCodes, qint64 windowMs)
{
    QMutexLocker locker(&m_lock);
    const qint64 now = m_clock->monotonicMs();
    // Zero means that no window is open. Leftovers of an expired window must go before the new
    // keys are added, or extending the deadline would bring them back to life.
    if (m_ignoreUntilMs == 0 || now >= m_ignoreUntilMs)
        m_ignoredKeys.clear();
    for (int code : keyCodes)
        m_ignoredKeys.insert(code, false);
    // With a window of 1000 ms, a call at 5000 sets the deadline to 6000 and one at 5400 moves it
    // to 6400, covering the keys of both. Taking the maximum keeps a short later window from
    // cutting a longer one.
    m_ignoreUntilMs = std::max(m_ignoreUntilMs, now + windowMs);
}

bool KeyboardMonitor::tapCreated() const
{
    QMutexLocker locker(&m_lock);
    return m_tapCreated;
}

QSet<QString> KeyboardMonitor::heldKeyNames() const
{
    QMutexLocker locker(&m_lock);
    const QList<QString> names = m_pressedKeys.values();
    return QSet<QString>(names.cbegin(), names.cend());
}

// Runs with m_lock held, so the tap must not call handleTapEvent() or heldKeyVerdict() on this
// thread from inside create(). m_tapCreated is set only on success, which is what lets the next
// start() try again.
bool KeyboardMonitor::createTap(QString *failureReason)
{
    if (!m_tap->create(this, failureReason)) {
        debugLog(u"createTap: tap creation failed ("_s + *failureReason + u')');
        return false;
    }
    m_tapCreated = true;
    debugLog(u"createTap: success"_s);
    return true;
}

TapVerdict KeyboardMonitor::handleTapEvent(const KeyTapEvent &event)
{
    QMutexLocker locker(&m_lock);
    // An event that arrives while the destructor is joining the tap's threads goes through
    // untouched and changes no state.
    if (m_closed)
        return TapVerdict::Pass;

    if (event.type == KeyTapEvent::Type::PointerButton) {
        noteUntrackedInput();
        return TapVerdict::Pass;
    }

    // A disabled tap is exempt from the ignore window, because the held keys must be cleared even
    // while injected keys are awaited.
    if (event.type != KeyTapEvent::Type::TapDisabled && m_ignoreUntilMs != 0) {
        if (m_clock->monotonicMs() < m_ignoreUntilMs) {
            // For an injected left Control (29), the first flag change finds false and stores
            // true; the second finds true and erases the entry. Both return before m_pressedKeys
            // is touched, so the key appears in neither a report nor a match.
            const auto ignored = m_ignoredKeys.find(event.keyCode);
            if (ignored != m_ignoredKeys.end()) {
                // Injected keys go down and up once each; a modifier's second flag change is its release.
                const bool release = event.type == KeyTapEvent::Type::KeyUp
                    || (event.type == KeyTapEvent::Type::FlagsChanged && *ignored);
                if (release)
                    m_ignoredKeys.erase(ignored);
                else
                    *ignored = true;
                if (m_ignoredKeys.isEmpty())
                    m_ignoreUntilMs = 0;
                return TapVerdict::Pass;
            }
        } else {
            // No timer ends the window; the first event after the deadline does, and is then
            // handled as a normal one.
            m_ignoreUntilMs = 0;
            m_ignoredKeys.clear();
        }
    }

    if (event.type == KeyTapEvent::Type::TapDisabled) {
        debugLog(u"tapDisabled: "_s + event.reason + u", re-enabling + clearing state"_s);
        const bool hadKeys = !m_pressedKeys.isEmpty();
        m_pressedKeys.clear();
        if (hadKeys) {
            // Queued before the report of the empty set, so the receiver already knows that the
            // set did not become empty through a release.
            QMetaObject::invokeMethod(this, &KeyboardMonitor::heldKeysLost, Qt::QueuedConnection);
            notifyPressedKeys();
        }
        return TapVerdict::Pass;
    }

    // The event's own key is settled by the event itself; by the time it is handled its state may already have moved
    // on (a released key reads as up while its release is being handled), which is no phantom.
    reconcileLocked(event.keyCode);
    switch (event.type) {
    case KeyTapEvent::Type::KeyDown:
        return handleKeyDown(event);
    case KeyTapEvent::Type::KeyUp:
        // The report goes out even when the code was not in the map, so a callback must cope with
        // receiving the same set twice.
        m_pressedKeys.remove(event.keyCode);
        notifyPressedKeys();
        return TapVerdict::Pass;
    case KeyTapEvent::Type::FlagsChanged:
        return handleFlagsChanged(event, m_interceptFn);
    case KeyTapEvent::Type::SystemDefined:
        handleSystemDefined(event);
        return TapVerdict::Pass;
    case KeyTapEvent::Type::TapDisabled:
    case KeyTapEvent::Type::PointerButton:
        break;
    }
    return TapVerdict::Pass;
}

// Answers for a key that is already down without changing the map; no value means the monitor does
// not hold that key. Modifiers follow the same rule as in handleFlagsChanged(): they are passed on
// unless Fn interception is on.
std::optional<TapVerdict> KeyboardMonitor::heldKeyVerdict(int keyCode)
{
    QMutexLocker locker(&m_lock);
    if (!m_pressedKeys.contains(keyCode))
        return std::nullopt;
    const bool modifier = familyOf(keyCode).has_value();
    if (modifier && !m_interceptFn)
        return TapVerdict::Pass;
    return matchesTrigger() ? TapVerdict::Swallow : TapVerdict::Pass;
}

// Takes no lock, unlike the other two sink calls, so the tap can also call it while m_lock is
// held, for instance from within create().
void KeyboardMonitor::tapNotice(const QString &message)
{
    debugLog(u"tap: "_s + message);
}

TapVerdict KeyboardMonitor::handleKeyDown(const KeyTapEvent &event)
{
    const QString name = nameOf(event.keyCode);
    if (name.isEmpty()) {
        noteUntrackedInput();
        return TapVerdict::Pass;
    }
    const bool wasHeld = m_pressedKeys.contains(event.keyCode);
    m_pressedKeys.insert(event.keyCode, name);
    // A repeated key-down finds the key in the map already and is not reported again.
    if (!wasHeld) {
        if (name == u"Escape")
            debugLog(u"keyDown: ESC (keyCode=0x%1) seen by tap"_s.arg(event.keyCode, 2, 16, QLatin1Char('0')));
        notifyPressedKeys();
        if (event.pointerButtonHeld)
            noteUntrackedInput(); // after the report: the key is held along with the button
    }
    // Decided for repeats too: while the held set still matches, the repeats of a swallowed key
    // are swallowed with it.
    return matchesTrigger() ? TapVerdict::Swallow : TapVerdict::Pass;
}

TapVerdict KeyboardMonitor::handleFlagsChanged(const KeyTapEvent &event, bool interceptFn)
{
    bool changed = false;
    // Fn is judged by its flag alone, whichever key the event names.
    const bool fnDown = event.flags & KeyTapFlags::SecondaryFn;
    if (m_pressedKeys.contains(FnKeyCode) && !fnDown) {
        m_pressedKeys.remove(FnKeyCode);
        changed = true;
    } else if (!m_pressedKeys.contains(FnKeyCode) && fnDown) {
        m_pressedKeys.insert(FnKeyCode, u"FN"_s);
        changed = true;
    }

    if (const auto family = familyOf(event.keyCode)) {
        // The event does not say whether the key went down or up, so the map decides. With both
        // Shift keys held, an event for 42 still carries the Shift flag because of 54; since 42 is
        // in the map, it is taken as released and 54 stays. A key not in the map is added only if
        // its family's flag is set.
        if (m_pressedKeys.contains(event.keyCode)) {
            m_pressedKeys.remove(event.keyCode);
            changed = true;
        } else if (event.flags & *family) {
            m_pressedKeys.insert(event.keyCode, nameOf(event.keyCode));
            changed = true;
        }
    }

    // A family whose flag is clear has no key down: this also clears a modifier whose release was missed.
    for (const auto &[flag, codes] : kFamilies) {
        // If the release of 29 was missed, the next flag change with Control clear, even one
        // caused by Shift, removes it here.
        if (event.flags & flag)
            continue;
        if (m_pressedKeys.remove(codes.first) > 0)
            changed = true;
        if (m_pressedKeys.remove(codes.second) > 0)
            changed = true;
    }

    // An event that moved nothing is passed on even if the held set matches a target.
    if (!changed)
        return TapVerdict::Pass;
    notifyPressedKeys();
    if (event.pointerButtonHeld)
        noteUntrackedInput(); // after the report: the key is held along with the button
    return interceptFn && matchesTrigger() ? TapVerdict::Swallow : TapVerdict::Pass;
}

void KeyboardMonitor::handleSystemDefined(const KeyTapEvent &event)
{
    if (!m_config || !m_config->headphoneTriggerEnabledAtomic())
        return;
    // The event is captured by value because the lambda runs later, after the caller's reference
    // may be gone. Only the press of play/pause emits; its release does nothing.
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            if (event.mediaKey == MediaKeys::PlayPause && event.mediaKeyDown)
                Q_EMIT headphoneTriggerPressed();
        },
        Qt::QueuedConnection);
}

void KeyboardMonitor::noteUntrackedInput()
{
    // Only a held key can be waiting for a lone release; typing and clicking with nothing held stay off the queue.
    if (m_pressedKeys.isEmpty())
        return;
    QMetaObject::invokeMethod(this, &KeyboardMonitor::untrackedInputWhileHeld, Qt::QueuedConnection);
}

// Compares whole sets, so holding Shift and A does not match a target of A alone. The held names
// are lowered first because the targets are given in lower case.
bool KeyboardMonitor::matchesTrigger() const
{
    QSet<QString> held;
    for (const QString &name : m_pressedKeys)
        held.insert(name.toLower());
    for (const QSet<QString> &target : m_targetKeySets) {
        // A lone right-hand modifier fires on its release and is never swallowed, so its chords stay intact.
        if (target == held && !ShortcutStore::firesOnLoneTap(target))
            return true;
    }
    return false;
}

void KeyboardMonitor::reconcileLocked(std::optional<int> except)
{
    if (m_closed)
        return;
    QList<int> candidates;
    for (auto it = m_pressedKeys.cbegin(); it != m_pressedKeys.cend(); ++it) {
        // Fn and the modifiers are left out because handleFlagsChanged() settles them from the
        // flags. With no exception given, the comparison with the empty optional is true for every
        // code.
        if (it.key() != FnKeyCode && !familyOf(it.key()) && it.key() != except)
            candidates.append(it.key());
    }
    if (candidates.isEmpty())
        return;
    const std::optional<QSet<int>> down = m_tap->keysDown();
    // No answer from the platform is not the same as no key down: the held keys are kept.
    if (!down)
        return;
    for (int code : std::as_const(candidates)) {
        if (!down->contains(code)) {
            debugLog(u"reconcile: purged phantom key keyCode="_s + QString::number(code));
            // The purge posts no report of its own; the callback sees the smaller set with the
            // next report.
            m_pressedKeys.remove(code);
        }
    }
}

void KeyboardMonitor::notifyPressedKeys()
{
    // The callback and the names are copied under the lock, so the queued lambda reads no member
    // and delivers the set as it was at this change. A report already queued when start() replaces
    // the callback still goes to the old one.
    const Callback callback = m_callback;
    const QList<QString> names = m_pressedKeys.values();
    const QSet<QString> held(names.cbegin(), names.cend());
    QMetaObject::invokeMethod(
        this,
        [callback, held] {
            if (callback)
                callback(held);
        },
        Qt::QueuedConnection);
}

void KeyboardMonitor::suppressFnUsage()
{
    // A value of -1 means nothing is saved. Without this check a second start() would save the 0
    // written below as the value to restore.
    if (m_savedFnUsageType != -1)
        return;
    const std::optional<int> current = m_fnUsage ? m_fnUsage->currentType() : std::nullopt;
    // When the current type cannot be read, 2 is kept as the value to go back to; restoreFnUsage()
    // allows for that case.
    m_savedFnUsageType = current.value_or(2);
    if (!m_fnUsage || !m_fnUsage->canWrite())
        return;
    // From 0 the writes are 1 and then 0, for the reason given in restoreFnUsage(); from another
    // value a single 0 is enough.
    if (current && *current == 0)
        m_fnUsage->write(1);
    m_fnUsage->write(0);
}

void KeyboardMonitor::restoreFnUsage()
{
    if (m_savedFnUsageType == -1)
        return;
    const int saved = m_savedFnUsageType;
    // Reset before any early return, so the next suppression reads the system's value afresh.
    m_savedFnUsageType = -1;
    if (!m_fnUsage || !m_fnUsage->canWrite())
        return;
    const std::optional<int> current = m_fnUsage->currentType();
    // Writing the value the system already holds does not re-apply it, so step through another value first.
    if (current && *current == saved)
        m_fnUsage->write(saved == 0 ? 1 : 0);
    else if (!current && saved == 2)
        m_fnUsage->write(0);
    // Saved 2 with current 0 needs just this write; saved 0 with current 0 writes 1 first. If the
    // current type is unreadable and 2 was saved, 0 is written first, since the system may already
    // hold 2.
    m_fnUsage->write(saved);
}

void KeyboardMonitor::debugLog(const QString &message)
{
    const QString line = u'[' + SafeLogFile::timestampNow() + u"] "_s + message + u'\n';
    SafeLogFile::append(m_logPath, line.toUtf8(), true);
}

void KeyboardMonitor::applySwallowTargets(const QList<QSet<QString>> &targetKeySets, bool interceptFn)
{
    // This call replaces a pending retry, which would otherwise repeat the same request later.
    if (m_grabRetry != 0) {
        m_clock->cancel(m_grabRetry);
        m_grabRetry = 0;
    }
    // On a retry the arguments are these same members, and the assignments change nothing.
    m_swallowKeySets = targetKeySets;
    m_swallowIntercept = interceptFn;

    QList<SwallowTarget> targets;
    QList<int> targetIndex; // position in targetKeySets of each entry in targets
    for (qsizetype i = 0; i < targetKeySets.size(); ++i) {
        if (ShortcutStore::firesOnLoneTap(targetKeySets.at(i)))
            continue; // never grabbed: a grab would hold back every chord with that key
        SwallowTarget target;
        bool known = true;
        for (const QString &name : targetKeySets.at(i)) {
            const auto code = codeOfLowerName(name);
            if (!code) {
                known = false; // a key the tap never reports cannot complete the target
                break;
            }
            target.keyCodes.append(*code);
        }
        // An empty key set passes the name check but yields no codes, so it is left out here.
        if (known && !target.keyCodes.isEmpty()) {
            targets.append(target);
            targetIndex.append(int(i));
        }
    }

    // Called without m_lock, so events on the tap's threads are not held up while the grabs are
    // made.
    const QMap<int, QString> refused = m_tap->setSwallowTargets(targets, interceptFn);
    QList<QSet<QString>> unavailable;
    if (!refused.isEmpty()) {
        QMutexLocker locker(&m_lock);
        for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
            // Refusals are numbered by position in targets, which can be shorter than
            // targetKeySets. If set 0 was skipped, refusal 0 belongs to set 1, and targetIndex
            // leads back to it.
            const QSet<QString> &keys = targetKeySets.at(targetIndex.at(it.key()));
            if (!m_unavailableKeySets.contains(keys)) { // once, not at every retry
                QStringList sorted(keys.cbegin(), keys.cend());
                sorted.sort();
                debugLog(u"grab refused: ["_s + sorted.join(u", "_s) + u"] "_s + it.value());
            }
            if (!unavailable.contains(keys))
                unavailable.append(keys);
        }
    }
    if (!unavailable.isEmpty()) {
        // X tells nobody when a grab is let go: ask again now and then.
        m_grabRetry = m_clock->schedule(grabRetryMs, this, [this] {
            // The timer has fired, so its id is dropped before applySwallowTargets() could try to
            // cancel it.
            m_grabRetry = 0;
            applySwallowTargets(m_swallowKeySets, m_swallowIntercept);
        });
    }
    // A retry with the same outcome stays silent; one that succeeds leaves an empty list, which
    // differs and is announced.
    if (unavailable != m_unavailableKeySets) {
        m_unavailableKeySets = unavailable;
        Q_EMIT unavailableKeySetsChanged();
    }
}

// start() also calls this with an empty reason after success, which clears the message of an
// earlier failure.
void KeyboardMonitor::setTapFailureReason(const QString &reason)
{
    if (reason == m_tapFailureReason)
        return;
    m_tapFailureReason = reason;
    Q_EMIT tapFailureReasonChanged();
}
