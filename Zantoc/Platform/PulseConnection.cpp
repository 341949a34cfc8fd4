/*
 * Keeps one connection to the sound server on a threaded main loop and makes it on demand. Callers
 * hold a Locker, get a context from readyContext() or context(), and wait for their operations
 * with waitFor(). A connection attempt ends in finishAttempt(), whether by a state change, the
 * deadline, a refused connect or a drop; that tells the listeners and wakes the waiters. A
 * replaced context is retired first and released when the last Locker goes.
 */
#include "Platform/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <algorithm>

using namespace Qt::StringLiterals;

PulseConnection::PulseConnection()
    : m_loop(pa_threaded_mainloop_new())
{
    if (m_loop == nullptr)
        return;
    pa_threaded_mainloop_set_name(m_loop, "zantoc-pulse");
    // A loop that does not start is treated like one that was never made: m_loop is null, and
    // Locker, readyContext() and waitUntil() check for that.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

PulseConnection::~PulseConnection()
{
    if (m_loop == nullptr)
        return;
    {
        // The listeners go first, so ending a running attempt in dropContext() calls none of them.
        // The block must close before the loop is stopped: stopping joins the event thread, which
        // may need the lock, and the Locker's end releases the retired context while its loop
        // still exists.
        Locker lock(*this);
        m_attemptListeners.clear();
        m_eventListeners.clear();
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

PulseConnection::Locker::Locker(PulseConnection &connection)
    : m_connection(connection)
{
    if (m_connection.m_loop == nullptr)
        return;
    pa_threaded_mainloop_lock(m_connection.m_loop);
    // Counts the Lockers alive, including those of threads that wait and have let go of the lock
    // meanwhile.
    ++m_connection.m_users;
}

PulseConnection::Locker::~Locker()
{
    if (m_connection.m_loop == nullptr)
        return;
    // If one thread waits while another drops the context, the count falls from 2 to 1 when the
    // second leaves, and the context stays until the waiter leaves too.
    if (--m_connection.m_users == 0)
        m_connection.freeRetired();
    pa_threaded_mainloop_unlock(m_connection.m_loop);
}

void PulseConnection::setHandlers(EventHandler onEvent, ReadyHandler onReady)
{
    // No lock is taken here or in the listener functions below; the event thread uses the same
    // members, so the caller has to hold a Locker.
    m_onEvent = std::move(onEvent);
    m_onReady = std::move(onReady);
}

void PulseConnection::addAttemptListener(const void *owner, AttemptHandler handler)
{
    m_attemptListeners.emplace_back(owner, std::move(handler));
}

void PulseConnection::removeAttemptListeners(const void *owner)
{
    std::erase_if(m_attemptListeners, [owner](const auto &listener) { return listener.first == owner; });
}

void PulseConnection::addEventListener(const void *owner, EventHandler handler)
{
    m_eventListeners.emplace_back(owner, std::move(handler));
}

void PulseConnection::removeEventListeners(const void *owner)
{
    std::erase_if(m_eventListeners, [owner](const auto &listener) { return listener.first == owner; });
}

bool PulseConnection::isReady() const
{
    return m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

pa_context *PulseConnection::readyContext()
{
    if (m_loop == nullptr) {
        m_lastError = u"the sound server's event thread could not be started"_s;
        return nullptr;
    }
    if (isReady())
        return m_context;
    // Does not block: connecting goes on in the event thread, so the usual first answer is null
    // and an attempt listener hears the outcome.
    if (!m_attempting)
        startAttempt();
    return isReady() ? m_context : nullptr;
}

pa_context *PulseConnection::context()
{
    if (pa_context *ready = readyContext())
        return ready;
    // The attempt ends by itself (ready, failed or past its deadline), so this wait is bounded.
    while (m_attempting)
        pa_threaded_mainloop_wait(m_loop);
    return isReady() ? m_context : nullptr;
}

void PulseConnection::startAttempt()
{
    dropContext(); // a connection that failed or was lost
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Zantoc");
    if (m_context == nullptr) {
        m_lastError = u"could not create a sound server context"_s;
        return;
    }
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateCallback, this);
    // Set before connecting, because the state callback can already run inside
    // pa_context_connect() and ignores a context that is not being attempted.
    m_attempting = true;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kTimeoutMs) * PA_USEC_PER_MSEC);
    m_attemptDeadline = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *self = static_cast<PulseConnection *>(userdata);
            if (self->m_attempting && self->m_context != nullptr) {
                // A server that accepted the connection and never answers: give up on it.
                self->finishAttempt(false, u"the sound server did not answer"_s);
                // Disconnected only after the attempt has ended, so the state change this causes
                // does not end it again with another error.
                pa_context_disconnect(self->m_context);
            }
        },
        this);
    // Never spawn a server: without one the microphone simply counts as unavailable.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && m_attempting)
        finishAttempt(false, QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
}

void PulseConnection::finishAttempt(bool ready, const QString &error)
{
    // Cleared first, so a state change from here on no longer counts as the end of this attempt.
    m_attempting = false;
    if (m_attemptDeadline != nullptr) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        api->time_free(m_attemptDeadline);
        m_attemptDeadline = nullptr;
    }
    if (ready) {
        m_lastError.clear();
        // Subscribed whether or not a handler is installed yet, so one added later still hears every event.
        pa_context_set_subscribe_callback(m_context, &PulseConnection::subscribeCallback, this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                                              | PA_SUBSCRIPTION_MASK_SERVER);
        // Dropping the reference does not cancel the request; nobody waits for its result.
        if (pa_operation *operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
            pa_operation_unref(operation);
        if (m_onReady)
            m_onReady(m_context);
    } else {
        m_lastError = error;
    }
    // A listener may remove itself (its owner going away), so each runs from a copy.
    const auto listeners = m_attemptListeners;
    for (const auto &listener : listeners)
        listener.second(ready ? m_context : nullptr);
    // Wakes the threads in context(), which check m_attempting again.
    signal();
}

int PulseConnection::contextErrno() const
{
    return m_context != nullptr ? pa_context_errno(m_context) : 0;
}

bool PulseConnection::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // Tested before the loop is, so a condition that already holds succeeds even without one.
    if (done())
        return true;
    if (m_loop == nullptr)
        return false;

    struct Deadline {
        PulseConnection *connection;
        bool passed;
    } deadline{this, false};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
    // Sleeping threads wake only on a signal, so the time-out needs an event of its own. A
    // timeoutMs of 250 sets it 250000 microseconds ahead.
    pa_time_event *timer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *d = static_cast<Deadline *>(userdata);
            d->passed = true;
            d->connection->signal();
        },
        &deadline);

    // A signal wakes every waiter whatever its cause, so the condition is tested again after each
    // one. The lock is released during the wait, and m_context may be another one afterwards.
    while (!done() && !deadline.passed) {
        // A context that died will never complete what we wait for.
        if (m_context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            break;
        pa_threaded_mainloop_wait(m_loop);
    }
    // The event points at the struct on this stack and must be gone before returning.
    api->time_free(timer);
    return done();
}

bool PulseConnection::waitFor(pa_operation *operation, int timeoutMs)
{
    // Takes over the caller's reference, and accepts the null that a request returns when it could
    // not be started.
    if (operation == nullptr)
        return false;
    waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeoutMs);
    const pa_operation_state_t state = pa_operation_get_state(operation);
    // Keeps a late answer from calling back into the caller's stack. The state was read before
    // this, so a time-out returns false, as does an operation cancelled by a lost connection.
    if (state == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

void PulseConnection::signal()
{
    if (m_loop != nullptr)
        pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseConnection::dropContext()
{
    if (m_attempting)
        finishAttempt(false, u"the connection was closed"_s);
    if (m_context == nullptr)
        return;
    // Callbacks are detached before disconnecting, so closing the context on purpose is not
    // reported as a state change.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        pa_context_disconnect(m_context);
    // Another thread may be waiting on it with the lock released: it is freed once every Locker has gone.
    m_retired.push_back(m_context);
    m_context = nullptr;
    // A waiter on the old context wakes and finds its operation cancelled.
    signal();
}

void PulseConnection::freeRetired()
{
    for (pa_context *context : m_retired)
        pa_context_unref(context);
    m_retired.clear();
}

void PulseConnection::contextStateCallback(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    // States on the way, such as authorizing, end nothing. A loss after the attempt only signals,
    // so that waitUntil() gives up; the next readyContext() connects anew.
    if (context == self->m_context && self->m_attempting) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            self->finishAttempt(true, {});
        else if (!PA_CONTEXT_IS_GOOD(state))
            self->finishAttempt(false, QString::fromUtf8(pa_strerror(pa_context_errno(context))));
    }
    self->signal();
}

void PulseConnection::subscribeCallback(pa_context *context, pa_subscription_event_type_t eventType, uint32_t index,
                                        void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    if (self->m_onEvent)
        self->m_onEvent(context, static_cast<unsigned>(eventType), index);
    // A listener may remove itself (its owner going away), so each runs from a copy.
    const auto listeners = self->m_eventListeners;
    for (const auto &listener : listeners)
        listener.second(context, static_cast<unsigned>(eventType), index);
}
