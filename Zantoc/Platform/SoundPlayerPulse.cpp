/*
 * Turns WAV files into raw frames and feeds them to one server stream per play() call. A loaded
 * sound goes into m_waiting, connectionSettled() starts it or drops it, and from then on a
 * Playback in m_playing carries it through the write callback and the drain to finish(). Those two
 * lists are touched under the connection's lock, by the calling thread as well as by callbacks on
 * the event thread. finish() is the one place where a stream ends, and it destroys the Playback,
 * so nothing may use that pointer afterwards.
 */
#include "Platform/SoundPlayerPulse.h"

#include "Platform/PulseConnection.h"

#include <QFile>
#include <QtEndian>

#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <algorithm>

using namespace Qt::StringLiterals;

// A play() request that has no stream yet; latestStart is the moment after which it is dropped.
struct SoundPlayerPulse::Waiting {
    QString name;
    std::shared_ptr<const Sound> sound;
    QDeadlineTimer latestStart;
};

// One open stream and its progress. Its address is the userdata of the stream's callbacks, so it
// must stay put until finish() has detached them. The shared sound keeps the frames alive
// meanwhile.
struct SoundPlayerPulse::Playback {
    SoundPlayerPulse *player = nullptr;
    std::shared_ptr<const Sound> sound;
    pa_stream *stream = nullptr;
    pa_operation *drain = nullptr;
    qsizetype written = 0;
};

SoundPlayerPulse::SoundPlayerPulse(std::shared_ptr<PulseConnection> connection, const QString &folder,
                                   QObject *parent)
    : ISoundPlayer(parent)
    , m_connection(std::move(connection))
    , m_folder(folder)
{
    if (!m_connection)
        return;
    PulseConnection::Locker lock(*m_connection);
    // The handler captures this, so the destructor has to remove it before the player goes away.
    m_connection->addAttemptListener(this, [this](pa_context *readyOrNull) { connectionSettled(readyOrNull); });
}

// Must not run on the event thread, because waitUntil() would deadlock there. The handler and the
// waiting sounds go first, so no new stream can start during the wait; sounds still playing are
// then cut off.
SoundPlayerPulse::~SoundPlayerPulse()
{
    if (!m_connection)
        return;
    PulseConnection::Locker lock(*m_connection);
    m_connection->removeAttemptListeners(this);
    m_waiting.clear();
    // A stream the server has not confirmed yet cannot be closed; let it settle so none is left behind.
    m_connection->waitUntil([this] {
        return std::none_of(m_playing.begin(), m_playing.end(), [](const std::unique_ptr<Playback> &playback) {
            return pa_stream_get_state(playback->stream) == PA_STREAM_CREATING;
        });
    });
    // finish() removes the entry from m_playing, which is what ends this loop.
    while (!m_playing.empty())
        finish(m_playing.front().get());
}

// Walks the RIFF chunks until the first data chunk that follows a format chunk. Other chunks are
// skipped, and so is a data chunk that comes before the format, since its frame size is not known
// yet.
std::optional<SoundPlayerPulse::Sound> SoundPlayerPulse::parseWav(const QByteArray &wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<pa_sample_format_t> format;
    Sound sound;
    bool haveData = false;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const auto size = static_cast<qsizetype>(qFromLittleEndian<quint32>(wav.constData() + at + 4));
        const qsizetype body = at + 8;
        // A chunk may claim more bytes than the file holds; only those present are read.
        const qsizetype available = std::min(size, wav.size() - body);
        if (id == "fmt " && available >= 16) {
            const char *fmt = wav.constData() + body;
            quint16 tag = qFromLittleEndian<quint16>(fmt);
            const auto channels = qFromLittleEndian<quint16>(fmt + 2);
            const auto rate = qFromLittleEndian<quint32>(fmt + 4);
            const auto bits = qFromLittleEndian<quint16>(fmt + 14);
            if (tag == 0xFFFE && available >= 26) // extensible: the sub-format's first two bytes are the tag
                tag = qFromLittleEndian<quint16>(fmt + 24);
            if (tag == 1 && bits == 8)
                format = PA_SAMPLE_U8;
            else if (tag == 1 && bits == 16)
                format = PA_SAMPLE_S16LE;
            else if (tag == 1 && bits == 24)
                format = PA_SAMPLE_S24LE;
            else if (tag == 1 && bits == 32)
                format = PA_SAMPLE_S32LE;
            else if (tag == 3 && bits == 32)
                format = PA_SAMPLE_FLOAT32LE;
            else
                return std::nullopt;
            sound.spec.format = *format;
            sound.spec.rate = rate;
            // A count above 255 is clamped because the cast would wrap it (258 would become 2);
            // the test below then rejects it by the original count.
            sound.spec.channels = static_cast<uint8_t>(std::min<quint16>(channels, 255));
            if (channels > PA_CHANNELS_MAX || pa_sample_spec_valid(&sound.spec) == 0)
                return std::nullopt;
        } else if (id == "data" && format) {
            const qsizetype frame = static_cast<qsizetype>(pa_frame_size(&sound.spec));
            // Keeps whole frames only: with 16-bit stereo a frame is 4 bytes, so 401 available
            // bytes give 400.
            sound.frames = wav.mid(body, available - available % frame);
            haveData = true;
            break;
        }
        // A chunk of 5 bytes with its body at 44 puts the next header at 44 + 5 + 1 = 50.
        at = body + size + (size & 1); // chunks are padded to an even size
    }
    if (!haveData || sound.frames.isEmpty())
        return std::nullopt;
    return sound;
}

bool SoundPlayerPulse::load(const QString &name)
{
    // A name already loaded is not read again, even if its file has changed.
    if (m_sounds.contains(name))
        return true;
    QFile file(m_folder + u'/' + name + u".wav"_s);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::optional<Sound> sound = parseWav(file.readAll());
    if (!sound)
        return false;
    m_sounds.insert(name, std::make_shared<const Sound>(std::move(*sound)));
    return true;
}

void SoundPlayerPulse::play(const QString &name)
{
    // A sound that was not loaded is ignored, not loaded here, which keeps file access out of
    // play().
    const std::shared_ptr<const Sound> sound = m_sounds.value(name);
    if (!sound || !m_connection)
        return;
    PulseConnection::Locker lock(*m_connection);
    // Never waits: this runs on the main thread, at the moment a dictation starts or ends. The sound waits for
    // the connection, whose attempt may also end right away.
    m_waiting.push_back({name, sound, QDeadlineTimer(kLatestStartMs)});
    // If the attempt ended inside readyContext(), the handler may have emptied m_waiting already;
    // this call then finds nothing to start.
    if (pa_context *context = m_connection->readyContext())
        connectionSettled(context);
}

void SoundPlayerPulse::connectionSettled(pa_context *readyOrNull)
{
    // No server: the waiting sounds are simply not heard.
    const std::vector<Waiting> waiting = std::exchange(m_waiting, {});
    if (readyOrNull == nullptr)
        return;
    for (const Waiting &entry : waiting) {
        // With the limit of 1000 ms, a connection ready 700 ms after play() still starts the
        // sound; one ready after 1200 ms does not.
        if (!entry.latestStart.hasExpired())
            start(readyOrNull, entry.name, entry.sound);
    }
}

void SoundPlayerPulse::start(pa_context *context, const QString &name, const std::shared_ptr<const Sound> &sound)
{
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    const QByteArray title = name.toUtf8();
    pa_stream *stream = pa_stream_new_with_proplist(context, title.constData(), &sound->spec, nullptr, properties);
    pa_proplist_free(properties);
    if (stream == nullptr)
        return;

    auto playback = std::make_unique<Playback>();
    playback->player = this;
    playback->sound = sound;
    playback->stream = stream;
    Playback *raw = playback.get();
    // Listed before the stream connects, so that finish() finds the entry if connecting fails.
    m_playing.push_back(std::move(playback));
    pa_stream_set_state_callback(stream, &SoundPlayerPulse::streamStateCallback, raw);
    pa_stream_set_write_callback(stream, &SoundPlayerPulse::streamWriteCallback, raw);
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        finish(raw);
}

void SoundPlayerPulse::finish(Playback *playback)
{
    // Cancelling keeps the drain callback from running later with a pointer to a destroyed
    // Playback.
    if (playback->drain != nullptr) {
        pa_operation_cancel(playback->drain);
        pa_operation_unref(playback->drain);
        playback->drain = nullptr;
    }
    // Detached before the disconnect, whose state change would otherwise call finish() again for
    // the same playback.
    pa_stream_set_state_callback(playback->stream, nullptr, nullptr);
    pa_stream_set_write_callback(playback->stream, nullptr, nullptr);
    if (pa_stream_get_state(playback->stream) == PA_STREAM_READY)
        pa_stream_disconnect(playback->stream);
    pa_stream_unref(playback->stream);
    m_playing.remove_if([playback](const std::unique_ptr<Playback> &entry) { return entry.get() == playback; });
}

void SoundPlayerPulse::streamStateCallback(pa_stream *stream, void *userdata)
{
    auto *playback = static_cast<Playback *>(userdata);
    // Copied out first, because finish() destroys the playback while the player is still needed
    // for signal().
    SoundPlayerPulse *player = playback->player;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        player->finish(playback);
    // Wakes the destructor, which may be waiting for streams to leave the creating state.
    player->m_connection->signal();
}

void SoundPlayerPulse::streamWriteCallback(pa_stream *stream, size_t bytes, void *userdata)
{
    auto *playback = static_cast<Playback *>(userdata);
    const QByteArray &frames = playback->sound->frames;
    // The server asks for a number of bytes: if 8192 of 10000 are written and it asks for 4096,
    // the last 1808 are sent.
    const qsizetype chunk = std::min(static_cast<qsizetype>(bytes), frames.size() - playback->written);
    if (chunk > 0) {
        // Without a free callback libpulse copies the data, so the frames need not outlive this
        // call for its sake.
        if (pa_stream_write(stream, frames.constData() + playback->written, static_cast<size_t>(chunk), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            playback->player->finish(playback);
            return;
        }
        playback->written += chunk;
    }
    if (playback->written < frames.size())
        return;

    // All written: close the stream once the server has played it out.
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    // The write callback is off by now, so a further request cannot start a second drain.
    playback->drain = pa_stream_drain(
        stream,
        [](pa_stream *, int, void *userdata) {
            auto *done = static_cast<Playback *>(userdata);
            // The operation is done, so it is released and cleared here; finish() then has nothing
            // to cancel.
            pa_operation_unref(done->drain);
            done->drain = nullptr;
            done->player->finish(done);
        },
        playback);
    if (playback->drain == nullptr)
        playback->player->finish(playback);
}

std::unique_ptr<ISoundPlayer> makeSoundPlayer(std::shared_ptr<PulseConnection> connection)
{
    return std::make_unique<SoundPlayerPulse>(std::move(connection));
}
