/*
 * Passes attention requests on to the app's top-level Qt windows. Alerts and the general raise go
 * to each visible window, while activate() goes to the one that mainWindow() picks. No window
 * pointer is stored: the callback and the window list are asked anew on each call, so windows may
 * come and go between calls.
 */
#include "Platform/AttentionWindowQt.h"

#include <QGuiApplication>
#include <QWindow>

AttentionWindowQt::AttentionWindowQt(std::function<QWindow *()> mainWindow, QObject *parent)
    : AttentionWindow(parent)
    , m_mainWindow(std::move(mainWindow))
{
}

QWindow *AttentionWindowQt::mainWindow() const
{
    if (m_mainWindow) {
        if (QWindow *w = m_mainWindow())
            return w;
    }
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        if (w->isVisible() && (w->type() == Qt::Window || w->type() == Qt::Dialog))
            return w;
    }
    return nullptr;
}

int AttentionWindowQt::requestUserAttention()
{
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return 0;
    bool alerted = false;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        if (w->isVisible()) {
            w->alert(0);
            alerted = true;
        }
    }
    // Only a request that alerted a window uses up a number: the first gives 1 and the next 2,
    // even if a call between them found no visible window and gave 0.
    return alerted ? ++m_lastRequest : 0;
}

void AttentionWindowQt::cancelUserAttentionRequest(int)
{
    // X11 has no way to withdraw the hint short of the window being activated; the request is only forgotten.
}

void AttentionWindowQt::activate()
{
    if (QWindow *w = mainWindow()) {
        w->raise();
        w->requestActivate();
    }
}

void AttentionWindowQt::raiseVisibleWindows()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        if (w->isVisible())
            w->raise();
    }
}

std::unique_ptr<AttentionWindow> makeAttentionWindow(std::function<QWindow *()> mainWindow)
{
    return std::make_unique<AttentionWindowQt>(std::move(mainWindow));
}
