/*
 * Mirrors two outside sources into plain members for the home page: the dictation shortcut and the
 * state of a recording coordinator. The coordinator is followed by property name through Qt's
 * meta-object system, so any QObject with matching properties can stand in. Each update reads the
 * source afresh, compares it with the stored values and signals a difference. When the coordinator
 * is replaced or destroyed, its connections are dropped and the state is read again.
 */
#include "Pages/History/HomeViewModel.h"

#include "Dictation/RecordingCoordinator.h"
#include "Stores/ShortcutStore.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

using namespace Qt::StringLiterals;

HomeViewModel::HomeViewModel(QObject *parent)
    : HomeViewModel(RecordingCoordinator::shared(), ShortcutStore::shared(), parent)
{
}

HomeViewModel::HomeViewModel(QObject *coordinator, ShortcutStore *shortcuts, QObject *parent)
    : QObject(parent)
    , m_shortcuts(shortcuts)
{
    if (shortcuts)
        connect(shortcuts, &ShortcutStore::actionsChanged, this, &HomeViewModel::updateHotkeyText);
    // Runs even without a shortcut store; the empty action list then gives the fallback "FN".
    updateHotkeyText();
    setCoordinator(coordinator);
}

void HomeViewModel::setCoordinator(QObject *coordinator)
{
    // The same pointer is skipped just while connections to it exist. A first call with null
    // therefore still goes through and signals.
    if (m_coordinator == coordinator && !m_coordinatorConnections.isEmpty())
        return;
    for (const QMetaObject::Connection &c : std::as_const(m_coordinatorConnections))
        disconnect(c);
    m_coordinatorConnections.clear();
    m_coordinator = coordinator;
    if (coordinator) {
        const QMetaObject *meta = coordinator->metaObject();
        // The lookup is by text, so renaming the slot or changing its parameters means changing
        // this string too.
        const QMetaMethod update = metaObject()->method(metaObject()->indexOfSlot("updateCoordinatorState()"));
        for (const char *name : {"state", "errorMessage"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            // A property that is missing or has no notify signal is not followed, though its value
            // is still read whenever an update runs.
            if (property.isValid() && property.hasNotifySignal())
                m_coordinatorConnections.append(connect(coordinator, property.notifySignal(), this, update));
        }
        // The QPointer is already null when destroyed() is emitted, so the update falls back to
        // "idle" and an empty error.
        m_coordinatorConnections.append(connect(coordinator, &QObject::destroyed, this, [this] {
            m_coordinatorConnections.clear();
            updateCoordinatorState();
        }));
    }
    Q_EMIT coordinatorChanged();
    updateCoordinatorState();
}

void HomeViewModel::updateCoordinatorState()
{
    // No coordinator, no such property and an empty text all end up as "idle".
    QString state = m_coordinator ? m_coordinator->property("state").toString() : QString();
    if (state.isEmpty())
        state = u"idle"_s;
    const QString error = m_coordinator ? m_coordinator->property("errorMessage").toString() : QString();
    if (state != m_recordingState) {
        m_recordingState = state;
        Q_EMIT recordingStateChanged();
    }
    if (error != m_errorMessage) {
        m_errorMessage = error;
        Q_EMIT errorMessageChanged();
    }
}

QString HomeViewModel::hotkeyTextFor(const QList<ShortcutAction> &actions)
{
    for (const ShortcutAction &action : actions) {
        if (action.id != u"dictation"_s)
            continue;
        // The first dictation action decides: if its first shortcut is empty, the search ends with
        // "FN" even when further shortcuts follow.
        if (action.shortcuts.isEmpty() || action.shortcuts.first().isEmpty())
            break;
        return ShortcutStore::keyLabels(action.shortcuts.first()).join(u'+');
    }
    return u"FN"_s;
}

bool HomeViewModel::hotkeyIsTappedFor(const QList<ShortcutAction> &actions)
{
    for (const ShortcutAction &action : actions) {
        if (action.id != u"dictation"_s)
            continue;
        if (action.shortcuts.isEmpty())
            return false;
        QSet<QString> keys;
        // "Ctrl + A" becomes the set {"ctrl", "a"}; order, case and spaces around the keys make no
        // difference.
        for (const QString &key : action.shortcuts.first().split(u'+'))
            keys.insert(key.trimmed().toLower());
        return ShortcutStore::firesOnLoneTap(keys);
    }
    return false;
}

void HomeViewModel::updateHotkeyText()
{
    const QList<ShortcutAction> actions = m_shortcuts ? m_shortcuts->actions() : QList<ShortcutAction>();
    const QString text = hotkeyTextFor(actions);
    const bool tapped = hotkeyIsTappedFor(actions);
    // Both values share one signal, so a change in either one must let it through.
    if (text == m_hotkeyText && tapped == m_hotkeyIsTapped)
        return;
    m_hotkeyText = text;
    m_hotkeyIsTapped = tapped;
    Q_EMIT hotkeyTextChanged();
}
