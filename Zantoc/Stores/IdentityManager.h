#pragma once

#include "Account/ApiSession.h"
#include "Stores/IdentityDetail.h"
#include "Stores/IdentityIndexItem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <optional>

class SettingsSuite;

/**
 * @brief The user's identities (personas held by the API server) and the active one.
 *
 * Lists "/api/v1/identities" (enabled ones only), fetches and caches details, and keeps the active identity's id
 * under "zantoc.active_identity_id.<channel>" in the app-group suite. The dictation pipeline reads the derived
 * values (vocabulary id, label, description, corrections, hotword texts). Main thread only. Failures are never
 * shown: they leave the state as it was and go to the diagnostic log (tag "IdentityManager") and standard output.
 */
class IdentityManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList availableIdentities READ availableIdentitiesForQml NOTIFY availableIdentitiesChanged)
    /** Empty when no identity is active. */
    Q_PROPERTY(
        QString activeIdentityId READ activeIdentityIdText WRITE setActiveIdentityIdText NOTIFY activeIdentityIdChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString activeIdentityDisplayName READ activeIdentityDisplayNameText NOTIFY derivedValuesChanged)

public:
    struct Dependencies {
        QString apiOrigin;
        ApiSession *api = nullptr; ///< sends with a bearer token kept valid
        SettingsSuite *settings = nullptr; ///< the channel's app-group suite
        QString channel; ///< "production" or "beta"
        /** Translation of a localisation key; returns the key itself when there is none. Default: Qt's translators. */
        std::function<QString(const QString &key)> localize;
    };

    /** Restores the active identity from the settings; fetches nothing. */
    explicit IdentityManager(Dependencies deps, QObject *parent = nullptr);
    ~IdentityManager() override;

    static IdentityManager *shared();
    static void install(IdentityManager *manager);

    [[nodiscard]] QString settingsKey() const;

    [[nodiscard]] const QList<IdentityIndexItem> &availableIdentities() const { return m_available; }
    [[nodiscard]] const std::optional<QString> &activeIdentityId() const { return m_activeId; }
    [[nodiscard]] const QHash<QString, IdentityDetail> &identityCache() const { return m_cache; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }

    /** Stores the key (or removes it for none) every time; notifies only on a change. */
    void setActiveIdentityId(const std::optional<QString> &id);

    QCoro::Task<> fetchAvailableIdentities();
    QCoro::Task<> fetchIdentityDetail(QString id);
    /** Makes id active (none: no identity); sends the switch event when another identity was active. */
    Q_INVOKABLE void switchIdentity(const QString &id);
    void switchIdentity(const std::optional<QString> &id);

    [[nodiscard]] std::optional<QString> activeIdentityDisplayName() const;
    [[nodiscard]] std::optional<QString> activeIdentityLabel() const;
    [[nodiscard]] std::optional<QString> activeIdentityDescription() const;
    [[nodiscard]] std::optional<QString> activeVocabularyId() const;
    [[nodiscard]] QList<CorrectionRule> activeCorrections() const;
    [[nodiscard]] QStringList activeHotwordTexts() const;
    /** The translation of "identity.<id>", or label when there is none. */
    [[nodiscard]] Q_INVOKABLE QString localizedLabel(const QString &id, const QString &label) const;

    // QML forms
    [[nodiscard]] QVariantList availableIdentitiesForQml() const;
    [[nodiscard]] QString activeIdentityIdText() const { return m_activeId.value_or(QString()); }
    void setActiveIdentityIdText(const QString &id);
    [[nodiscard]] QString activeIdentityDisplayNameText() const
    {
        return activeIdentityDisplayName().value_or(QString());
    }

    /** Test hook: the list as it would be after a refresh. */
    void setAvailableIdentities(const QList<IdentityIndexItem> &items);

Q_SIGNALS:
    void availableIdentitiesChanged();
    void activeIdentityIdChanged();
    void identityCacheChanged();
    void isLoadingChanged();
    /** Any value the derived getters read has changed. */
    void derivedValuesChanged();

private:
    [[nodiscard]] static ApiSession::Request request(const QUrl &url);
    void setIsLoading(bool loading);
    void storeDetail(const QString &id, const IdentityDetail &detail);
    [[nodiscard]] const IdentityIndexItem *listedItem(const QString &id) const;
    static void printLine(const QString &line);

    Dependencies m_deps;
    QList<IdentityIndexItem> m_available;
    std::optional<QString> m_activeId;
    QHash<QString, IdentityDetail> m_cache;
    bool m_isLoading = false;
};
