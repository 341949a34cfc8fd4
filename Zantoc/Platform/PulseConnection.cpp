#include "Platform/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

using namespace Qt::StringLiterals;

PulseConnection::PulseConnection()
    : m_loop(pa_threaded_mainloop_new())
{
    if (m_loop == nullptr)
        return;
    pa_threaded_mainloop_set_name(m_loop, "zantoc-pulse");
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
        Locker lock(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

PulseConnection::Locker::Locker(PulseConnection &connection)
    : m_connection(connection)
{
    if (m_connection.m_loop != nullptr)
        pa_threaded_mainloop_lock(m_connection.m_loop);
}

PulseConnection::Locker::~Locker()
{
    if (m_connection.m_loop != nullptr)
        pa_threaded_mainloop_unlock(m_connection.m_loop);
}

void PulseConnection::setHandlers(EventHandler onEvent, ReadyHandler onReady)
{
    m_onEvent = std::move(onEvent);
    m_onReady = std::move(onReady);
}

pa_context *PulseConnection::context()
{
    if (m_loop == nullptr) {
        m_lastError = u"the sound server's event thread could not be started"_s;
        return nullptr;
    }
    if (m_context != nullptr) {
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY)
            return m_context;
        dropContext();
    }

    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Zantoc");
    if (m_context == nullptr) {
        m_lastError = u"could not create a sound server context"_s;
        return nullptr;
    }
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateCallback, this);
    // Never spawn a server: without one the microphone simply counts as unavailable.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        dropContext();
        return nullptr;
    }
    pa_context *const context = m_context;
    const bool settled = waitUntil([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        m_lastError = settled ? QString::fromUtf8(pa_strerror(pa_context_errno(m_context)))
                              : u"the sound server did not answer"_s;
        dropContext();
        return nullptr;
    }
    m_lastError.clear();

    if (m_onEvent) {
        pa_context_set_subscribe_callback(m_context, &PulseConnection::subscribeCallback, this);
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation *operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    if (m_onReady)
        m_onReady(m_context);
    return m_context;
}

int PulseConnection::contextErrno() const
{
    return m_context != nullptr ? pa_context_errno(m_context) : 0;
}

bool PulseConnection::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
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
    pa_time_event *timer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *d = static_cast<Deadline *>(userdata);
            d->passed = true;
            d->connection->signal();
        },
        &deadline);

    while (!done() && !deadline.passed) {
        // A context that died will never complete what we wait for.
        if (m_context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            break;
        pa_threaded_mainloop_wait(m_loop);
    }
    api->time_free(timer);
    return done();
}

bool PulseConnection::waitFor(pa_operation *operation, int timeoutMs)
{
    if (operation == nullptr)
        return false;
    waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeoutMs);
    const pa_operation_state_t state = pa_operation_get_state(operation);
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
    if (m_context == nullptr)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseConnection::contextStateCallback(pa_context *, void *userdata)
{
    static_cast<PulseConnection *>(userdata)->signal();
}

void PulseConnection::subscribeCallback(pa_context *context, pa_subscription_event_type_t eventType, uint32_t index,
                                        void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    if (self->m_onEvent)
        self->m_onEvent(context, static_cast<unsigned>(eventType), index);
}
