#pragma once

#include <QString>

#include <functional>

/**
 * @brief A recording stream of 16 kHz mono signed 16-bit little-endian samples from one source.
 *
 * start() and stop() block and must not be called from the backend's own event thread. The chunk sink and the lost
 * handler run on that event thread, except that stop() hands over what is left of a running stream on the calling
 * thread; once stop() has returned neither runs again.
 */
class IAudioCapture
{
public:
    /** Receives every captured block as it arrives; the bytes are only valid during the call. */
    using ChunkSink = std::function<void(const char *data, qsizetype size)>;
    /** Told once when the running stream ended without stop(): its source vanished or the server went away. */
    using LostHandler = std::function<void()>;

    enum class Outcome {
        Started,
        /** No sound server could be reached. */
        NoServer,
        /** The server refused the stream's sample format. */
        FormatRefused,
        /** The stream could not be created or connected; status holds the server's error code. */
        Failed,
    };
    struct StartResult {
        Outcome outcome = Outcome::Failed;
        int status = 0;
        QString reason;
    };

    virtual ~IAudioCapture() = default;

    /** Stops any running stream, then records from the named source, or the server's default when it is empty. */
    virtual StartResult start(const QString &sourceName, ChunkSink sink, LostHandler onLost) = 0;
    /** Stops the running stream, if any, after handing over its last samples; afterwards no callback runs. */
    virtual void stop() = 0;
};
