/*
 * Runs the tray icon, its menu and a QML panel that is built on first use. The constructor links
 * the coordinator's "state" property to stateChanged() and builds the menu; install() then
 * supplies the engine and shows the icon, and until then togglePanel() has nothing to load the
 * panel with. Menu actions and the panel's QML share the same command methods, which go to the
 * AppDelegate, the hooks or, for a page change, both with a delay in between.
 */
#include "Shell/TrayController.h"

#include "Platform/Clock.h"
#include "Shell/AppDelegate.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

/** A monochrome microphone, drawn in the symbolic grey that trays show on light and dark panels alike. */
QIcon symbolicIcon()
{
    QIcon icon;
    // Each size is drawn afresh on a 24-unit grid and not scaled from one bitmap, so edges stay
    // sharp. At 48 pixels the scale is 2 and the 2-unit pen becomes 4 pixels wide.
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        const QColor grey(0xbe, 0xbe, 0xbe);
        painter.setBrush(grey);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(8.5, 2, 7, 12), 3.5, 3.5);
        QPen pen(grey, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath cup;
        cup.moveTo(5.5, 10.5);
        // The curve's lowest point is at y = 16.875, so the stem that starts at 17.5 overlaps its
        // 2-unit stroke and leaves no gap.
        cup.cubicTo(5.5, 19, 18.5, 19, 18.5, 10.5);
        painter.drawPath(cup);
        painter.drawLine(QPointF(12, 17.5), QPointF(12, 21.5));
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QString TrayController::statusTextFor(const QString &state)
{
    if (state == u"recording"_s)
        return QCoreApplication::translate("TrayView", "Recording…");
    if (state == u"finalizing"_s)
        return QCoreApplication::translate("TrayView", "Finalizing…");
    if (state == u"committing"_s)
        return QCoreApplication::translate("TrayView", "Processing…");
    // Any other state, "idle" and unknown ones included, reads as ready.
    return QCoreApplication::translate("TrayView", "Ready");
}

QRect TrayController::panelGeometry(const QRect &iconGeometry, QPoint pointer, QSize panelSize, const QRect &available)
{
    QPoint topLeft;
    if (iconGeometry.isValid() && !iconGeometry.isEmpty()) {
        // Under the icon, or above it when the icon sits in the lower half (a bottom panel).
        const bool below = iconGeometry.center().y() < available.center().y();
        // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row beneath
        // it. An icon at (1000, 0) sized 24 × 24 with a 220 pixel wide panel gives x = 1000 + 12 -
        // 110 = 902 and y = 24.
        topLeft = {iconGeometry.x() + iconGeometry.width() / 2 - panelSize.width() / 2,
                   below ? iconGeometry.bottom() + 1 : iconGeometry.top() - panelSize.height()};
    } else {
        topLeft = {pointer.x() - panelSize.width() / 2, pointer.y()};
        if (pointer.y() > available.center().y())
            topLeft.setY(pointer.y() - panelSize.height());
    }
    if (available.isValid()) {
        // The outer max makes the left and top edges win when the panel is larger than the area:
        // 220 pixels in a 200 pixel wide area starting at 0 gives min = -20, then 0.
        topLeft.setX(std::max(available.left(), std::min(available.right() + 1 - panelSize.width(), topLeft.x())));
        topLeft.setY(std::max(available.top(), std::min(available.bottom() + 1 - panelSize.height(), topLeft.y())));
    }
    return {topLeft, panelSize};
}

TrayController::TrayController(QObject *coordinator, Clock *clock, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_clock(clock)
    , m_hooks(std::move(hooks))
{
    if (coordinator) {
        const QMetaObject *meta = coordinator->metaObject();
        // Looked up by name at run time, so any QObject with a notifying "state" property will do.
        // Without one, state() can still be read but no change is reported.
        const QMetaProperty property = meta->property(meta->indexOfProperty("state"));
        if (property.isValid() && property.hasNotifySignal())
            connect(coordinator, property.notifySignal(), this,
                    metaObject()->method(metaObject()->indexOfSignal("stateChanged()")));
    }
    buildMenu();
}

TrayController::~TrayController()
{
    // The panel has no parent to delete it. The QPointer is null if the window is already gone,
    // and deleting null does nothing.
    delete m_panel.data();
}

QString TrayController::state() const
{
    // A missing or destroyed coordinator and an empty state both come out as "idle".
    const QString state = m_coordinator ? m_coordinator->property("state").toString() : QString();
    return state.isEmpty() ? u"idle"_s : state;
}

void TrayController::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    const auto add = [this](const char *label, void (TrayController::*command)()) {
        QAction *action = m_menu->addAction(QCoreApplication::translate("TrayView", label));
        // Keeps the untranslated label with the action, because retranslate() cannot get it back
        // from the displayed text.
        action->setProperty(kSourceLabel, QByteArray(label));
        connect(action, &QAction::triggered, this, command);
    };
    add("Open Zantoc", &TrayController::openMainWindow);
    add("History", &TrayController::openHistory);
    add("Settings", &TrayController::openSettings);
    m_menu->addSeparator();
    add("Check for Updates…", &TrayController::checkForUpdates);
    add("Quit Zantoc", &TrayController::quit);
}

void TrayController::retranslate()
{
    for (QAction *action : m_menu->actions()) {
        const QByteArray label = action->property(kSourceLabel).toByteArray();
        // The separator carries no source label and is skipped.
        if (!label.isEmpty())
            action->setText(QCoreApplication::translate("TrayView", label.constData()));
    }
    // statusText has no signal of its own; this one makes QML read it again in the new language,
    // though the state is the same.
    Q_EMIT stateChanged();
}

void TrayController::install(QQmlEngine *engine, const QString &title)
{
    m_engine = engine;
    if (engine)
        engine->addImportPath(u"qrc:/qt/qml"_s);
    m_icon = std::make_unique<QSystemTrayIcon>(symbolicIcon());
    m_icon->setToolTip(title);
    // The icon does not take ownership of the menu. m_menu is declared before m_icon, so the icon
    // is destroyed first and never points to a deleted menu.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });
    m_icon->show();
}

void TrayController::togglePanel()
{
    // Built on the first toggle and then kept: hiding leaves the window alive for the next one. If
    // loading fails, m_panel stays null and the next toggle tries again.
    if (!m_panel && m_engine) {
        QQmlComponent component(m_engine, QUrl(u"qrc:/qt/qml/Zantoc/Shell/TrayPanel.qml"_s));
        if (component.isError()) {
            qWarning("Tray panel failed: %s", qPrintable(component.errorString()));
            return;
        }
        QObject *object = component.createWithInitialProperties({{u"tray"_s, QVariant::fromValue(this)}});
        m_panel = qobject_cast<QWindow *>(object);
        // The QML root has to be a window; any other object is deleted here because nothing else
        // would own it.
        if (!m_panel) {
            qWarning("Tray panel failed: %s", qPrintable(component.errorString()));
            delete object;
            return;
        }
    }
    if (!m_panel)
        return;
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    const QPoint pointer = QCursor::pos();
    const QRect icon = m_icon ? m_icon->geometry() : QRect();
    // Chooses the screen by the same rule panelGeometry() uses for its anchor, so that the panel
    // is clamped to the screen it opens on.
    QScreen *screen = QGuiApplication::screenAt(icon.isValid() && !icon.isEmpty() ? icon.center() : pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    m_panel->setGeometry(panelGeometry(icon, pointer, m_panel->size(), available));
    m_panel->show();
    m_panel->requestActivate();
}

void TrayController::openMainWindow()
{
    if (AppDelegate *delegate = AppDelegate::shared())
        delegate->openMainWindow();
}

void TrayController::openSection(const QString &section)
{
    openMainWindow();
    // The page switches once the window has come forward.
    if (m_clock && m_hooks.navigate)
        m_clock->schedule(navigationDelayMs, this, [this, section] { m_hooks.navigate(section); });
}

void TrayController::checkForUpdates()
{
    if (m_hooks.checkForUpdates)
        m_hooks.checkForUpdates();
}

void TrayController::quit()
{
    // A quit hook replaces the direct exit, so it has to end the app itself.
    if (m_hooks.quit)
        m_hooks.quit();
    else
        QCoreApplication::quit();
}
