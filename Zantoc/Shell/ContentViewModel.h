#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AuthManager;
class PermissionsManager;

/**
 * @brief The main window's content switch: the sign-in screen while nobody is signed in, the permissions screen
 * while accessibility or microphone access is missing, otherwise the main view. Also answers "navigateToAuth"
 * (turns the signed-in flag off) and "navigateToPermissions" (checks both permissions again).
 *
 * A signed-in user sees nothing until the first permission check has answered: the flags are false before it, and
 * the permissions screen would flash up for a user who has both.
 */
class ContentViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)

public:
    explicit ContentViewModel(QObject *parent = nullptr);

    /** "auth", "permissions" or "main"; empty while the first permission check runs. */
    [[nodiscard]] QString screen() const;
    [[nodiscard]] static QString screenFor(bool authenticated, bool answered, bool accessibility, bool microphone);

Q_SIGNALS:
    void screenChanged();

private:
    void reevaluate();

    QPointer<AuthManager> m_auth;
    QPointer<PermissionsManager> m_permissions;
    QString m_screen;
};
