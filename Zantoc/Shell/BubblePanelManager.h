#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QRegion>

#include <functional>
#include <optional>

class QQmlEngine;
class QWindow;

/**
 * @brief Shows the live bubble while a dictation runs or the coordinator signals an error, and hides it otherwise.
 *
 * Follows the coordinator through its observable "state" and "showBubbleError" properties. Each update arms a
 * one-shot watch on the properties it read; the first change queues the next update on the main thread, so changes
 * made in one turn of the event loop lead to a single update that sees them all. While the state is not idle only the
 * state is watched, since an error then cannot change the result.
 *
 * The panel is created once, hidden, and never closed; each showing places it under the pointer. Geometry is in
 * Qt's y-down screen coordinates.
 */
class BubblePanelManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 168;
    static constexpr int panelHeight = 96;

    struct Screen {
        QRectF frame;
        QRectF available;
    };

    /** Whether the bubble shows: a dictation under way, or an error to signal. */
    [[nodiscard]] static bool shouldShow(const QString &state, bool bubbleError);
    /** The update's log line. */
    [[nodiscard]] static QString updateLine(const QString &state, bool bubbleError, bool show);
    /** The rectangle moved into the available area: no margin at the sides and top, 10 above the bottom. */
    [[nodiscard]] static QRectF clampToVisibleFrame(const QRectF &rect, const QRectF &available);
    /**
     * The panel's frame under the pointer: on the first screen holding the pointer (else the primary one), centred
     * horizontally on its available area with its centre at one fifth of that area's height from the bottom.
     * Nothing when there is no screen at all.
     */
    [[nodiscard]] static std::optional<QRectF> placement(QPoint pointer, const QList<Screen> &screens,
                                                         int primaryIndex = 0);

    /**
     * The rectangle with its corners rounded to `radius` and its top-right one to `topRightRadius` (each at most
     * half the shorter side), as a window mask.
     */
    [[nodiscard]] static QRegion roundedMask(const QRect &rect, int radius, int topRightRadius);

    /** Creates the panel on first use; `panelFactory` makes the (hidden) panel window. */
    BubblePanelManager(QObject *coordinator, std::function<QWindow *()> panelFactory, QObject *parent = nullptr);
    ~BubblePanelManager() override;

    /** Creates the panel hidden, when there is none yet. */
    void setupPanel();
    /** Evaluates the visibility rule, logs it, shows or hides the panel and arms the next watch. */
    void update();

    [[nodiscard]] QWindow *panel() const { return m_panel; }
    [[nodiscard]] int updateCount() const { return m_updates; }

    /**
     * Makes the bubble's QML window (hidden, in the theme's colours) over this coordinator, marked for every desktop.
     * Nothing when the component fails to load.
     */
    [[nodiscard]] static QWindow *createPanelWindow(QQmlEngine *engine, QObject *coordinator);

    /** The panel's frame for the current pointer and screens, or nothing without screens. */
    [[nodiscard]] static std::optional<QRectF> currentPlacement();

private Q_SLOTS:
    void stateChanged();
    void fitPanel();
    void errorChanged();

private:
    void showPanel();
    void hidePanel();
    void positionPanel();
    void scheduleUpdate();
    [[nodiscard]] QString state() const;
    [[nodiscard]] bool bubbleError() const;

    QPointer<QObject> m_coordinator;
    std::function<QWindow *()> m_factory;
    QPointer<QWindow> m_panel;
    QPointer<QObject> m_fittedBubble;
    bool m_armed = false;
    bool m_watchError = false;
    int m_updates = 0;
};
