#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class MainViewModel;

/**
 * @brief What every page header and sidebar reads of the main view around it (QML singleton): whether a sidebar
 * toggle exists, whether the sidebar is hidden, and the toggle itself. Without a main view: no toggle, not hidden.
 */
class SidebarEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool toggleAvailable READ toggleAvailable NOTIFY changed)
    Q_PROPERTY(bool sidebarIsHidden READ sidebarIsHidden NOTIFY changed)

public:
    explicit SidebarEnvironment(QObject *parent = nullptr);

    [[nodiscard]] bool toggleAvailable() const;
    [[nodiscard]] bool sidebarIsHidden() const;
    Q_INVOKABLE void toggleSidebar();

    /** Called by the main view model when it starts or stops providing the environment. */
    static void setProvider(MainViewModel *model);

Q_SIGNALS:
    void changed();

private:
    void follow(MainViewModel *model);

    QPointer<MainViewModel> m_model;
    QMetaObject::Connection m_connection;
};
