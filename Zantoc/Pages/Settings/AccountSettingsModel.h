#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/**
 * @brief The account card: who is signed in (name and initials derived from the e-mail address), sign-out, the
 * launch-at-login switch and the version of the running build.
 */
class AccountSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY accountChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY accountChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY accountChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString launchAtLoginProblem READ launchAtLoginProblem NOTIFY launchAtLoginProblemChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(bool isBeta READ isBeta CONSTANT)

public:
    explicit AccountSettingsModel(QObject *parent = nullptr);

    [[nodiscard]] QString userEmail() const { return m_userEmail; }
    [[nodiscard]] QString userName() const { return m_userName; }
    [[nodiscard]] QString initials() const;
    [[nodiscard]] bool launchAtLogin() const;
    /** Turns launch at login on or off; when the autostart entry cannot be written (or removed) the switch keeps
     * its value and launchAtLoginProblem says why. */
    void setLaunchAtLogin(bool value);
    /** Why the last flip of the switch failed; empty after a flip that worked. */
    [[nodiscard]] QString launchAtLoginProblem() const { return m_launchAtLoginProblem; }
    [[nodiscard]] static QString appVersion();
    [[nodiscard]] static bool isBeta();

    /** The part before the first "@" (empty pieces dropped), each space-separated word capitalised. */
    [[nodiscard]] static QString displayName(const QString &email);
    /** At most two user-perceived characters, upper-cased: the first letters of the first two words, else the first
     * two characters of the name; the localised "User" stands in for an empty name. */
    [[nodiscard]] static QString initialsFor(const QString &name);

    /** Each time the card is shown: reads the signed-in user's e-mail address once. */
    Q_INVOKABLE void appear();
    /** Signs out; the main window then shows the sign-in screen. */
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void accountChanged();
    void launchAtLoginChanged();
    void launchAtLoginProblemChanged();

private:
    QString m_userEmail;
    QString m_userName;
    QString m_launchAtLoginProblem;
};
