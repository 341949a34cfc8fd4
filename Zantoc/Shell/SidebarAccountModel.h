#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AuthManager;

/** The sidebar's account row: the signed-in user's initial and e-mail address, following AuthManager::shared(). */
class SidebarAccountModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(QString emailText READ emailText NOTIFY changed)

public:
    explicit SidebarAccountModel(QObject *parent = nullptr);

    /** The first character upper-cased; "U" without an address; empty for an empty address. */
    [[nodiscard]] static QString initialFor(const std::optional<QString> &email);
    /** The address, or the localised "Account" without one. */
    [[nodiscard]] static QString emailTextFor(const std::optional<QString> &email);

    [[nodiscard]] QString initial() const;
    [[nodiscard]] QString emailText() const;

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] std::optional<QString> email() const;

    QPointer<AuthManager> m_auth;
};
