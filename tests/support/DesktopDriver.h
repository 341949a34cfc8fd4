#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

struct _XDisplay;

/**
 * @brief Uses other applications from the outside, as a person with a screen reader would: finds their controls in
 * the accessibility tree (AT-SPI over D-Bus, on the session bus's accessibility bus), presses them with the pointer
 * and types through XTest, and photographs the screen. Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS set.
 */
class DesktopDriver
{
public:
    /** One object of an application's accessibility tree, with what was read of it. */
    struct Node {
        QString service;
        QString path;
        QString name;
        QString role; ///< the role name ("push button", "page tab", "frame", ...)
        QRect extents; ///< on the screen
        bool showing = false;
        bool checked = false; ///< a switch, check box or toggle that is on
        bool selected = false; ///< the current tab, the chosen entry of a list
        QString description; ///< what a screen reader reads after the name (a field's hint)
        QString window; ///< the path of the top-level object (window) the object belongs to
    };

    /**
     * Without the display (openDisplay false) it only reads the accessibility tree: for a test that reads its own
     * windows, whose X connection and error handling stay the application's.
     */
    explicit DesktopDriver(bool openDisplay = true);
    ~DesktopDriver();
    DesktopDriver(const DesktopDriver &) = delete;
    DesktopDriver &operator=(const DesktopDriver &) = delete;

    /**
     * Turns accessibility on for the session, as starting a screen reader does (org.a11y.Status IsEnabled on the
     * accessibility bus launcher). Applications started afterwards publish their trees.
     */
    static bool enableAccessibility(int timeoutMs = 5000);

    /** Every showing object of the application of pid (depth first, at most limit objects). */
    QList<Node> showingNodes(qint64 pid, int limit = 3000);
    /** The first showing object of pid whose name is name (and role, when given), waiting up to timeoutMs. */
    std::optional<Node> waitFor(qint64 pid, const QString &name, const QString &role = {}, int timeoutMs = 20000);
    /** Waits until no showing object of pid is named name. */
    bool waitUntilGone(qint64 pid, const QString &name, int timeoutMs = 20000);
    /** The names of the actions the object offers ("Press", "Toggle", "SetFocus", ...). */
    QStringList actions(const Node &node);
    /** Runs the object's action of that name; false when it has none or the call failed. */
    bool doAction(const Node &node, const QString &action);
    /** The whole text of an object with a text interface (an entry's content); nullopt without one. */
    std::optional<QString> text(const Node &node);

    /** The names of the application's top-level windows that are showing. */
    QStringList windowNames(qint64 pid);

    /** Moves the pointer to the middle of the object and clicks the left button (XTest). */
    bool click(const Node &node);
    bool click(QPoint at);
    /** Turns the pointer's wheel by one step (down: towards the end of the page) at a point. */
    bool wheel(QPoint at, bool down);
    /** Presses and releases a key (X keysym) through XTest, with modifiers held meanwhile. */
    bool tap(unsigned long keysym, const QList<unsigned long> &modifiers = {});
    bool press(unsigned long keysym);
    bool release(unsigned long keysym);
    /** Types text made of ASCII letters, digits and spaces. */
    bool type(const QString &text);

    /**
     * Saves the whole screen as "<folder>/<name>.png" (folder created when missing); returns the path or an
     * empty text.
     */
    QString screenshot(const QString &folder, const QString &name);

    /** A top-level window of an application, as the X server has it. */
    struct TopLevel {
        unsigned long id = 0;
        QRect geometry;
        QString title;
    };
    /** The viewable top-level windows of pid (the window manager's frames looked through). */
    QList<TopLevel> windowsOf(qint64 pid);

    /** Asks the window to close, as its title bar's close button does (WM_DELETE_WINDOW). */
    bool closeWindow(unsigned long window);

    /** The X window that has the input focus. */
    unsigned long focusedWindow();
    /** The process id (_NET_WM_PID) of the window or its nearest ancestor carrying one; 0 when none does. */
    qint64 processOfWindow(unsigned long window);

    [[nodiscard]] _XDisplay *display() const { return m_display; }

private:
    bool connectAccessibility();
    std::optional<QString> applicationService(qint64 pid);
    std::optional<Node> read(const QString &service, const QString &path, const QString &window);
    QList<std::pair<QString, QString>> children(const QString &service, const QString &path);
    bool key(unsigned long keysym, bool down);

    _XDisplay *m_display = nullptr;
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
};
