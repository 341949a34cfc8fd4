#pragma once

#include "Desktop/CaptureKeyEvent.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include <optional>

class ConfigStore;
class HotkeySystem;
class ShortcutStore;

/**
 * @brief The shortcuts card: one row per shortcut action with its key caps, the recorder that takes a new shortcut
 * from the global keyboard monitor, and the three key switches.
 *
 * While a recording runs the hotkey system is in capture mode (no shortcut fires). The recording ends without
 * storing anything when the card goes away, when endEditing() is called (the window was hidden or closed) and when
 * the application loses the focus, so the global shortcuts are never left switched off.
 */
class ShortcutsCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** [{actionId, title, description, caps, problem, inUseElsewhere}] in the store's order; caps are the labels of
     * the first shortcut, problem says why this desktop can never deliver it (empty when it can), inUseElsewhere that
     * another program holds it (empty while none does). */
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString editingActionId READ editingActionIdText NOTIFY recordingChanged)
    Q_PROPERTY(QStringList recordingKeys READ recordingKeys NOTIFY recordingChanged)
    Q_PROPERTY(QStringList recordingLabels READ recordingLabels NOTIFY recordingChanged)
    Q_PROPERTY(QString validationError READ validationErrorText NOTIFY recordingChanged)
    Q_PROPERTY(bool interceptSystemKey READ interceptSystemKey WRITE setInterceptSystemKey NOTIFY switchesChanged)
    Q_PROPERTY(
        bool headphoneButtonTrigger READ headphoneButtonTrigger WRITE setHeadphoneButtonTrigger NOTIFY switchesChanged)
    Q_PROPERTY(bool autoEnterAfterPaste READ autoEnterAfterPaste WRITE setAutoEnterAfterPaste NOTIFY switchesChanged)

public:
    explicit ShortcutsCardModel(QObject *parent = nullptr);
    /** Leaving the page ends a recording. */
    ~ShortcutsCardModel() override;

    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] const std::optional<QString> &editingActionId() const { return m_editingActionId; }
    [[nodiscard]] QString editingActionIdText() const { return m_editingActionId.value_or(QString()); }
    [[nodiscard]] QStringList recordingKeys() const { return m_recordingKeys; }
    [[nodiscard]] QStringList recordingLabels() const;
    [[nodiscard]] const std::optional<QString> &validationError() const { return m_validationError; }
    [[nodiscard]] QString validationErrorText() const { return m_validationError.value_or(QString()); }
    [[nodiscard]] bool interceptSystemKey() const;
    [[nodiscard]] bool headphoneButtonTrigger() const;
    [[nodiscard]] bool autoEnterAfterPaste() const;

    /** The order the recorder writes modifiers in, whatever order they were pressed. */
    [[nodiscard]] static const QStringList &modifierOrder();

    Q_INVOKABLE void beginEditing(const QString &actionId);
    Q_INVOKABLE void endEditing();
    Q_INVOKABLE void commitRecordedKeys(const QString &actionId);
    /** The capture callback: one key going down or up. */
    void handleKeyEvent(const CaptureKeyEvent &event);

    void setInterceptSystemKey(bool value);
    void setHeadphoneButtonTrigger(bool value);
    void setAutoEnterAfterPaste(bool value);

Q_SIGNALS:
    void rowsChanged();
    void recordingChanged();
    void switchesChanged();

private:
    void rebuildRecordingKeys();
    void restartHotkeysIfListening();

    QPointer<ShortcutStore> m_store;
    QPointer<HotkeySystem> m_hotkeys;
    QPointer<ConfigStore> m_config;

    std::optional<QString> m_editingActionId;
    QSet<QString> m_heldKeys;
    /** Held non-modifiers, oldest press first: the newest one is the recorded key. */
    QStringList m_heldOthers;
    QStringList m_recordingKeys;
    std::optional<QString> m_validationError;
};
