#pragma once

#include "Platform/IAudioCapture.h"

#include <QByteArray>

#include <pulse/sample.h>

#include <memory>

class PulseConnection;
struct pa_stream;

/**
 * @brief Records through a PulseAudio-compatible server; the server converts the source's format and rate.
 *
 * The stream stays on the source it was started on (the server may not move it): when that source vanishes the
 * stream ends and the owner is told, so it can choose the next source itself.
 */
class AudioCapturePulse : public IAudioCapture
{
public:
    /** Blocks of at least 20 ms, */
    static constexpr int kFragmentMs = 20;
    /** except the first of each start, which goes out after 10 ms: the recording starts sooner. */
    static constexpr int kFirstFragmentMs = 10;

    /** The sample rate and channel count may be changed for tests of a refused format. */
    explicit AudioCapturePulse(std::shared_ptr<PulseConnection> connection, quint32 rate = 16000, quint8 channels = 1);
    ~AudioCapturePulse() override;

    StartResult start(const QString &sourceName, ChunkSink sink, LostHandler onLost) override;
    void stop() override;

private:
    void stopLocked();
    void deliverBlock();
    void useFragment(qsizetype bytes);
    static void streamStateCallback(pa_stream *stream, void *userdata);
    static void streamReadCallback(pa_stream *stream, size_t bytes, void *userdata);

    std::shared_ptr<PulseConnection> m_connection;
    pa_sample_spec m_spec{};
    qsizetype m_fragmentBytes = 0;
    qsizetype m_firstFragmentBytes = 0;
    // Guarded by the connection's loop lock.
    pa_stream *m_stream = nullptr;
    ChunkSink m_sink;
    LostHandler m_onLost;
    bool m_running = false;
    // Size of the block being gathered: the short first fragment, then the steady one.
    qsizetype m_blockBytes = 0;
    // Reused by the event thread for every block, so steady capture allocates nothing here.
    QByteArray m_block;
};
