/*
 * Shares one main view model among all live SidebarEnvironment objects: setProvider() updates
 * those that exist, and the constructor lets later ones follow the stored provider.
 */
#include "Shell/SidebarEnvironment.h"

#include "Shell/MainViewModel.h"

#include <QList>

namespace {
QList<SidebarEnvironment *> s_instances;
QPointer<MainViewModel> s_provider;
} // namespace

SidebarEnvironment::SidebarEnvironment(QObject *parent)
    : QObject(parent)
{
    s_instances.append(this);
    // destroyed comes from the QObject destructor, when the derived part is already gone, so the
    // pointer serves only as a key here.
    connect(this, &QObject::destroyed, [this] { s_instances.removeAll(this); });
    follow(s_provider);
}

void SidebarEnvironment::setProvider(MainViewModel *model)
{
    s_provider = model;
    for (SidebarEnvironment *environment : std::as_const(s_instances))
        environment->follow(model);
}

void SidebarEnvironment::follow(MainViewModel *model)
{
    if (model == m_model)
        return;
    // Otherwise a replaced model that is still alive would keep triggering changed.
    disconnect(m_connection);
    m_model = model;
    if (model)
        m_connection = connect(model, &MainViewModel::sidebarVisibleChanged, this, &SidebarEnvironment::changed);
    Q_EMIT changed();
}

bool SidebarEnvironment::toggleAvailable() const
{
    return m_model;
}

bool SidebarEnvironment::sidebarIsHidden() const
{
    return m_model && !m_model->sidebarVisible();
}

void SidebarEnvironment::toggleSidebar()
{
    if (m_model)
        m_model->toggleSidebar();
}
