/*
 * Reads the address from AuthManager on every property read and keeps no copy; the manager's
 * userEmailChanged is passed on as changed, so that QML reads both texts again.
 */
#include "Shell/SidebarAccountModel.h"

#include "Account/AuthManager.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

SidebarAccountModel::SidebarAccountModel(QObject *parent)
    : QObject(parent)
    , m_auth(AuthManager::shared())
{
    // Without a manager email() yields nullopt, so the row shows "U" and "Account".
    if (m_auth)
        connect(m_auth, &AuthManager::userEmailChanged, this, &SidebarAccountModel::changed);
}

QString SidebarAccountModel::initialFor(const std::optional<QString> &email)
{
    if (!email)
        return u"U"_s;
    if (email->isEmpty())
        return {};
    // The first user-perceived character, so a letter with combining marks or a surrogate pair stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *email);
    const qsizetype end = finder.toNextBoundary();
    // For "e" followed by a combining accent, end is 2 and both code units are kept; without a
    // further boundary it is -1, and one unit is taken.
    return email->left(end > 0 ? end : 1).toUpper();
}

QString SidebarAccountModel::emailTextFor(const std::optional<QString> &email)
{
    return email ? *email : QCoreApplication::translate("SidebarView", "Account");
}

std::optional<QString> SidebarAccountModel::email() const
{
    return m_auth ? m_auth->userEmail() : std::nullopt;
}

QString SidebarAccountModel::initial() const
{
    return initialFor(email());
}

QString SidebarAccountModel::emailText() const
{
    return emailTextFor(email());
}
