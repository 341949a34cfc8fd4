#pragma once

#include "Platform/ISoundPlayer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>

#include <pulse/sample.h>

#include <list>
#include <optional>
#include <memory>
#include <vector>

class PulseConnection;
struct pa_context;
struct pa_stream;

/**
 * @brief Plays the WAV files under "<folder>/<name>.wav" through the sound server.
 *
 * load() reads and checks the file once, with no server traffic. Each play() opens a playback stream on the shared
 * connection, writes the sound from the connection's event thread and closes the stream once the server has drained
 * it, so nothing of a finished sound is left to wake the app. play() never waits for the server: while the
 * connection is being made the sound waits for it, and is dropped when the connection fails or comes too late for
 * the moment the sound belongs to. Without a server the sounds are silently not played.
 */
class SoundPlayerPulse : public ISoundPlayer
{
    Q_OBJECT
public:
    /** A sound that cannot start within this time of its play() is not played. */
    static constexpr int kLatestStartMs = 1000;
    /** Where the app's own sounds are shipped. */
    static constexpr auto kDefaultFolder = ":/qt/qml/Zantoc/Resources/sounds";

    /** connection may be null: sounds then load but never play. */
    explicit SoundPlayerPulse(std::shared_ptr<PulseConnection> connection,
                              const QString &folder = QString::fromLatin1(kDefaultFolder), QObject *parent = nullptr);
    ~SoundPlayerPulse() override;

    bool load(const QString &name) override;
    void play(const QString &name) override;

    /** A decoded sound: its sample format and raw frames. */
    struct Sound {
        pa_sample_spec spec{};
        QByteArray frames;
    };
    /** Reads 8-bit, 16-bit, 24-bit or 32-bit integer PCM or 32-bit float WAV data; nullopt for anything else. */
    static std::optional<Sound> parseWav(const QByteArray &wav);

private:
    struct Playback;
    struct Waiting;
    void start(pa_context *context, const QString &name, const std::shared_ptr<const Sound> &sound);
    void connectionSettled(pa_context *readyOrNull);
    void finish(Playback *playback);
    static void streamStateCallback(pa_stream *stream, void *userdata);
    static void streamWriteCallback(pa_stream *stream, size_t bytes, void *userdata);

    std::shared_ptr<PulseConnection> m_connection;
    QString m_folder;
    QHash<QString, std::shared_ptr<const Sound>> m_sounds;
    // Touched under the connection's lock only: streams still playing, and sounds waiting for the connection.
    std::list<std::unique_ptr<Playback>> m_playing;
    std::vector<Waiting> m_waiting;
};
