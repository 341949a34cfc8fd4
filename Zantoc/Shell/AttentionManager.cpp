/*
 * Turns a posted session expiry into a signal and a request for the user's attention, and brings
 * the app's windows forward on demand. start() registers the observer, whose handler emits first
 * and then calls requestAttention(). An empty m_attentionRequestNumber means that no request is
 * recorded, and cancelAttention() returns it to that state.
 */
#include "Shell/AttentionManager.h"

#include "Core/NotificationCenter.h"
#include "Platform/AttentionWindow.h"
#include "Platform/Clock.h"
#include "Platform/SharedInstance.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<AttentionManager> s_shared{"AttentionManager::shared()"};
}

AttentionManager::AttentionManager(AttentionWindow *window, Clock *clock, NotificationCenter *center, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_clock(clock ? clock : Clock::shared())
    , m_center(center ? center : NotificationCenter::shared())
{
}

AttentionManager::~AttentionManager()
{
    s_shared.uninstall(this);
}

AttentionManager *AttentionManager::shared()
{
    return s_shared.find();
}

void AttentionManager::install(AttentionManager *manager)
{
    s_shared.install(manager);
}

void AttentionManager::start()
{
    if (m_started)
        return;
    m_started = true;
    m_center->observe(u"zantoc.sessionExpired"_s, this, [this] {
        // The poster does not wait: the work runs in a later turn of the main loop.
        QMetaObject::invokeMethod(this, &AttentionManager::handleSessionExpired, Qt::QueuedConnection);
    });
}

void AttentionManager::handleSessionExpired()
{
    Q_EMIT sessionExpired();
    requestAttention();
}

void AttentionManager::requestAttention()
{
    if (m_attentionRequestNumber)
        return;
    // A result of 0 is not recorded, so the next call asks again; after a 7, later calls return
    // early until cancelAttention() resets the number.
    const int request = m_window->requestUserAttention();
    if (request != 0)
        m_attentionRequestNumber = request;
}

void AttentionManager::cancelAttention()
{
    if (!m_attentionRequestNumber)
        return;
    m_window->cancelUserAttentionRequest(*m_attentionRequestNumber);
    m_attentionRequestNumber.reset();
}

void AttentionManager::activateApp()
{
    m_window->activate();
    // The delayed call holds a guarded pointer, so a window deleted within the 150 ms is skipped.
    QPointer<AttentionWindow> window = m_window;
    m_clock->schedule(raiseDelayMs, this, [window] {
        if (window)
            window->raiseVisibleWindows();
    });
}
