#include "Platform/AudioCapturePulse.h"

#include "Platform/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

using namespace Qt::StringLiterals;

namespace {
// The server's defaults, with the fragment after which it sends what it has recorded.
pa_buffer_attr recordAttributes(qsizetype fragmentBytes)
{
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(fragmentBytes);
    return attributes;
}
} // namespace

AudioCapturePulse::AudioCapturePulse(std::shared_ptr<PulseConnection> connection, quint32 rate, quint8 channels)
    : m_connection(std::move(connection))
{
    m_spec.format = PA_SAMPLE_S16LE;
    m_spec.rate = rate;
    m_spec.channels = channels;
    const auto bytesOf = [this](int ms) {
        return pa_sample_spec_valid(&m_spec) ? static_cast<qsizetype>(pa_usec_to_bytes(ms * PA_USEC_PER_MSEC, &m_spec))
                                             : 0;
    };
    m_fragmentBytes = bytesOf(kFragmentMs);
    m_firstFragmentBytes = bytesOf(kFirstFragmentMs);
}

AudioCapturePulse::~AudioCapturePulse()
{
    stop();
}

IAudioCapture::StartResult AudioCapturePulse::start(const QString &sourceName, ChunkSink sink, LostHandler onLost)
{
    PulseConnection::Locker lock(*m_connection);
    stopLocked();

    pa_context *context = m_connection->context();
    if (context == nullptr)
        return {Outcome::NoServer, 0, m_connection->lastError()};
    if (!pa_sample_spec_valid(&m_spec))
        return {Outcome::FormatRefused, PA_ERR_INVALID, QString::fromUtf8(pa_strerror(PA_ERR_INVALID))};
    m_stream = pa_stream_new(context, "Dictation", &m_spec, nullptr);
    if (m_stream == nullptr) {
        const int error = pa_context_errno(context);
        return {Outcome::FormatRefused, error, QString::fromUtf8(pa_strerror(error))};
    }

    m_sink = std::move(sink);
    m_onLost = std::move(onLost);
    pa_stream_set_state_callback(m_stream, &AudioCapturePulse::streamStateCallback, this);
    pa_stream_set_read_callback(m_stream, &AudioCapturePulse::streamReadCallback, this);

    // The server sends the first samples after the short fragment; the first block then asks for the steady one.
    const pa_buffer_attr attributes = recordAttributes(m_firstFragmentBytes);
    m_blockBytes = m_firstFragmentBytes;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const QByteArray device = sourceName.toUtf8();
    int error = 0;
    if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags) < 0) {
        error = pa_context_errno(context);
    } else {
        pa_stream *stream = m_stream;
        m_connection->waitUntil([stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            error = pa_context_errno(context) != 0 ? pa_context_errno(context) : PA_ERR_TIMEOUT;
    }
    if (error != 0) {
        stopLocked();
        return {Outcome::Failed, error, QString::fromUtf8(pa_strerror(error))};
    }
    m_running = true;
    return {Outcome::Started, 0, {}};
}

void AudioCapturePulse::stop()
{
    PulseConnection::Locker lock(*m_connection);
    stopLocked();
}

void AudioCapturePulse::stopLocked()
{
    // What arrived since the last block is still part of the recording.
    if (m_running)
        deliverBlock();
    m_block.resize(0);
    m_running = false;
    if (m_stream != nullptr) {
        // Callbacks run under the loop lock we hold, so once they are cleared none is running or will run.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_sink = {};
    m_onLost = {};
}

void AudioCapturePulse::streamStateCallback(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<AudioCapturePulse *>(userdata);
    self->m_connection->signal();
    if (self->m_running && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        self->m_running = false;
        if (self->m_onLost)
            self->m_onLost();
    }
}

void AudioCapturePulse::streamReadCallback(pa_stream *stream, size_t, void *userdata)
{
    auto *self = static_cast<AudioCapturePulse *>(userdata);
    // Servers without a sound card (and some with one) post a few samples at a time; the owner gets blocks of at
    // least one fragment, which keeps the per-block work and the socket frames sensible.
    QByteArray &block = self->m_block;
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        // A null pointer with a length is a hole in the stream: nothing to deliver, but it must be dropped.
        if (data != nullptr)
            block.append(static_cast<const char *>(data), static_cast<qsizetype>(bytes));
        pa_stream_drop(stream);
    }
    if (block.size() >= self->m_blockBytes) {
        self->deliverBlock();
        if (self->m_blockBytes != self->m_fragmentBytes)
            self->useFragment(self->m_fragmentBytes);
    }
}

void AudioCapturePulse::deliverBlock()
{
    if (!m_block.isEmpty() && m_sink)
        m_sink(m_block.constData(), m_block.size());
    m_block.resize(0);
}

void AudioCapturePulse::useFragment(qsizetype bytes)
{
    m_blockBytes = bytes;
    if (m_stream == nullptr)
        return;
    const pa_buffer_attr attributes = recordAttributes(bytes);
    // Asynchronous: until the server has applied it, blocks are still gathered up to the new size here.
    if (pa_operation *operation = pa_stream_set_buffer_attr(m_stream, &attributes, nullptr, nullptr))
        pa_operation_unref(operation);
}
