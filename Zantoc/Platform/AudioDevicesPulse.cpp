#include "Platform/AudioDevicesPulse.h"

#include "Platform/PulseConnection.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

using namespace Qt::StringLiterals;

namespace {

std::optional<AudioSource> describe(const pa_source_info *info)
{
    // Monitors of outputs are not microphones; a source without a name or description cannot be offered.
    if (info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX || info->name == nullptr || info->name[0] == 0
        || info->description == nullptr)
        return std::nullopt;
    return AudioSource{info->index, QString::fromUtf8(info->name), QString::fromUtf8(info->description)};
}

struct SourceQuery {
    PulseConnection *connection;
    QList<AudioSource> found;
    bool complete = false;
};

void collectSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SourceQuery *>(userdata);
    if (eol != 0) {
        query->complete = eol > 0;
        query->connection->signal();
        return;
    }
    if (auto source = describe(info))
        query->found.append(*source);
}

struct ServerQuery {
    PulseConnection *connection;
    QString defaultSource;
};

} // namespace

AudioDevicesPulse::AudioDevicesPulse(std::shared_ptr<PulseConnection> connection, QObject *parent)
    : IAudioDevices(parent)
    , m_connection(std::move(connection))
{
    PulseConnection::Locker lock(*m_connection);
    m_connection->setHandlers(
        [this](pa_context *context, unsigned eventType, unsigned) { handleEvent(context, eventType); },
        [this](pa_context *context) { handleReady(context); });
    // Start connecting now so the subscription runs from the start, without waiting here (this is the main thread
    // at launch); a missing server is retried by the next query.
    m_connection->readyContext();
}

AudioDevicesPulse::~AudioDevicesPulse()
{
    PulseConnection::Locker lock(*m_connection);
    m_connection->setHandlers({}, {});
    if (m_defaultQuery != nullptr) {
        pa_operation_cancel(m_defaultQuery);
        pa_operation_unref(m_defaultQuery);
        m_defaultQuery = nullptr;
    }
}

QList<AudioSource> AudioDevicesPulse::sources()
{
    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return {};
    SourceQuery query{m_connection.get(), {}, false};
    m_connection->waitFor(pa_context_get_source_info_list(context, &collectSource, &query));
    return query.complete ? query.found : QList<AudioSource>{};
}

std::optional<AudioSource> AudioDevicesPulse::source(quint32 index)
{
    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return std::nullopt;
    SourceQuery query{m_connection.get(), {}, false};
    m_connection->waitFor(pa_context_get_source_info_by_index(context, index, &collectSource, &query));
    if (!query.complete || query.found.isEmpty())
        return std::nullopt;
    return query.found.first();
}

QString AudioDevicesPulse::defaultSourceName()
{
    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->context();
    if (context == nullptr)
        return {};
    ServerQuery query{m_connection.get(), {}};
    m_connection->waitFor(pa_context_get_server_info(
        context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *q = static_cast<ServerQuery *>(userdata);
            if (info != nullptr && info->default_source_name != nullptr)
                q->defaultSource = QString::fromUtf8(info->default_source_name);
            q->connection->signal();
        },
        &query));
    return query.defaultSource;
}

QString AudioDevicesPulse::unavailableReason()
{
    {
        PulseConnection::Locker lock(*m_connection);
        if (m_connection->context() == nullptr)
            return u"The sound server cannot be reached (%1)."_s.arg(m_connection->lastError());
    }
    if (sources().isEmpty())
        return u"The sound server offers no input source."_s;
    return {};
}

void AudioDevicesPulse::handleEvent(pa_context *context, unsigned eventType)
{
    const unsigned facility = eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE
        && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)) {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT sourcesChanged(); }, Qt::QueuedConnection);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The server reports any change of its settings; only a new default source matters here.
        queryDefaultSource(context);
    }
}

void AudioDevicesPulse::handleReady(pa_context *context)
{
    if (m_wasConnected) {
        // A server that came back may list other sources than the one that went away.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT sourcesChanged(); }, Qt::QueuedConnection);
    }
    m_wasConnected = true;
    queryDefaultSource(context);
}

void AudioDevicesPulse::queryDefaultSource(pa_context *context)
{
    if (m_defaultQuery != nullptr) {
        pa_operation_cancel(m_defaultQuery);
        pa_operation_unref(m_defaultQuery);
    }
    m_defaultQuery = pa_context_get_server_info(
        context,
        [](pa_context *context, const pa_server_info *info, void *userdata) {
            auto *self = static_cast<AudioDevicesPulse *>(userdata);
            if (info == nullptr || info->default_source_name == nullptr)
                return;
            // Only a default the server lists as a source counts. PipeWire's PulseAudio server names a placeholder
            // ("@DEFAULT_SOURCE@") while the device just chosen as default is not yet ready on this connection, and
            // tells again once it is: a restart onto the placeholder would be one capture too many.
            pa_operation_unref(self->m_defaultQuery);
            self->m_defaultQuery = pa_context_get_source_info_by_name(
                context, info->default_source_name,
                [](pa_context *, const pa_source_info *source, int eol, void *userdata) {
                    if (eol != 0 || source == nullptr)
                        return;
                    static_cast<AudioDevicesPulse *>(userdata)->noteDefaultSource(QString::fromUtf8(source->name));
                },
                self);
        },
        this);
}

void AudioDevicesPulse::noteDefaultSource(const QString &name)
{
    const bool first = !m_defaultKnown;
    if (!first && name == m_knownDefault)
        return;
    m_knownDefault = name;
    m_defaultKnown = true;
    if (!first)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT defaultSourceChanged(); }, Qt::QueuedConnection);
}
