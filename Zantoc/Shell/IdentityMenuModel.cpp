/*
 * Turns the shared manager's state into the values a menu button and its list show, and passes
 * choices back to it. Nothing is cached: each getter reads the manager again, so the single
 * changed signal can serve every property. A choice is only forwarded; the view hears of its
 * effect through the manager's own signals, connected in the constructor. The manager pointer
 * clears itself if the manager is destroyed, which is why each method that uses it tests it first.
 */
#include "Shell/IdentityMenuModel.h"

#include "Core/LanguageManager.h"
#include "Stores/IdentityManager.h"

#include <QCoreApplication>
#include <QHash>

using namespace Qt::StringLiterals;

IdentityMenuModel::IdentityMenuModel(QObject *parent)
    : QObject(parent)
    , m_manager(IdentityManager::shared())
{
    // The button's own text ("Identity") follows a live language switch.
    connect(LanguageManager::shared(), &LanguageManager::languageChanged, this, &IdentityMenuModel::changed);
    // Without a manager the language connection above still stands, so the fallback button text is
    // translated again on a switch.
    if (!m_manager)
        return;
    connect(m_manager, &IdentityManager::availableIdentitiesChanged, this, &IdentityMenuModel::changed);
    connect(m_manager, &IdentityManager::activeIdentityIdChanged, this, &IdentityMenuModel::changed);
    connect(m_manager, &IdentityManager::derivedValuesChanged, this, &IdentityMenuModel::changed);
}

QString IdentityMenuModel::identityIcon(const std::optional<QString> &id)
{
    // Built once, on the first call, then shared by all models.
    static const QHash<QString, QString> icons{
        {u"developer"_s, u"terminal"_s},
        {u"general-tech"_s, u"cpu"_s},
        {u"doctor"_s, u"heart.text.square"_s},
        {u"lawyer"_s, u"scale.3d"_s},
        {u"finance"_s, u"chart.line.uptrend.xyaxis"_s},
        {u"product-manager"_s, u"square.grid.2x2"_s},
    };
    if (!id)
        return u"briefcase"_s;
    return icons.value(*id, u"briefcase"_s);
}

bool IdentityMenuModel::active() const
{
    return m_manager && m_manager->activeIdentityId().has_value();
}

QString IdentityMenuModel::buttonSymbol() const
{
    return identityIcon(m_manager ? m_manager->activeIdentityId() : std::nullopt);
}

QString IdentityMenuModel::buttonText() const
{
    if (m_manager) {
        // With no display name this falls through to the translated word below, just as with no
        // manager.
        if (const auto name = m_manager->activeIdentityDisplayName())
            return *name;
    }
    return QCoreApplication::translate("IdentityMenuButton", "Identity");
}

QVariantList IdentityMenuModel::rows() const
{
    QVariantList list;
    if (!m_manager)
        return list;
    const auto &activeId = m_manager->activeIdentityId();
    for (const IdentityIndexItem &item : m_manager->availableIdentities()) {
        // The id stays untranslated because choose() takes it back. With no active identity,
        // selected is false in every row.
        list.append(QVariantMap{{u"id"_s, item.id},
                                {u"text"_s, m_manager->localizedLabel(item.id, item.label)},
                                {u"symbol"_s, identityIcon(item.id)},
                                {u"selected"_s, activeId && *activeId == item.id}});
    }
    return list;
}

void IdentityMenuModel::refresh()
{
    if (m_manager)
        m_manager->fetchAvailableIdentities(); // fire and forget: the list follows the manager's property
}

void IdentityMenuModel::chooseNone()
{
    if (m_manager)
        m_manager->setActiveIdentityId(std::nullopt);
}

void IdentityMenuModel::choose(const QString &id)
{
    if (m_manager)
        m_manager->switchIdentity(id);
}
