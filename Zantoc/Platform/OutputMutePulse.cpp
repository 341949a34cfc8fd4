/*
 * Reads and writes sink mute and volume by turning PulseAudio's asynchronous requests into
 * blocking calls. Each public call locks the connection's loop, gets a ready context, starts an
 * operation and waits while a callback on the event thread fills a struct on the caller's stack
 * and signals. News from the server goes the other way: listeners on the event thread post queued
 * signals to this object's own thread.
 */
#include "Platform/OutputMutePulse.h"

#include "Platform/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

namespace {

// Lives on the stack of the waiting call. That works because waitFor() cancels an operation still
// running at its time-out, so readSink never writes to a struct that is gone.
struct SinkQuery {
    PulseConnection *connection;
    bool found = false;
    bool muted = false;
    pa_cvolume volume{};
};

void readSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SinkQuery *>(userdata);
    // A lookup calls back once with the sink and once more to end the list, so the waiter is woken
    // only here. For an unknown name only the ending call comes, and found stays false.
    if (eol != 0 || info == nullptr) {
        query->connection->signal();
        return;
    }
    query->found = true;
    query->muted = info->mute != 0;
    // Copied, because info is valid only during the callback.
    query->volume = info->volume;
}

struct Success {
    PulseConnection *connection;
    bool ok = false;
};

void noteSuccess(pa_context *, int success, void *userdata)
{
    auto *result = static_cast<Success *>(userdata);
    // A refusal by the server still completes the operation: waitFor() then returns true with ok
    // false, which setMuted() tells apart from a lost connection.
    result->ok = success != 0;
    result->connection->signal();
}

} // namespace

OutputMutePulse::OutputMutePulse(std::shared_ptr<PulseConnection> connection, QObject *parent)
    : IOutputMute(parent)
    , m_connection(std::move(connection))
{
    // Runs on the event thread, so the signal is queued to the thread this object lives in.
    const auto appeared = [this] {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT outputsAppeared(); }, Qt::QueuedConnection);
    };
    // The event thread walks the listener lists with this lock held, so they may change only under
    // it.
    PulseConnection::Locker lock(*m_connection);
    m_connection->addEventListener(this, [this, appeared](pa_context *context, unsigned eventType, unsigned index) {
        // One number carries both what the event is about and what happened. A changed sink
        // arrives as 0x10: the facility bits give 0 (sink), the type bits 0x10 (change). Removals
        // match neither branch below and are dropped.
        if ((eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK)
            return;
        const unsigned kind = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW)
            appeared();
        else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE)
            askChangedName(context, index);
    });
    // Each new connection counts as outputs appearing, since sinks may have come while there was
    // none to report them.
    m_connection->addAttemptListener(this, [appeared](pa_context *readyOrNull) {
        if (readyOrNull != nullptr)
            appeared();
    });
}

OutputMutePulse::~OutputMutePulse()
{
    // Holding the lock keeps the event thread out of the callbacks that use this object while they
    // are taken down.
    PulseConnection::Locker lock(*m_connection);
    m_connection->removeEventListeners(this);
    m_connection->removeAttemptListeners(this);
    // A cancelled ask never calls back, so none reaches this object once it is gone.
    for (pa_operation *ask : m_nameAsks) {
        if (pa_operation_get_state(ask) == PA_OPERATION_RUNNING)
            pa_operation_cancel(ask);
        pa_operation_unref(ask);
    }
}

void OutputMutePulse::askChangedName(pa_context *context, unsigned index)
{
    // Those that ended (answered, or cancelled with a connection that was lost) are let go first.
    std::erase_if(m_nameAsks, [](pa_operation *ask) {
        if (pa_operation_get_state(ask) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(ask);
        return true;
    });
    // Not waited for: this runs on the event thread, which is the one that has to deliver the
    // answer. The reference is kept in m_nameAsks instead, so the destructor can cancel the ask.
    pa_operation *ask = pa_context_get_sink_info_by_index(
        context, index,
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            // A sink removed meanwhile has no answer: nothing of it to tell.
            if (eol != 0 || info == nullptr || info->name == nullptr)
                return;
            auto *self = static_cast<OutputMutePulse *>(userdata);
            QMetaObject::invokeMethod(
                self, [self, sink = QString::fromUtf8(info->name)] { Q_EMIT self->outputChanged(sink); },
                Qt::QueuedConnection);
        },
        this);
    if (ask != nullptr)
        m_nameAsks.push_back(ask);
}

std::optional<IOutputMute::OutputState> OutputMutePulse::defaultOutput()
{
    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return std::nullopt;

    struct ServerQuery {
        PulseConnection *connection;
        QByteArray sink;
    } server{m_connection.get(), {}};
    // The result is not checked, because a time-out or failure leaves the name empty, which is
    // tested next.
    m_connection->waitFor(pa_context_get_server_info(
        context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *q = static_cast<ServerQuery *>(userdata);
            if (info != nullptr && info->default_sink_name != nullptr)
                q->sink = info->default_sink_name;
            q->connection->signal();
        },
        &server));
    if (server.sink.isEmpty())
        return std::nullopt;

    SinkQuery sink{m_connection.get()};
    m_connection->waitFor(pa_context_get_sink_info_by_name(context, server.sink.constData(), &readSink, &sink));
    if (!sink.found)
        return std::nullopt;
    // The loudest channel stands for the whole sink, with PA_VOLUME_NORM as 1.0: channels at 50%
    // and 80% give 0.8.
    return OutputState{QString::fromUtf8(server.sink), sink.muted,
                       static_cast<float>(pa_cvolume_max(&sink.volume)) / static_cast<float>(PA_VOLUME_NORM)};
}

IOutputMute::Lookup OutputMutePulse::output(const QString &sink)
{
    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return {};
    const QByteArray name = sink.toUtf8();
    SinkQuery query{m_connection.get()};
    if (!m_connection->waitFor(pa_context_get_sink_info_by_name(context, name.constData(), &readSink, &query)))
        return {};
    // Must be read under the same lock and before another request, which could replace the
    // context's last error.
    if (!query.found) {
        // The lookup ends with an error when no sink has that name; any other error says nothing about the sink.
        if (m_connection->contextErrno() != PA_ERR_NOENTITY)
            return {};
        return {Lookup::Result::Missing, {}};
    }
    return {Lookup::Result::Found,
            {sink, query.muted,
             static_cast<float>(pa_cvolume_max(&query.volume)) / static_cast<float>(PA_VOLUME_NORM)}};
}

IOutputMute::Write OutputMutePulse::setMuted(const QString &sink, bool muted)
{
    PulseConnection::Locker lock(*m_connection);
    // No server to connect to (refused, or no answer): gone, as at a logout, or hanging.
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return Write::Unreachable;
    Success result{m_connection.get()};
    const QByteArray name = sink.toUtf8();
    // An operation that never completes was cut off with the connection (the server ended meanwhile) or timed out.
    if (!m_connection->waitFor(
            pa_context_set_sink_mute_by_name(context, name.constData(), muted ? 1 : 0, &noteSuccess, &result)))
        return Write::Unreachable;
    return result.ok ? Write::Done : Write::Refused;
}

bool OutputMutePulse::setVolume(const QString &sink, float volume)
{
    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return false;
    const QByteArray name = sink.toUtf8();
    SinkQuery current{m_connection.get()};
    m_connection->waitFor(pa_context_get_sink_info_by_name(context, name.constData(), &readSink, &current));
    if (!current.found)
        return false;
    // Adding 0.5 makes the cast round to the nearest step: 0.5 gives 32768.5 and so 32768, half of
    // the norm 65536. The upper bound of 10 keeps the product far inside the integer's range.
    const auto target = static_cast<pa_volume_t>(qBound(0.0f, volume, 10.0f) * PA_VOLUME_NORM + 0.5f);
    // Scales all channels so that the loudest reaches the target, which keeps the balance: 65536
    // and 32768 with a target of 32768 become 32768 and 16384.
    pa_cvolume_scale(&current.volume, target);
    Success result{m_connection.get()};
    m_connection->waitFor(
        pa_context_set_sink_volume_by_name(context, name.constData(), &current.volume, &noteSuccess, &result));
    return result.ok;
}
