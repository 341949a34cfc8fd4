#pragma once

#include "Stores/ShortcutAction.h"
#include "Stores/ShortcutTarget.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class SettingsSuite;

/**
 * @brief The shortcut actions (dictation, then translate), persisted as JSON, and the fixed key tables that name,
 * label and validate keys.
 *
 * Key codes are Linux evdev codes (X11 keycode = evdev code + 8). The key tables are immutable and safe to read from
 * any thread; everything else runs on the main thread.
 */
class ShortcutStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<ShortcutAction> actions READ actions NOTIFY actionsChanged)
    /** Stored shortcut texts this desktop can never deliver (those with "FN": X11 has no key code for Fn). */
    Q_PROPERTY(QStringList undeliverableShortcuts READ undeliverableShortcuts NOTIFY actionsChanged)

public:
    static inline const QString storageKey = QStringLiteral("zantoc.shortcutActions.v2");

    /** Loads the stored actions from the suite (which must outlive the store). */
    explicit ShortcutStore(SettingsSuite *defaults, QObject *parent = nullptr);

    /** The instance the composition root (or a test) installed; stops the program when there is none. */
    static ShortcutStore *shared();
    static void install(ShortcutStore *store);

    [[nodiscard]] QList<ShortcutAction> actions() const { return m_actions; }
    [[nodiscard]] QStringList undeliverableShortcuts() const;

    /** Replaces the shortcuts of the action with this id and saves; an unknown id changes nothing. */
    Q_INVOKABLE void setShortcuts(const QString &actionId, const QStringList &shortcuts);
    /** Display name of another action that already holds a shortcut of the same keys (in any order); none else. */
    [[nodiscard]] std::optional<QString> conflictingActionName(const QString &shortcut,
                                                               const QString &editingActionId) const;

    [[nodiscard]] static QList<ShortcutAction> builtInActions();

    [[nodiscard]] static QString displayName(const QString &actionId);
    [[nodiscard]] static QString actionDescription(const QString &actionId);
    [[nodiscard]] static QString keyLabel(const QString &keyName);
    [[nodiscard]] static QStringList keyLabels(const QString &shortcut);
    [[nodiscard]] static std::optional<int> keyCode(const QString &keyName);
    /** Nothing when the text is an acceptable shortcut, else the (unlocalised) reason. */
    [[nodiscard]] static std::optional<QString> validate(const QString &shortcut);
    [[nodiscard]] static std::optional<ShortcutTarget> parseTarget(const QString &actionId, const QString &shortcut);
    /**
     * Why this shortcut can never fire on this desktop, for the user; empty when it can. A shortcut with the Fn key
     * stays valid (and stored as it is), but X11 never reports that key.
     */
    Q_INVOKABLE QString deliveryProblem(const QString &shortcut) const;
    /**
     * True for the key set (lower-case names) of a shortcut made of one right-hand modifier alone ("rightcontrol",
     * "rightshift", "rightalt", "rightmeta"). Such a shortcut fires on a lone tap: the key pressed and released with
     * no other key in between; it is never grabbed or swallowed, so chords with that key reach the application.
     */
    [[nodiscard]] static bool firesOnLoneTap(const QSet<QString> &lowerKeys);
    /** Trims spaces, tabs and the other Unicode space separators, but not line breaks, from both ends. */
    [[nodiscard]] static QString trimmedShortcut(const QString &text);

    // The fixed key tables.
    [[nodiscard]] static const QHash<int, QString> &keyCodeTable();
    [[nodiscard]] static const QSet<QString> &modifierKeys();
    [[nodiscard]] static const QHash<QString, QString> &keyLabelTable();
    [[nodiscard]] static const QSet<QString> &allowedAloneKeys();
    [[nodiscard]] static const QSet<QString> &reservedKeys();
    [[nodiscard]] static const QSet<QString> &needsModifierKeys();

Q_SIGNALS:
    void actionsChanged();

private:
    void load();
    void save();

    SettingsSuite *m_defaults;
    QList<ShortcutAction> m_actions;
};
