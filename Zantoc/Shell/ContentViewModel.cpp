/*
 * Reduces the state of the sign-in and permissions managers to one screen name for the main
 * window. Their change signals lead to reevaluate(), which reads the flags afresh, passes them to
 * screenFor() and stores the result. The two notifications act on the managers and leave m_screen
 * alone. Both managers are looked up once, in the constructor, so they must be in place before
 * this object is created.
 */
#include "Shell/ContentViewModel.h"

#include "Account/AuthManager.h"
#include "Core/NotificationCenter.h"
#include "Desktop/PermissionsManager.h"

using namespace Qt::StringLiterals;

ContentViewModel::ContentViewModel(QObject *parent)
    : QObject(parent)
    , m_auth(AuthManager::shared())
    , m_permissions(PermissionsManager::shared())
{
    if (m_auth)
        connect(m_auth, &AuthManager::isAuthenticatedChanged, this, &ContentViewModel::reevaluate);
    if (m_permissions) {
        connect(m_permissions, &PermissionsManager::accessibilityGrantedChanged, this, &ContentViewModel::reevaluate);
        connect(m_permissions, &PermissionsManager::microphoneGrantedChanged, this, &ContentViewModel::reevaluate);
        connect(m_permissions, &PermissionsManager::answeredChanged, this, &ContentViewModel::reevaluate);
    }
    NotificationCenter *center = NotificationCenter::shared();
    center->observe(u"navigateToAuth"_s, this, [this] {
        if (m_auth)
            m_auth->markNotAuthenticated();
    });
    center->observe(u"navigateToPermissions"_s, this, [this] {
        if (m_permissions)
            m_permissions->checkPermissions();
    });
    // Sets the first screen from the present flags, without waiting for a signal.
    reevaluate();
}

QString ContentViewModel::screenFor(bool authenticated, bool answered, bool accessibility, bool microphone)
{
    // The order of the tests is the priority: a signed-out user gets "auth" whatever the
    // permissions, and signed in, answered, with accessibility but no microphone gives
    // "permissions".
    if (!authenticated)
        return u"auth"_s;
    if (!answered)
        return {};
    if (accessibility && microphone)
        return u"main"_s;
    return u"permissions"_s;
}

QString ContentViewModel::screen() const
{
    return m_screen;
}

void ContentViewModel::reevaluate()
{
    // Without a permissions manager there is no answer to wait for: both count as missing.
    const QString screen = screenFor(m_auth && m_auth->isAuthenticated(), !m_permissions || m_permissions->answered(),
                                     m_permissions && m_permissions->accessibilityGranted(),
                                     m_permissions && m_permissions->microphoneGranted());
    // Several signals can lead to the same name; only a real change is announced.
    if (screen == m_screen)
        return;
    m_screen = screen;
    Q_EMIT screenChanged();
}
