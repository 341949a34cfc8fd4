#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include <optional>

class IdentityManager;

/**
 * @brief The identity menu of a page header over the shared IdentityManager: the button's symbol and name, the
 * rows of the list ("None" first, then one per listed identity) and the two choices.
 */
class IdentityMenuModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString buttonSymbol READ buttonSymbol NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool noneSelected READ noneSelected NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    /** Works on IdentityManager::shared() as it is when the model is created (none: an empty menu); its texts
     * follow LanguageManager::shared()'s language. */
    explicit IdentityMenuModel(QObject *parent = nullptr);

    /** The symbol of an identity: a fixed table by identifier, "briefcase" for any other or none. */
    [[nodiscard]] static QString identityIcon(const std::optional<QString> &id);

    [[nodiscard]] bool active() const;
    [[nodiscard]] QString buttonSymbol() const;
    [[nodiscard]] QString buttonText() const;
    [[nodiscard]] bool noneSelected() const { return !active(); }
    /** One entry per listed identity: id, text, symbol, selected. */
    [[nodiscard]] QVariantList rows() const;

    /** Starts a refresh of the list; the model does not wait for it. */
    Q_INVOKABLE void refresh();
    /** "None": clears the active identity without the switch event. */
    Q_INVOKABLE void chooseNone();
    Q_INVOKABLE void choose(const QString &id);

Q_SIGNALS:
    void changed();

private:
    QPointer<IdentityManager> m_manager;
};
