#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class Clock;
class QAction;
class QMenu;
class QQmlEngine;
class QSystemTrayIcon;
class QWindow;

/**
 * @brief The tray icon and its panel: the dictation's status and five commands (open the app, its history or
 * settings page, check for updates, quit).
 *
 * The icon is a StatusNotifierItem where a watcher runs, else an X11 tray icon. A click opens the panel at the icon
 * when the host reports where the icon is, else at the pointer; hosts that only show menus get a menu with the same
 * commands. Follows the coordinator through its observable "state" property.
 */
class TrayController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
public:
    static constexpr int panelWidth = 220;
    static constexpr int navigationDelayMs = 100;

    /** What the commands reach beyond the main window. */
    struct Hooks {
        /** Shows a page of the main window ("history", "settings"), 0.1 s after the window came forward. */
        std::function<void(const QString &section)> navigate;
        /** A check for updates the user asked for. */
        std::function<void()> checkForUpdates;
        /** Ends the app through the normal quit path. */
        std::function<void()> quit;
    };

    /** The status row's text for a state: "Ready", "Recording…", "Finalizing…" or "Processing…". */
    [[nodiscard]] static QString statusTextFor(const QString &state);
    /**
     * Where the panel opens: under (or above, near the bottom) the icon when its geometry is known, else at the
     * pointer; always inside the available area.
     */
    [[nodiscard]] static QRect panelGeometry(const QRect &iconGeometry, QPoint pointer, QSize panelSize,
                                             const QRect &available);

    TrayController(QObject *coordinator, Clock *clock, Hooks hooks, QObject *parent = nullptr);
    ~TrayController() override;

    [[nodiscard]] QString state() const;
    [[nodiscard]] QString statusText() const { return statusTextFor(state()); }

    /** Shows the tray icon with the title ("Zantoc" or "Zantoc (Beta)"); the panel loads into this engine. */
    void install(QQmlEngine *engine, const QString &title);

    [[nodiscard]] QSystemTrayIcon *icon() const { return m_icon.get(); }
    [[nodiscard]] QMenu *menu() const { return m_menu.get(); }
    [[nodiscard]] QWindow *panel() const { return m_panel; }

    /** Shows the panel where it belongs, or hides it when shown. */
    Q_INVOKABLE void togglePanel();

    Q_INVOKABLE void openMainWindow();
    Q_INVOKABLE void openHistory() { openSection(QStringLiteral("history")); }
    Q_INVOKABLE void openSettings() { openSection(QStringLiteral("settings")); }
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void quit();
    /** Puts the menu and the status text in the display language of the moment (after a language change). */
    void retranslate();

Q_SIGNALS:
    void stateChanged();

private:
    static constexpr const char *kSourceLabel = "zantocSourceLabel";

    void openSection(const QString &section);
    void buildMenu();

    QPointer<QObject> m_coordinator;
    QPointer<Clock> m_clock;
    Hooks m_hooks;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QPointer<QWindow> m_panel;
};
