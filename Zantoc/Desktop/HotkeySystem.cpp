/*
 * Turns the monitor's set of held keys into commands for the recording coordinator.
 * rebuildTargets() parses the stored shortcuts into m_targets and startMonitoring() hands their
 * key sets to the monitor, so they run in that order; each reported change of held keys then
 * enters handleStateChange(). A match passes through commitDown(), which debounces, to
 * triggerAction(), which starts or stops a recording depending on the coordinator's state, so
 * shortcuts work as toggles. Releasing the keys only frees the shortcut for the next press.
 * Capture mode diverts the same key stream to a callback.
 */
#include "Desktop/HotkeySystem.h"

#include "Core/ConfigStore.h"
#include "Core/CrashLogger.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/RecordingCoordinatorPort.h"
#include "Platform/Clock.h"
#include "Platform/ISystemWakeSource.h"
#include "Platform/SharedInstance.h"
#include "Stores/ShortcutStore.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constinit SharedInstance<HotkeySystem> s_shared{"HotkeySystem::shared()"};

QString orNil(const std::optional<QString> &text)
{
    return text ? *text : u"nil"_s;
}

bool containsAll(const QSet<QString> &set, const QSet<QString> &subset)
{
    return std::all_of(subset.cbegin(), subset.cend(), [&](const QString &key) { return set.contains(key); });
}

const QSet<QString> &lowerModifierNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const QString &name : ShortcutStore::modifierKeys())
            set.insert(name.toLower());
        return set;
    }();
    return names;
}

} // namespace

HotkeySystem::HotkeySystem(ShortcutStore *store, KeyboardMonitor *monitor, RecordingCoordinatorPort *coordinator,
                           ConfigStore *config, ISystemWakeSource *wakeSource, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_monitor(monitor)
    , m_coordinator(coordinator)
    , m_config(config)
    , m_clock(clock)
{
    if (m_monitor) {
        connect(m_monitor, &KeyboardMonitor::headphoneTriggerPressed, this, &HotkeySystem::onHeadphoneTrigger);
        connect(m_monitor, &KeyboardMonitor::unavailableKeySetsChanged, this,
                &HotkeySystem::updateShortcutsInUseElsewhere);
        connect(m_monitor, &KeyboardMonitor::untrackedInputWhileHeld, this,
                [this] { cancelLoneTap(u"another key or a mouse button"_s); });
        connect(m_monitor, &KeyboardMonitor::heldKeysLost, this,
                [this] { cancelLoneTap(u"keys let go of by the system, not the user"_s); });
    }
    if (wakeSource)
        connect(wakeSource, &ISystemWakeSource::woke, this, &HotkeySystem::handleWakeOrUnlock);
}

HotkeySystem::~HotkeySystem()
{
    s_shared.uninstall(this);
}

HotkeySystem *HotkeySystem::shared()
{
    return s_shared.find();
}

void HotkeySystem::install(HotkeySystem *system)
{
    s_shared.install(system);
}

void HotkeySystem::setIsListening(bool listening)
{
    if (m_isListening == listening)
        return;
    m_isListening = listening;
    Q_EMIT isListeningChanged();
}

void HotkeySystem::rebuildTargets()
{
    QList<ShortcutTarget> targets;
    for (const ShortcutAction &action : m_store->actions()) {
        for (const QString &shortcut : action.shortcuts) {
            // A shortcut that does not parse is left out. The list keeps the store's order, which
            // decides when two targets have the same keys: the first one wins.
            if (auto target = ShortcutStore::parseTarget(action.id, shortcut))
                targets.append(*target);
        }
    }
    m_targets = targets;
    updateShortcutsInUseElsewhere();
}

void HotkeySystem::startMonitoring()
{
    if (!m_monitor)
        return;
    QList<QSet<QString>> keySets;
    bool anyFn = false;
    for (const ShortcutTarget &target : std::as_const(m_targets)) {
        keySets.append(target.keys);
        anyFn = anyFn || target.keys.contains(u"fn"_s);
    }
    // Fn is intercepted only when a target contains it and the configuration allows it. Both are
    // read here, so a change takes effect at the next startMonitoring().
    const bool interceptFn = anyFn && m_config && m_config->interceptSystemKey();
    // The callback may outlive this object in the monitor; the QPointer is then null and the call
    // does nothing.
    QPointer<HotkeySystem> self(this);
    m_monitor->start(
        [self](const QSet<QString> &keys) {
            if (self)
                self->handleStateChange(keys);
        },
        keySets, interceptFn);
    updateShortcutsInUseElsewhere();
}

void HotkeySystem::enterCaptureMode()
{
    if (!m_isCaptureMode) {
        m_isCaptureMode = true;
        Q_EMIT isCaptureModeChanged();
    }
    resetState();
    if (m_monitor)
        m_monitor->clearTargets();
}

void HotkeySystem::exitCaptureMode()
{
    if (m_isCaptureMode) {
        m_isCaptureMode = false;
        Q_EMIT isCaptureModeChanged();
    }
    m_captureCallback = nullptr;
    // Targets are rebuilt before the monitor restarts because the stored shortcuts may have
    // changed during capture, and enterCaptureMode() cleared the monitor's targets.
    if (m_isListening) {
        rebuildTargets();
        startMonitoring();
    }
}

// Clearing m_lastDownTime also ends the debounce, so the next press is not held back by it. The
// coordinator is not told: a recording in progress is left alone.
void HotkeySystem::resetState()
{
    m_activeShortcut.reset();
    m_baseShortcut.reset();
    m_lastDownTime.reset();
    m_upgradeWindowEnd = 0;
    m_previousPressedKeys.clear();
    m_loneTapCandidate.reset();
}

void HotkeySystem::handleWakeOrUnlock()
{
    // A release missed during sleep would leave m_activeShortcut set, and the next press of that
    // shortcut would then be swallowed.
    resetState();
    if (m_monitor)
        m_monitor->reconcile();
}

void HotkeySystem::handleStateChange(const QSet<QString> &pressedKeys)
{
    if (m_isCaptureMode) {
        if (m_captureCallback) {
            // The copy keeps the callable alive if a handler leaves capture mode, which sets
            // m_captureCallback to nullptr in the middle of these loops.
            const CaptureCallback callback = m_captureCallback;
            // Down and Up events are the difference between two sets: going from {A} to {A,
            // LeftShift} gives one Down for LeftShift, and going back gives one Up.
            for (const QString &key : pressedKeys) {
                if (!m_previousPressedKeys.contains(key))
                    callback(CaptureKeyEvent{key, CaptureKeyEvent::EventType::Down});
            }
            for (const QString &key : std::as_const(m_previousPressedKeys)) {
                if (!pressedKeys.contains(key))
                    callback(CaptureKeyEvent{key, CaptureKeyEvent::EventType::Up});
            }
        }
        m_previousPressedKeys = pressedKeys;
        return;
    }

    QSet<QString> lowered;
    for (const QString &key : pressedKeys)
        lowered.insert(key.toLower());
    QSet<QString> previousLowered;
    for (const QString &key : std::as_const(m_previousPressedKeys))
        previousLowered.insert(key.toLower());

    // Acts on the change from up to down, so holding Escape while other keys change does not
    // cancel again.
    if (lowered.contains(u"escape"_s) && !previousLowered.contains(u"escape"_s)) {
        const RecordingState state = m_coordinator ? m_coordinator->state() : RecordingState::Idle;
        log(u"ESC pressed — coordinator.state="_s + recordingStateName(state));
        if (state != RecordingState::Idle) {
            log(u"ESC during "_s + recordingStateName(state) + u" — calling cancelPending"_s);
            later([](RecordingCoordinatorPort *coordinator) { coordinator->cancelPending(); });
        } else {
            log(u"ESC ignored — state is idle"_s);
        }
    }

    handleLoneTap(lowered, previousLowered);

    // A lone-tap shortcut never matches on the press: it fires on its release (handleLoneTap).
    const ShortcutTarget *match = nullptr;
    for (const ShortcutTarget &target : std::as_const(m_targets)) {
        // The held keys must equal the target's exactly: {fn, space} is not matched while
        // leftshift is also held.
        if (target.keys == lowered && !ShortcutStore::firesOnLoneTap(target.keys)) {
            match = &target;
            break;
        }
    }
    log(u"handleStateChange — pressed:"_s + describePressed(lowered, match != nullptr) + u" matched:"_s
        + (match ? match->normalized : u"nil"_s) + u" active:"_s + orNil(m_activeShortcut) + u" base:"_s
        + orNil(m_baseShortcut));

    if (match && !m_activeShortcut) {
        const ShortcutTarget matched = *match;
        // True when another target contains these keys and more, so this press may be the start of
        // a longer shortcut. With {fn, space} and {fn, space, leftshift} as targets, pressing the
        // first opens the upgrade window.
        const bool longer = std::any_of(m_targets.cbegin(), m_targets.cend(), [&](const ShortcutTarget &t) {
            return t.keys.size() > matched.keys.size() && containsAll(t.keys, matched.keys);
        });
        m_baseShortcut = matched.normalized;
        log(u"commitDown — shortcut:"_s + matched.normalized + u" hasLongerTarget:"_s
            + (longer ? u"true"_s : u"false"_s));
        commitDown(matched.normalized);
        if (longer) {
            m_upgradeWindowEnd = nowNs() + upgradeWindowNs;
            log(u"upgradeWindow — opened for 500ms"_s);
        }
        m_previousPressedKeys = pressedKeys;
        return;
    }

    if (!m_activeShortcut) {
        m_previousPressedKeys = pressedKeys;
        return;
    }

    if (match && match->normalized != *m_activeShortcut) {
        const ShortcutTarget matched = *match;
        const quint64 now = nowNs();
        // The comparison guards the unsigned subtraction, which would wrap around once the window
        // has closed. With the end at 1'500'000'000 and now at 1'200'000'000, 300 ms remain.
        const quint64 remainingMs = now < m_upgradeWindowEnd ? (m_upgradeWindowEnd - now) / 1'000'000 : 0;
        log(u"upgrade check — matched:"_s + matched.normalized + u" windowRemaining:"_s + QString::number(remainingMs)
            + u"ms"_s);
        if (now < m_upgradeWindowEnd) {
            const auto active = std::find_if(m_targets.cbegin(), m_targets.cend(), [&](const ShortcutTarget &t) {
                return t.normalized == *m_activeShortcut;
            });
            // An upgrade must contain all the keys of the active shortcut. m_baseShortcut stays on
            // the shortcut pressed first, and setting the window's end to 0 limits a press to one
            // upgrade.
            if (active != m_targets.cend() && containsAll(matched.keys, active->keys)) {
                log(u"UPGRADE — "_s + *m_activeShortcut + u" → "_s + matched.normalized);
                m_upgradeWindowEnd = 0;
                m_activeShortcut = matched.normalized;
                upgradeAction(matched.normalized);
            }
        }
    }

    if (m_baseShortcut) {
        const auto base = std::find_if(m_targets.cbegin(), m_targets.cend(),
                                       [&](const ShortcutTarget &t) { return t.normalized == *m_baseShortcut; });
        // The keys of the shortcut pressed first decide the release, even after an upgrade. Having
        // gone from {fn, space} to {fn, space, leftshift}, letting go of leftshift keeps the
        // shortcut active and letting go of space ends it.
        if (base != m_targets.cend() && !containsAll(lowered, base->keys)) {
            log(u"commitUp — shortcut:"_s + *m_activeShortcut + u" base:"_s + *m_baseShortcut);
            commitUp(*m_activeShortcut);
        }
    }

    m_previousPressedKeys = pressedKeys;
}

// Follows a single key from press to release. If {fn} is a lone-tap target, {} to {fn} makes it
// the candidate and {fn} to {} fires it, while {fn} to {fn, space} drops it, so the later release
// does nothing. It needs the previous set, so it must run before m_previousPressedKeys is
// replaced.
void HotkeySystem::handleLoneTap(const QSet<QString> &lowered, const QSet<QString> &previousLowered)
{
    if (m_loneTapCandidate) {
        const QString candidate = *m_loneTapCandidate;
        const auto target = std::find_if(m_targets.cbegin(), m_targets.cend(),
                                         [&](const ShortcutTarget &t) { return t.normalized == candidate; });
        if (target == m_targets.cend() || lowered != target->keys)
            m_loneTapCandidate.reset();
        if (target != m_targets.cend() && lowered.isEmpty() && previousLowered == target->keys) {
            log(u"lone tap — shortcut:"_s + candidate);
            // A tap has no held phase, so down and up are committed together. If the debounce
            // blocked the down, nothing is active and the up is skipped. While another shortcut is
            // active the tap has no effect.
            if (!m_activeShortcut) {
                commitDown(candidate);
                if (m_activeShortcut == candidate)
                    commitUp(candidate);
            }
            return;
        }
    }
    // The key goes down with nothing else held: a tap so far.
    if (!previousLowered.isEmpty() || lowered.size() != 1)
        return;
    for (const ShortcutTarget &target : std::as_const(m_targets)) {
        if (target.keys == lowered && ShortcutStore::firesOnLoneTap(target.keys)) {
            m_loneTapCandidate = target.normalized;
            return;
        }
    }
}

void HotkeySystem::cancelLoneTap(const QString &cause)
{
    // Reached from the monitor's signals rather than from a change in the key set. With the
    // candidate gone, the release finds nothing to fire in handleLoneTap().
    if (!m_loneTapCandidate)
        return;
    log(u"lone tap — cancelled by "_s + cause + u": "_s + *m_loneTapCandidate);
    m_loneTapCandidate.reset();
}

void HotkeySystem::commitDown(const QString &shortcut)
{
    const quint64 now = nowNs();
    // The clock counts from the process's start: the first press of all is never a bounce.
    const quint64 sinceLast = m_lastDownTime ? now - *m_lastDownTime : debounceNs;
    // A press needs no active shortcut and at least debounceNs since the last accepted one. A
    // blocked press leaves m_lastDownTime alone, so repeated bounces do not lengthen the wait.
    if (!m_activeShortcut && sinceLast >= debounceNs) {
        m_activeShortcut = shortcut;
        m_lastDownTime = now;
        log(u"commitDown SUCCESS — shortcut:"_s + shortcut);
        triggerAction(shortcut);
        return;
    }
    log(u"commitDown BLOCKED — activeShortcut:"_s + orNil(m_activeShortcut) + u" debounce:"_s
        + QString::number(sinceLast / 1'000'000) + u"ms"_s);
}

void HotkeySystem::commitUp(const QString &shortcut)
{
    log(u"commitUp SUCCESS — shortcut:"_s + shortcut);
    // The coordinator hears nothing of a release, so the user need not hold the keys while
    // recording; a later press sends handleKeyRelease().
    m_activeShortcut.reset();
    m_baseShortcut.reset();
}

std::optional<QString> HotkeySystem::actionIdFor(const QString &shortcut) const
{
    for (const ShortcutAction &action : m_store->actions()) {
        if (action.shortcuts.contains(shortcut))
            return action.id;
    }
    return std::nullopt;
}

void HotkeySystem::triggerAction(const QString &shortcut)
{
    const std::optional<QString> actionId = actionIdFor(shortcut);
    if (!actionId) {
        log(u"triggerAction — no action for shortcut:"_s + shortcut);
        return;
    }
    log(u"triggerAction — shortcut:"_s + shortcut + u" action:"_s + *actionId);
    if (*actionId != u"dictation" && *actionId != u"translate")
        return;
    if (!m_coordinator)
        return;
    const RecordingState state = m_coordinator->state();
    log(u"triggerAction — coordinator.state:"_s + recordingStateName(state) + u" currentActionId:"_s
        + orNil(m_coordinator->currentActionId()));
    switch (state) {
    case RecordingState::Idle: {
        log(u"triggerAction — calling handleKeyPress with actionId:"_s + *actionId);
        // A headphone press whose start was refused or failed left its source behind: this start is the keyboard's,
        // so it must never paste with Return.
        if (m_coordinator->triggerSource() != TriggerSource::Fn)
            m_coordinator->setTriggerSource(TriggerSource::Fn);
        // The source is set at once but the start is queued, so the source is in place before
        // handleKeyPress() runs.
        const QString id = *actionId;
        later([id](RecordingCoordinatorPort *coordinator) { coordinator->handleKeyPress(id); });
        break;
    }
    case RecordingState::Recording:
        log(u"triggerAction — calling handleKeyRelease"_s);
        later([](RecordingCoordinatorPort *coordinator) { coordinator->handleKeyRelease(); });
        break;
    case RecordingState::Finalizing:
    case RecordingState::Committing:
        log(u"triggerAction — IGNORED (processing in progress)"_s);
        break;
    }
}

void HotkeySystem::upgradeAction(const QString &shortcut)
{
    const std::optional<QString> actionId = actionIdFor(shortcut);
    if (!actionId) {
        log(u"upgradeAction — no action found for shortcut:"_s + shortcut);
        return;
    }
    if (!m_coordinator)
        return;
    const RecordingState state = m_coordinator->state();
    log(u"upgradeAction — coordinator.state:"_s + recordingStateName(state) + u" newAction:"_s + *actionId);
    if (state == RecordingState::Recording)
        m_coordinator->upgradeActionId(*actionId);
}

// The same toggle as triggerAction(), with the action fixed to dictation. It bypasses
// commitDown(), so neither the debounce nor an active shortcut holds it back.
void HotkeySystem::onHeadphoneTrigger()
{
    if (!m_coordinator)
        return;
    const RecordingState state = m_coordinator->state();
    log(u"onHeadphoneTrigger — coordinator.state:"_s + recordingStateName(state));
    switch (state) {
    case RecordingState::Idle:
        if (m_coordinator->triggerSource() != TriggerSource::Headphone)
            m_coordinator->setTriggerSource(TriggerSource::Headphone);
        later([](RecordingCoordinatorPort *coordinator) { coordinator->handleKeyPress(u"dictation"_s); });
        break;
    case RecordingState::Recording:
        later([](RecordingCoordinatorPort *coordinator) { coordinator->handleKeyRelease(); });
        break;
    case RecordingState::Finalizing:
    case RecordingState::Committing:
        break;
    }
}

void HotkeySystem::later(std::function<void(RecordingCoordinatorPort *)> call)
{
    // The queued call runs from the event loop once the present key handling has returned, in the
    // order posted, and is dropped if this object is destroyed first. The state that chose the
    // command was read earlier, at the press.
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            if (m_coordinator)
                call(m_coordinator);
        },
        Qt::QueuedConnection);
}

void HotkeySystem::updateShortcutsInUseElsewhere()
{
    QStringList texts;
    if (m_monitor) {
        const QList<QSet<QString>> unavailable = m_monitor->unavailableKeySets();
        for (const ShortcutTarget &target : std::as_const(m_targets)) {
            if (unavailable.contains(target.keys) && !texts.contains(target.normalized))
                texts.append(target.normalized);
        }
    }
    // Without a monitor the list is empty. The signal is sent only if the texts or their order
    // changed.
    if (texts != m_shortcutsInUseElsewhere) {
        m_shortcutsInUseElsewhere = texts;
        Q_EMIT shortcutsInUseElsewhereChanged();
    }
}

quint64 HotkeySystem::nowNs() const
{
    return quint64(m_clock->monotonicMs()) * 1'000'000;
}

QString HotkeySystem::describePressed(const QSet<QString> &lowered, bool matched) const
{
    // Outside a shortcut the held keys are what the user is typing: name only the modifiers and count the rest.
    QStringList shown;
    int others = 0;
    // With leftshift a modifier name and a and b not, {leftshift, a, b} without a match becomes
    // ["leftshift", +2 other].
    for (const QString &key : lowered) {
        if (matched || lowerModifierNames().contains(key))
            shown.append(u'"' + key + u'"');
        else
            ++others;
    }
    shown.sort();
    if (others > 0)
        shown.append(u"+%1 other"_s.arg(others));
    return u'[' + shown.join(u", "_s) + u']';
}

void HotkeySystem::log(const QString &message) const
{
    CrashLogger::log(u"HotkeySystem"_s, message);
}
