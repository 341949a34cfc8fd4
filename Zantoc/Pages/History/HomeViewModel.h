#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

struct ShortcutAction;
class ShortcutStore;

/**
 * @brief The home page: the dictation hotkey as its key labels, and the live state of a dictation.
 *
 * Follows the coordinator through its observable "state" and "errorMessage" text properties.
 */
class HomeViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** The dictation action's first shortcut as key labels joined by "+"; "FN" when it has none. */
    Q_PROPERTY(QString hotkeyText READ hotkeyText NOTIFY hotkeyTextChanged)
    /**
     * True when that shortcut is one right-hand modifier alone: it is tapped to start and tapped again to stop,
     * not held while speaking, and the page's steps say so.
     */
    Q_PROPERTY(bool hotkeyIsTapped READ hotkeyIsTapped NOTIFY hotkeyTextChanged)
    /** What the page follows: the shared recording coordinator unless another object is set. */
    Q_PROPERTY(QObject *coordinator READ coordinator WRITE setCoordinator NOTIFY coordinatorChanged)
    /** The dictation's state: "idle", "recording", "finalizing" or "committing". */
    Q_PROPERTY(QString recordingState READ recordingState NOTIFY recordingStateChanged)
    /** The last failure of a dictation, empty when there is none. */
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    explicit HomeViewModel(QObject *parent = nullptr);
    HomeViewModel(QObject *coordinator, ShortcutStore *shortcuts, QObject *parent = nullptr);

    [[nodiscard]] QString hotkeyText() const { return m_hotkeyText; }
    [[nodiscard]] bool hotkeyIsTapped() const { return m_hotkeyIsTapped; }
    [[nodiscard]] QObject *coordinator() const { return m_coordinator; }
    void setCoordinator(QObject *coordinator);
    [[nodiscard]] QString recordingState() const { return m_recordingState; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }

    [[nodiscard]] static QString hotkeyTextFor(const QList<ShortcutAction> &actions);
    [[nodiscard]] static bool hotkeyIsTappedFor(const QList<ShortcutAction> &actions);

Q_SIGNALS:
    void hotkeyTextChanged();
    void coordinatorChanged();
    void recordingStateChanged();
    void errorMessageChanged();

private Q_SLOTS:
    void updateCoordinatorState();

private:
    void updateHotkeyText();

    QPointer<QObject> m_coordinator;
    QList<QMetaObject::Connection> m_coordinatorConnections;
    QPointer<ShortcutStore> m_shortcuts;
    QString m_hotkeyText;
    bool m_hotkeyIsTapped = false;
    QString m_recordingState = QStringLiteral("idle");
    QString m_errorMessage;
};
