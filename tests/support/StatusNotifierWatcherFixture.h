#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QThread;
class StatusNotifierWatcherService;

/**
 * @brief A tray host of the test's own: the org.kde.StatusNotifierWatcher service (with a host registered) on the
 * session bus, as a desktop's panel runs it.
 *
 * It records the StatusNotifierItems that register, calls an item's Activate / SecondaryActivate / ContextMenu as a
 * click on the icon would, reads the item's properties and its com.canonical.dbusmenu menu, and triggers a menu
 * entry as a click in that menu would.
 *
 * Usage: start a SessionBusFixture first (this process's session bus, and that of any app the test starts with the
 * same environment), then the QCoreApplication, then start() before the app creates its tray icon (Qt decides once
 * per process whether a watcher exists). The fixture talks through a bus connection of its own, so the item may live
 * in this very process: every call waits for its answer while running the event loop, never blocking it.
 *
 * Item names are "<bus name>/<object path>", as the watcher's RegisteredStatusNotifierItems lists them. Every call
 * returns false, an empty value or an empty list on failure; lastError() then says why.
 */
class StatusNotifierWatcherFixture : public QObject
{
    Q_OBJECT
public:
    /** One entry of an item's menu, as the menu's host would draw it. */
    struct MenuEntry {
        int id = 0;
        /** The label with its access-key marks removed ("_Open" reads "Open"). */
        QString label;
        bool enabled = true;
        bool visible = true;
        bool separator = false;
        /** The entry opens a submenu (its entries are not read). */
        bool submenu = false;
    };

    explicit StatusNotifierWatcherFixture(QObject *parent = nullptr);
    ~StatusNotifierWatcherFixture() override;

    /** Owns org.kde.StatusNotifierWatcher on the session bus; false when the bus is missing or the name is taken. */
    bool start();
    /** Gives the name up and forgets the items. Safe to call twice; the destructor calls it. */
    void stop();

    /** The items registered and still on the bus, oldest first. */
    [[nodiscard]] QStringList items() const;
    /** Waits (running the event loop) until an item is registered; returns the newest, or empty after the timeout. */
    QString waitForItem(int timeoutMs = 10000);

    /** An org.kde.StatusNotifierItem property of the item ("Id", "Title", "Status", "Category", "Menu", ...). */
    QVariant itemProperty(const QString &item, const QString &name);

    /** The title of the item's tooltip, what a host shows on hover. */
    QString toolTipTitle(const QString &item);

    /** A left click on the icon at the given screen point. */
    bool activate(const QString &item, QPoint at = {});
    /** A middle click on the icon. */
    bool secondaryActivate(const QString &item, QPoint at = {});
    /** A right click on the icon (an item without a menu of its own shows one then). */
    bool contextMenu(const QString &item, QPoint at = {});

    /** The top level of the item's menu, read as a host opening it does (AboutToShow, then GetLayout). */
    QList<MenuEntry> menu(const QString &item);
    /** The visible labels of the top level, separators left out. */
    QStringList menuLabels(const QString &item);
    /** Clicks the top-level entry with this label; false when there is none or it is disabled. */
    bool triggerMenuEntry(const QString &item, const QString &label);

    [[nodiscard]] QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void itemRegistered(const QString &item);
    void itemUnregistered(const QString &item);

private:
    QVariant call(const QString &item, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments, QVariantList *allReplies = nullptr);
    QString menuPath(const QString &item);

    QString m_connectionName;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<StatusNotifierWatcherService> m_service;
    QString m_lastError;
};
