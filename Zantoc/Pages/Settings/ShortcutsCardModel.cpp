#include "Pages/Settings/ShortcutsCardModel.h"

#include "Core/ConfigStore.h"
#include "Desktop/HotkeySystem.h"
#include "Stores/ShortcutStore.h"

#include <QGuiApplication>
#include <QVariantMap>

using namespace Qt::StringLiterals;

ShortcutsCardModel::ShortcutsCardModel(QObject *parent)
    : QObject(parent)
    , m_store(ShortcutStore::shared())
    , m_hotkeys(HotkeySystem::shared())
    , m_config(ConfigStore::shared())
{
    if (m_store)
        connect(m_store, &ShortcutStore::actionsChanged, this, &ShortcutsCardModel::rowsChanged);
    if (m_config) {
        connect(m_config, &ConfigStore::interceptSystemKeyChanged, this, &ShortcutsCardModel::switchesChanged);
        connect(m_config, &ConfigStore::enableHeadphoneButtonTriggerChanged, this,
                &ShortcutsCardModel::switchesChanged);
        connect(m_config, &ConfigStore::autoEnterAfterPasteChanged, this, &ShortcutsCardModel::switchesChanged);
    }
    if (m_hotkeys)
        connect(m_hotkeys, &HotkeySystem::shortcutsInUseElsewhereChanged, this, &ShortcutsCardModel::rowsChanged);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && m_editingActionId)
                endEditing();
        });
    }
}

ShortcutsCardModel::~ShortcutsCardModel()
{
    if (m_editingActionId)
        endEditing();
}

const QStringList &ShortcutsCardModel::modifierOrder()
{
    static const QStringList order{u"FN"_s,        u"LeftControl"_s, u"RightControl"_s, u"LeftAlt"_s,  u"RightAlt"_s,
                                   u"LeftShift"_s, u"RightShift"_s,  u"LeftMeta"_s,     u"RightMeta"_s};
    return order;
}

QVariantList ShortcutsCardModel::rows() const
{
    QVariantList rows;
    if (!m_store)
        return rows;
    const QStringList inUse = m_hotkeys ? m_hotkeys->shortcutsInUseElsewhere() : QStringList();
    for (const ShortcutAction &action : m_store->actions()) {
        const QString first = action.shortcuts.isEmpty() ? QString() : action.shortcuts.first();
        const std::optional<ShortcutTarget> target = ShortcutStore::parseTarget(action.id, first);
        rows.append(QVariantMap{
            {u"actionId"_s, action.id},
            {u"title"_s, ShortcutStore::displayName(action.id)},
            {u"description"_s, ShortcutStore::actionDescription(action.id)},
            {u"caps"_s, ShortcutStore::keyLabels(first)},
            {u"problem"_s, m_store->deliveryProblem(first)},
            {u"inUseElsewhere"_s,
             target && inUse.contains(target->normalized)
                 ? tr("Another program already uses this shortcut, so pressing it reaches that program too. "
                      "Choose another shortcut, or free it in that program.")
                 : QString()},
        });
    }
    return rows;
}

QStringList ShortcutsCardModel::recordingLabels() const
{
    QStringList labels;
    for (const QString &key : m_recordingKeys)
        labels.append(ShortcutStore::keyLabel(key));
    return labels;
}

bool ShortcutsCardModel::interceptSystemKey() const
{
    return m_config ? m_config->interceptSystemKey() : true;
}

bool ShortcutsCardModel::headphoneButtonTrigger() const
{
    return m_config && m_config->enableHeadphoneButtonTrigger();
}

bool ShortcutsCardModel::autoEnterAfterPaste() const
{
    return m_config && m_config->autoEnterAfterPaste();
}

void ShortcutsCardModel::beginEditing(const QString &actionId)
{
    endEditing();
    m_editingActionId = actionId;
    m_heldKeys.clear();
    m_heldOthers.clear();
    m_recordingKeys.clear();
    m_validationError.reset();
    if (m_hotkeys) {
        m_hotkeys->enterCaptureMode();
        QPointer<ShortcutsCardModel> self(this);
        m_hotkeys->setCaptureCallback([self](const CaptureKeyEvent &event) {
            if (self)
                self->handleKeyEvent(event);
        });
    }
    Q_EMIT recordingChanged();
}

void ShortcutsCardModel::endEditing()
{
    const bool wasEditing = m_editingActionId.has_value();
    m_editingActionId.reset();
    m_heldKeys.clear();
    m_heldOthers.clear();
    m_recordingKeys.clear();
    m_validationError.reset();
    if (m_hotkeys) {
        m_hotkeys->setCaptureCallback(nullptr);
        m_hotkeys->exitCaptureMode();
    }
    if (wasEditing)
        Q_EMIT recordingChanged();
}

void ShortcutsCardModel::handleKeyEvent(const CaptureKeyEvent &event)
{
    if (!m_editingActionId)
        return;
    if (event.type == CaptureKeyEvent::EventType::Up) {
        m_heldKeys.remove(event.key);
        m_heldOthers.removeAll(event.key);
        return;
    }
    m_heldKeys.insert(event.key);
    if (!ShortcutStore::modifierKeys().contains(event.key)) {
        m_heldOthers.removeAll(event.key);
        m_heldOthers.append(event.key);
    }
    m_validationError.reset();
    rebuildRecordingKeys();
    Q_EMIT recordingChanged();
}

void ShortcutsCardModel::rebuildRecordingKeys()
{
    QStringList keys;
    for (const QString &modifier : modifierOrder()) {
        if (m_heldKeys.contains(modifier))
            keys.append(modifier);
    }
    if (!m_heldOthers.isEmpty())
        keys.append(m_heldOthers.last());
    m_recordingKeys = keys;
}

void ShortcutsCardModel::commitRecordedKeys(const QString &actionId)
{
    if (m_recordingKeys.isEmpty()) {
        endEditing();
        return;
    }
    const QString text = m_recordingKeys.join(u'+');
    std::optional<QString> problem = ShortcutStore::validate(text);
    if (!problem && m_store) {
        if (const auto other = m_store->conflictingActionName(text, actionId))
            problem = tr("Already used by %1").arg(*other);
    }
    if (!problem && !ShortcutStore::parseTarget(actionId, text))
        problem = tr("Unsupported key combination");
    if (problem) {
        m_validationError = problem;
        Q_EMIT recordingChanged();
        return;
    }
    if (m_store)
        m_store->setShortcuts(actionId, {text});
    endEditing();
    restartHotkeysIfListening();
}

void ShortcutsCardModel::restartHotkeysIfListening()
{
    if (m_hotkeys && m_hotkeys->isListening() && !m_hotkeys->isCaptureMode()) {
        m_hotkeys->rebuildTargets();
        m_hotkeys->startMonitoring();
    }
}

void ShortcutsCardModel::setInterceptSystemKey(bool value)
{
    if (!m_config)
        return;
    m_config->setInterceptSystemKey(value);
    restartHotkeysIfListening();
}

void ShortcutsCardModel::setHeadphoneButtonTrigger(bool value)
{
    if (m_config)
        m_config->setEnableHeadphoneButtonTrigger(value);
}

void ShortcutsCardModel::setAutoEnterAfterPaste(bool value)
{
    if (m_config)
        m_config->setAutoEnterAfterPaste(value);
}
