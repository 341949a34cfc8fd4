#pragma once

#include "ProcessGuard.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

/**
 * @brief A private sound server with no sound card, for audio tests: PulseAudio, or on a PipeWire desktop PipeWire
 * with its PulseAudio server (see server()).
 *
 * - sink "speaker": the system output (default sink);
 * - sink "micfeed" (16 kHz mono) and source "testmic", a remap of its monitor: the virtual microphone (default
 *   source). What is played into "micfeed" is what "testmic" records;
 * - a silent keeper stream into "micfeed", so capture delivers its first block at once.
 *
 * The server gets its own XDG_RUNTIME_DIR and HOME; start() points this process's PULSE_SERVER at it. Every process
 * the fixture starts is stopped by its pid. On PipeWire these are the daemon, its PulseAudio server and WirePlumber,
 * each with a configuration of the fixture's own that reaches no sound card, Bluetooth device or camera.
 */
class PulseFixture
{
public:
    enum class Server { PulseAudio, PipeWire };
    /**
     * The server the fixture runs. Chosen as scripts/install-deps.sh chooses the one it installs for the tests:
     * PipeWire where the machine's sound server is PipeWire (the package pipewire-pulse or pipewire-audio is
     * installed), PulseAudio elsewhere. ZANTOC_TEST_SOUND_SERVER=pipewire (or =pulseaudio) picks one by hand, for
     * example to run the audio tests against both on one machine; nullopt for any other value.
     */
    static std::optional<Server> server();
    /**
     * Writes the fixture's configuration of the session manager into configHome, its XDG_CONFIG_HOME: the files
     * WirePlumber 0.4 reads (Lua) and the one 0.5 reads (SPA-JSON), both turning off the device monitors.
     */
    static bool writeSessionManagerConfiguration(const QString &configHome);

    /**
     * keeperLatencyMs sets how often the null sink behind the microphone renders, and so how often the server
     * hands capture new samples (about a quarter of it).
     */
    explicit PulseFixture(int keeperLatencyMs = 20);
    ~PulseFixture();
    PulseFixture(const PulseFixture &) = delete;
    PulseFixture &operator=(const PulseFixture &) = delete;

    /**
     * Starts the server and the keeper; false (with a reason in error()) when either failed. After stop() it starts
     * them again at the same address, as a sound server that was restarted.
     */
    bool start();
    /** Stops the keeper and the server; PULSE_SERVER keeps pointing at the now dead socket. */
    void stop();

    [[nodiscard]] QString error() const { return m_error; }
    /** "unix:<runtime>/pulse/native" */
    [[nodiscard]] QString serverAddress() const;
    /** The server's socket file (in serverAddress()). */
    [[nodiscard]] QString socketPath() const;
    /** The process that answers the clients (pulseaudio, or PipeWire's PulseAudio server). */
    [[nodiscard]] pid_t serverPid() const { return m_server.pid(); }

    /**
     * Stops the session manager by its pid (PipeWire only; PulseAudio has none): nothing then gives a returning device
     * the state it saw last, as PulseAudio without its device restore.
     */
    void stopSessionManager() { m_sessionManager.stop(); }

    /** Runs pactl against the server; nullopt when it failed. */
    std::optional<QByteArray> pactl(const QStringList &arguments);
    /** Writes espeak-ng speech of text to a WAV file (22050 Hz mono) and returns its path; empty on failure. */
    QString speechFile(const QString &text);
    /** Plays a sound file into a sink and waits until it has been played. */
    bool play(const QString &file, const QString &sink = QStringLiteral("micfeed"));
    /** Speaks text into the virtual microphone and waits until it has been played. */
    bool speak(const QString &text);

    /** Loads a remap source of master; the module index, or -1. Stands for plugging a microphone in. */
    int loadRemapSource(const QString &name, const QString &master = QStringLiteral("micfeed.monitor"));
    /** Stands for unplugging it. */
    bool unloadModule(int module);
    bool setDefaultSource(const QString &name);
    [[nodiscard]] std::optional<bool> sinkMuted(const QString &sink = QStringLiteral("speaker"));
    /** The loudest channel's volume of a sink in percent. */
    [[nodiscard]] std::optional<int> sinkVolumePercent(const QString &sink = QStringLiteral("speaker"));
    /** How many programs are recording right now (their streams from any source); nullopt when pactl failed. */
    [[nodiscard]] std::optional<int> recordingClients();
    /** Runs pw-metadata against the PipeWire daemon (PipeWire only); nullopt when it failed. */
    std::optional<QByteArray> pipeWireMetadata(const QStringList &arguments);
    /** The module index of a loaded source, or -1. */
    [[nodiscard]] int moduleOfSource(const QString &name);

private:
    bool startPulseAudio();
    bool startPipeWire();
    bool waitFor(const std::function<bool()> &ready, ProcessGuard &process, const QString &failure);
    std::optional<QByteArray> run(const QString &program, const QStringList &arguments, int timeoutMs = 20000);
    [[nodiscard]] QStringList environment() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    ProcessGuard m_pipeWire;
    ProcessGuard m_sessionManager;
    ProcessGuard m_server;
    ProcessGuard m_keeper;
    QString m_error;
    int m_keeperLatencyMs;
    int m_speechFiles = 0;
};
