/*
 * Decides when the bubble panel is visible, where it stands and what outline it has. A change of
 * the coordinator's properties reaches stateChanged() or errorChanged(), which queue update();
 * that reads both properties afresh and calls showPanel() or hidePanel(). m_armed drops further
 * changes while an update is queued, and it starts out false, so nothing is followed until
 * update() has been called once. The visibility rule, placement and mask shape are static
 * functions that work on plain values and touch no window.
 */
#include "Shell/BubblePanelManager.h"

#include "Core/CrashLogger.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

const QString logTag = u"BubblePanelManager"_s;

/** Marks the window for every desktop (_NET_WM_DESKTOP 0xFFFFFFFF), before it is first mapped. */
void setOnAllDesktops(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const char name[] = "_NET_WM_DESKTOP";
    // The 0 asks the server to create the atom if it does not exist yet. The reply is allocated by
    // xcb and has to be freed here.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (!reply)
        return;
    const uint32_t allDesktops = 0xFFFFFFFF;
    // winId() creates the native window if there is none yet, so the property can be written while
    // the panel is still hidden.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), reply->atom,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // xcb buffers its requests; without the flush the property could reach the server only after
    // the window is mapped.
    xcb_flush(connection);
    free(reply);
}

/** Whether a compositing manager draws the desktop, so that the panel's transparent margin shows what lies below. */
bool compositingManagerRunning()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return true; // not X11: the platform composes windows itself
    xcb_connection_t *connection = x11->connection();
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return true;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    // A missing owner reply counts as no compositing manager, whereas a missing atom reply above
    // counts as one running.
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
    return running;
}

/**
 * Without a compositing manager the panel's transparent margin is drawn black around the bubble, so the window is
 * cut to the bubble's own outline; with one the whole panel stays, for the bubble's shadow and animations.
 */
void fitToDesktop(QWindow *panel)
{
    const auto *bubble = panel->findChild<QQuickItem *>(u"bubble"_s);
    if (!bubble || compositingManagerRunning()) {
        // An empty region removes the mask, so a panel cut earlier gets its full area back once a
        // compositing manager runs.
        panel->setMask(QRegion());
        return;
    }
    // A mask is given in window coordinates, which the scene's coordinates match. toAlignedRect()
    // rounds outwards, so a fractional edge of the bubble is not cut off.
    const QRect outline = bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height())).toAlignedRect();
    const int radius = int(bubble->height() / 2);
    const QVariant topRight = bubble->property("topRightRadius");
    panel->setMask(BubblePanelManager::roundedMask(outline, radius,
                                                   topRight.isValid() ? qRound(topRight.toReal()) : radius));
}

} // namespace

QRegion BubblePanelManager::roundedMask(const QRect &rect, int radius, int topRightRadius)
{
    // Radii are limited to half the shorter side so that the corners cannot overlap: a 100 × 40
    // rectangle allows 20, and a radius of 30 becomes 20.
    const int largest = std::min(rect.width(), rect.height()) / 2;
    // Each corner's quarter is cut out of the rectangle and given back as the quarter of its circle.
    const auto corner = [&rect](int r, bool right, bool bottom) {
        // QRect::right() and bottom() name the last pixel inside, hence the + 1. With left 0,
        // width 100 and r 20, right() is 99, the square starts at 80 and the circle, 40 wide, at
        // 60.
        const QRect square(right ? rect.right() - r + 1 : rect.left(), bottom ? rect.bottom() - r + 1 : rect.top(), r, r);
        const QRect circle(right ? rect.right() - 2 * r + 1 : rect.left(), bottom ? rect.bottom() - 2 * r + 1 : rect.top(),
                           2 * r, 2 * r);
        return std::pair{QRegion(square), QRegion(circle, QRegion::Ellipse).intersected(square)};
    };
    QRegion region(rect);
    // The three arrays share one order: top left, top right, bottom left, bottom right. The
    // top-right radius is capped at the common one, so that corner can be sharper than the others
    // but not rounder.
    const int radii[4] = {radius, std::min(topRightRadius, radius), radius, radius};
    const bool rights[4] = {false, true, false, true};
    const bool bottoms[4] = {false, false, true, true};
    for (int i = 0; i < 4; ++i) {
        const int r = std::clamp(radii[i], 0, largest);
        if (r == 0)
            continue;
        const auto [square, rounded] = corner(r, rights[i], bottoms[i]);
        region = region.subtracted(square).united(rounded);
    }
    return region;
}

QWindow *BubblePanelManager::createPanelWindow(QQmlEngine *engine, QObject *coordinator)
{
    engine->addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(engine, QUrl(u"qrc:/qt/qml/Zantoc/Shell/LiveTranscribePanel.qml"_s));
    if (component.isError()) {
        qWarning("Bubble panel failed: %s", qPrintable(component.errorString()));
        CrashLogger::log(logTag, u"panel failed: "_s + component.errorString());
        return nullptr;
    }
    // The coordinator is passed as an initial property, so it is set before the panel's bindings
    // are first evaluated.
    QObject *object = component.createWithInitialProperties({{u"coordinator"_s, QVariant::fromValue(coordinator)}});
    auto *window = qobject_cast<QWindow *>(object);
    // Reached with null when creation failed, or with an object whose root is not a window;
    // deleting null does nothing, so both cases share this path.
    if (!window) {
        CrashLogger::log(logTag, u"panel failed: "_s + component.errorString());
        delete object;
        return nullptr;
    }
    setOnAllDesktops(window);
    return window;
}

bool BubblePanelManager::shouldShow(const QString &state, bool bubbleError)
{
    return (!state.isEmpty() && state != u"idle"_s) || bubbleError;
}

QString BubblePanelManager::updateLine(const QString &state, bool bubbleError, bool show)
{
    const auto flag = [](bool value) { return value ? u"true"_s : u"false"_s; };
    return u"state="_s + state + u" bubbleError="_s + flag(bubbleError) + u" shouldShow="_s + flag(show);
}

QRectF BubblePanelManager::clampToVisibleFrame(const QRectF &rect, const QRectF &available)
{
    // The left edge is applied last and wins when the rectangle is wider than the area. In an area
    // from 0 to 1920, a 168 wide rectangle at 1800 moves to 1752.
    const qreal x = std::max(available.left(), std::min(available.right() - rect.width(), rect.x()));
    // In y-down form the bottom margin is the upper bound on y; it wins when the allowed range is empty.
    const qreal y = std::min(available.bottom() - 10 - rect.height(), std::max(available.top(), rect.y()));
    return {x, y, rect.width(), rect.height()};
}

std::optional<QRectF> BubblePanelManager::placement(QPoint pointer, const QList<Screen> &screens, int primaryIndex)
{
    // A pointer that lies on no screen falls through to the primary index, which is checked
    // because it can be -1 or past the end of the list.
    const auto holder = std::find_if(screens.begin(), screens.end(),
                                     [pointer](const Screen &screen) { return screen.frame.contains(pointer); });
    const Screen *screen = holder != screens.end() ? &*holder : nullptr;
    if (!screen && primaryIndex >= 0 && primaryIndex < screens.size())
        screen = &screens[primaryIndex];
    if (!screen)
        return std::nullopt;
    const QRectF &available = screen->available;
    // 48 is half of panelHeight, which turns the distance of the centre into that of the lower
    // edge. For an area of 1920 × 1040 at the origin the gap is 208 - 48 = 160, so the panel's top
    // is at 784 and its centre at 832, 208 above the bottom.
    const qreal bottomGap = 0.2 * available.height() - 48;
    const QRectF rect(available.center().x() - panelWidth / 2.0, available.bottom() - bottomGap - panelHeight,
                      panelWidth, panelHeight);
    return clampToVisibleFrame(rect, available);
}

std::optional<QRectF> BubblePanelManager::currentPlacement()
{
    QList<Screen> screens;
    const QList<QScreen *> all = QGuiApplication::screens();
    for (QScreen *screen : all)
        screens.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    return placement(QCursor::pos(), screens, int(all.indexOf(QGuiApplication::primaryScreen())));
}

BubblePanelManager::BubblePanelManager(QObject *coordinator, std::function<QWindow *()> panelFactory, QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_factory(std::move(panelFactory))
{
    if (!coordinator)
        return;
    // The connections go through the meta-object, so any QObject with these property names will
    // do. A property that is missing or has no notify signal is skipped, and the slots must stay
    // under Q_SLOTS to be found by name.
    const QMetaObject *meta = coordinator->metaObject();
    const auto watch = [&](const char *property, const char *slot) {
        const QMetaProperty p = meta->property(meta->indexOfProperty(property));
        if (p.isValid() && p.hasNotifySignal())
            connect(coordinator, p.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot(slot)));
    };
    watch("state", "stateChanged()");
    watch("showBubbleError", "errorChanged()");
}

BubblePanelManager::~BubblePanelManager()
{
    // The manager owns the panel; the guarded pointer is null if the window has already been
    // destroyed.
    delete m_panel.data();
}

QString BubblePanelManager::state() const
{
    const QString state = m_coordinator ? m_coordinator->property("state").toString() : QString();
    return state.isEmpty() ? u"idle"_s : state;
}

bool BubblePanelManager::bubbleError() const
{
    return m_coordinator && m_coordinator->property("showBubbleError").toBool();
}

void BubblePanelManager::setupPanel()
{
    if (m_panel)
        return;
    // A factory that returns null leaves m_panel empty, so the next setupPanel() or showPanel()
    // tries again.
    m_panel = m_factory ? m_factory() : nullptr;
    if (!m_panel)
        return;
    positionPanel();
    m_panel->hide();
}

void BubblePanelManager::update()
{
    ++m_updates;
    const QString current = state();
    const bool idle = current == u"idle"_s;
    const bool error = bubbleError();
    const bool show = shouldShow(current, error);
    // Armed before the panel is shown or hidden, so a change made during that work queues another
    // update.
    m_armed = true;
    m_watchError = idle;
    CrashLogger::log(logTag, updateLine(current, error, show));
    if (show) {
        showPanel();
    } else {
        CrashLogger::log(logTag, u"hidePanel"_s);
        hidePanel();
    }
}

void BubblePanelManager::stateChanged()
{
    if (m_armed)
        scheduleUpdate();
}

void BubblePanelManager::errorChanged()
{
    if (m_armed && m_watchError)
        scheduleUpdate();
}

void BubblePanelManager::scheduleUpdate()
{
    // Disarmed before queueing: if state and showBubbleError change in the same turn, the second
    // change finds m_armed false and adds no second update.
    m_armed = false;
    QMetaObject::invokeMethod(this, &BubblePanelManager::update, Qt::QueuedConnection);
}

void BubblePanelManager::showPanel()
{
    if (!m_panel) {
        CrashLogger::log(logTag, u"creating new panel"_s);
        m_panel = m_factory ? m_factory() : nullptr;
        if (!m_panel)
            return;
    }
    // Place and mask are set before show(), so the panel does not first appear at its old position
    // or with an outdated outline.
    positionPanel();
    fitPanel();
    m_panel->show();
}

void BubblePanelManager::fitPanel()
{
    if (!m_panel)
        return;
    fitToDesktop(m_panel);
    // The translate badge sits in a sharper top-right corner: the outline follows that corner as it changes.
    auto *bubble = m_panel->findChild<QQuickItem *>(u"bubble"_s);
    // fitPanel() is also the slot of the connections below, so they are made once per bubble;
    // otherwise each geometry change would add another set. A bubble from a newly created panel is
    // a different object and gets its own.
    if (!bubble || m_fittedBubble == bubble)
        return;
    m_fittedBubble = bubble;
    // The bubble is laid out once the window has its size, which may come after it is first shown.
    for (auto signal : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                        &QQuickItem::heightChanged})
        connect(bubble, signal, this, &BubblePanelManager::fitPanel);
    // This signal is looked up by name because QQuickItem does not declare it; a bubble without it
    // keeps the geometry connections alone.
    const int notify = bubble->metaObject()->indexOfSignal("topRightRadiusChanged()");
    if (notify >= 0)
        connect(bubble, bubble->metaObject()->method(notify), this,
                metaObject()->method(metaObject()->indexOfSlot("fitPanel()")));
}

void BubblePanelManager::hidePanel()
{
    if (m_panel)
        m_panel->hide();
}

void BubblePanelManager::positionPanel()
{
    // Without a screen the panel keeps its last geometry. Callers make sure that m_panel is set.
    if (const std::optional<QRectF> frame = currentPlacement())
        m_panel->setGeometry(frame->toRect());
}
