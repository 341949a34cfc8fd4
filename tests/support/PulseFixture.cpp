#include "PulseFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {
// The sinks, then (after the microphone) the defaults, in the servers' command language: a PulseAudio script's lines,
// or pactl's arguments.
constexpr auto kSinks = R"(load-module module-null-sink sink_name=speaker
load-module module-null-sink sink_name=micfeed rate=16000 channels=1
)";
constexpr auto kDefaults = R"(set-default-sink speaker
set-default-source testmic
)";

// The PipeWire daemon: a graph on a timer of its own, with no device or D-Bus. It runs at the microphone's 16 kHz, so
// that what is played into "micfeed" is recorded from "testmic" unchanged as with PulseAudio, in steps of 20 ms
// whatever a stream asks for: shorter steps lose samples on a busy machine (so a keeper latency below 20 ms changes
// nothing here). Its graph thread, and that of its PulseAudio server below, take real-time priority where the
// process may (as root), as a desktop's PipeWire does through RTKit: a graph thread that other work keeps waiting
// misses its step, and the samples of that step are lost.
constexpr auto kPipeWireConf = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
    support.dbus = false
    default.clock.rate = 16000
    default.clock.allowed-rates = [ 16000 ]
    default.clock.quantum = 320
    default.clock.min-quantum = 320
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
)";

// PipeWire's PulseAudio server (the pipewire-pulse program is pipewire with a configuration like this one), at
// <runtime>/pulse/native.
constexpr auto kPipeWirePulseConf = R"(context.properties = {
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:native" ] } }
]
)";

// WirePlumber links the streams and keeps the default sink and source. These files, read from XDG_CONFIG_HOME after
// its own configuration, turn off its device monitors (sound cards and their MIDI ports, Bluetooth, cameras) and the
// portal's access control: Lua scripts for WirePlumber 0.4, and for 0.5 (newer distributions) a fragment of its main
// profile in SPA-JSON, which 0.4 does not read.
constexpr auto kSessionManagerMain = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.enabled = false
)";
constexpr auto kSessionManagerBluetooth = "bluez_monitor.enabled = false\n";
constexpr auto kSessionManagerProfile = R"(wireplumber.profiles = {
  main = {
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.bluez = disabled
    monitor.bluez-midi = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
    script.client.access-portal = disabled
    support.portal-permissionstore = disabled
  }
}
)";

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

/** Streams of programs in a "pactl list short sink-inputs" (or source-outputs) listing: those owned by a client. */
int clientStreams(const QByteArray &list)
{
    int count = 0;
    for (const QByteArray &line : list.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        count += fields.size() > 2 && fields.at(2) != "-" ? 1 : 0;
    }
    return count;
}
} // namespace

std::optional<PulseFixture::Server> PulseFixture::server()
{
    static const std::optional<Server> chosen = []() -> std::optional<Server> {
        if (qEnvironmentVariableIsSet("ZANTOC_TEST_SOUND_SERVER")) {
            const QByteArray wanted = qgetenv("ZANTOC_TEST_SOUND_SERVER");
            if (wanted == "pipewire")
                return Server::PipeWire;
            if (wanted == "pulseaudio")
                return Server::PulseAudio;
            return std::nullopt;
        }
        QProcess query;
        query.start(u"dpkg-query"_s,
                    {u"-W"_s, u"-f=${db:Status-Status}\\n"_s, u"pipewire-pulse"_s, u"pipewire-audio"_s});
        query.waitForFinished(10000);
        return query.readAllStandardOutput().split('\n').contains("installed") ? Server::PipeWire : Server::PulseAudio;
    }();
    return chosen;
}

PulseFixture::PulseFixture(int keeperLatencyMs)
    : m_keeperLatencyMs(keeperLatencyMs)
{
}

PulseFixture::~PulseFixture()
{
    stop();
}

QString PulseFixture::serverAddress() const
{
    return m_dir ? u"unix:"_s + socketPath() : QString();
}

QString PulseFixture::socketPath() const
{
    return m_dir ? m_dir->path() + u"/runtime/pulse/native"_s : QString();
}

QStringList PulseFixture::environment() const
{
    const QString runtime = m_dir->path() + u"/runtime"_s;
    const QString home = m_dir->path() + u"/home"_s;
    return {u"XDG_RUNTIME_DIR="_s + runtime,
            u"HOME="_s + home,
            u"XDG_CONFIG_HOME="_s + home + u"/.config"_s,
            u"XDG_STATE_HOME="_s + home + u"/.local/state"_s,
            u"PIPEWIRE_RUNTIME_DIR="_s + runtime,
            u"PIPEWIRE_REMOTE=pipewire-0"_s,
            u"PULSE_SERVER="_s + serverAddress()};
}

bool PulseFixture::start()
{
    const std::optional<Server> kind = server();
    if (!kind) {
        m_error = u"ZANTOC_TEST_SOUND_SERVER must be pipewire or pulseaudio"_s;
        return false;
    }
    // Short path: the server's socket path must fit a sockaddr_un. A server started again keeps its address.
    if (!m_dir)
        m_dir = std::make_unique<QTemporaryDir>(u"/tmp/zpa-XXXXXX"_s);
    if (!m_dir->isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    const QString runtime = m_dir->path() + u"/runtime"_s;
    QDir().mkpath(runtime);
    QDir().mkpath(m_dir->path() + u"/home/.config"_s);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!(*kind == Server::PipeWire ? startPipeWire() : startPulseAudio()))
        return false;
    // Written only when it changes: other threads of a test may be reading the environment while a server restarts.
    if (qgetenv("PULSE_SERVER") != serverAddress().toLocal8Bit())
        qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());

    if (!m_keeper.start(u"pacat"_s,
                        {u"--playback"_s, u"-d"_s, u"micfeed"_s, u"--format=s16le"_s, u"--rate=16000"_s,
                         u"--channels=1"_s, u"--latency-msec=%1"_s.arg(m_keeperLatencyMs), u"/dev/zero"_s},
                        environment())) {
        m_error = u"cannot run the keeper stream"_s;
        stop();
        return false;
    }
    // The keeper only helps once its stream plays into the sink.
    return waitFor(
        [this] {
            const QByteArray sinks = pactl({u"list"_s, u"short"_s, u"sinks"_s}).value_or(QByteArray());
            const qsizetype micfeed = sinks.indexOf("\tmicfeed\t");
            return clientStreams(pactl({u"list"_s, u"short"_s, u"sink-inputs"_s}).value_or(QByteArray())) > 0
                && micfeed >= 0 && sinks.mid(micfeed, sinks.indexOf('\n', micfeed) - micfeed).endsWith("RUNNING");
        },
        m_keeper, u"the keeper stream did not start"_s);
}

bool PulseFixture::startPulseAudio()
{
    const QString script = m_dir->path() + u"/test.pa"_s;
    const QByteArray text = "load-module module-native-protocol-unix auth-anonymous=1\n" + QByteArray(kSinks)
        + "load-module module-remap-source master=micfeed.monitor source_name=testmic\n" + kDefaults;
    if (!writeFile(script, text)) {
        m_error = u"cannot write test.pa"_s;
        return false;
    }
    if (!m_server.start(u"pulseaudio"_s,
                        {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s, u"--disallow-exit"_s,
                         u"--log-target=stderr"_s, u"-n"_s, u"-F"_s, script},
                        environment())) {
        m_error = u"cannot run pulseaudio"_s;
        return false;
    }
    return waitFor([this] { return pactl({u"info"_s}).has_value(); }, m_server, u"pulseaudio did not come up"_s);
}

bool PulseFixture::writeSessionManagerConfiguration(const QString &configHome)
{
    const QString wirePlumber = configHome + u"/wireplumber"_s;
    return writeFile(wirePlumber + u"/main.lua.d/80-tests.lua"_s, kSessionManagerMain)
        && writeFile(wirePlumber + u"/bluetooth.lua.d/80-tests.lua"_s, kSessionManagerBluetooth)
        && writeFile(wirePlumber + u"/wireplumber.conf.d/80-tests.conf"_s, kSessionManagerProfile);
}

bool PulseFixture::startPipeWire()
{
    const QString root = m_dir->path();
    if (!writeFile(root + u"/pipewire.conf"_s, kPipeWireConf)
        || !writeFile(root + u"/pipewire-pulse.conf"_s, kPipeWirePulseConf)
        || !writeSessionManagerConfiguration(root + u"/home/.config"_s)) {
        m_error = u"cannot write the PipeWire configuration"_s;
        return false;
    }
    // WirePlumber is given a session bus that does not exist, so that it never starts one of its own.
    const QStringList noBus{u"DBUS_SESSION_BUS_ADDRESS=unix:path="_s + root + u"/no-bus"_s};
    if (!m_pipeWire.start(u"pipewire"_s, {u"-c"_s, root + u"/pipewire.conf"_s}, environment())) {
        m_error = u"cannot run pipewire"_s;
        return false;
    }
    if (!waitFor([&root] { return QFileInfo::exists(root + u"/runtime/pipewire-0"_s); }, m_pipeWire,
                 u"pipewire did not come up"_s))
        return false;
    if (!m_sessionManager.start(u"wireplumber"_s, {}, environment() + noBus)
        || !m_server.start(u"pipewire"_s, {u"-c"_s, root + u"/pipewire-pulse.conf"_s}, environment())) {
        m_error = u"cannot run wireplumber or PipeWire's PulseAudio server"_s;
        stop();
        return false;
    }
    if (!waitFor([this] { return pactl({u"info"_s}).has_value(); }, m_server,
                 u"PipeWire's PulseAudio server did not come up"_s))
        return false;
    // The sinks, the microphone (loaded as a test plugs one in), the defaults.
    const auto runLines = [this](const char *lines) {
        for (const QByteArray &command : QByteArray(lines).split('\n')) {
            if (!command.isEmpty() && !pactl(QString::fromUtf8(command).split(u' '))) {
                m_error = u"pactl "_s + QString::fromUtf8(command) + u" failed"_s;
                return false;
            }
        }
        return true;
    };
    bool ready = runLines(kSinks);
    if (ready && loadRemapSource(u"testmic"_s) < 0) {
        m_error = u"the microphone could not be loaded"_s;
        ready = false;
    }
    if (!ready || !runLines(kDefaults)) {
        stop();
        return false;
    }
    // The session manager makes them the defaults.
    return waitFor(
        [this] {
            const QByteArray info = pactl({u"info"_s}).value_or(QByteArray());
            return info.contains("Default Sink: speaker\n") && info.contains("Default Source: testmic\n");
        },
        m_sessionManager, u"the session manager did not take the default sink and source"_s);
}

bool PulseFixture::waitFor(const std::function<bool()> &ready, ProcessGuard &process, const QString &failure)
{
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (!process.isRunning() || waited.elapsed() > 15000) {
            m_error = failure;
            stop();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void PulseFixture::stop()
{
    m_keeper.stop();
    m_server.stop();
    m_sessionManager.stop();
    m_pipeWire.stop();
}

std::optional<QByteArray> PulseFixture::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    if (!m_dir)
        return std::nullopt;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment()) {
        const qsizetype eq = entry.indexOf(u'=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(3000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<QByteArray> PulseFixture::pactl(const QStringList &arguments)
{
    return run(u"pactl"_s, arguments);
}

std::optional<QByteArray> PulseFixture::pipeWireMetadata(const QStringList &arguments)
{
    return run(u"pw-metadata"_s, arguments);
}

QString PulseFixture::speechFile(const QString &text)
{
    const QString path = m_dir->path() + u"/speech-%1.wav"_s.arg(++m_speechFiles);
    if (!run(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"160"_s, u"-w"_s, path, text}))
        return {};
    return path;
}

bool PulseFixture::play(const QString &file, const QString &sink)
{
    return run(u"paplay"_s, {u"-d"_s, sink, file}).has_value();
}

bool PulseFixture::speak(const QString &text)
{
    const QString file = speechFile(text);
    return !file.isEmpty() && play(file);
}

std::optional<int> PulseFixture::recordingClients()
{
    const auto list = pactl({u"list"_s, u"short"_s, u"source-outputs"_s});
    if (!list)
        return std::nullopt;
    // The remap source behind the microphone reads its master through a stream of its own, owned by its module.
    return clientStreams(*list);
}

int PulseFixture::loadRemapSource(const QString &name, const QString &master)
{
    QStringList arguments{u"load-module"_s, u"module-remap-source"_s, u"master="_s + master, u"source_name="_s + name};
    // PulseAudio's remap source takes its master's channels. PipeWire's is stereo unless told otherwise, and would
    // mix a mono master up and down again, louder.
    if (server() == Server::PipeWire) {
        const QByteArray sources = pactl({u"list"_s, u"short"_s, u"sources"_s}).value_or(QByteArray());
        const qsizetype line = sources.indexOf('\t' + master.toUtf8() + '\t');
        if (line >= 0 && sources.mid(line, sources.indexOf('\n', line) - line).contains(" 1ch "))
            arguments << u"channels=1"_s << u"channel_map=mono"_s;
    }
    const auto out = pactl(arguments);
    bool ok = false;
    const int module = out ? out->trimmed().toInt(&ok) : -1;
    return ok ? module : -1;
}

bool PulseFixture::unloadModule(int module)
{
    return pactl({u"unload-module"_s, QString::number(module)}).has_value();
}

bool PulseFixture::setDefaultSource(const QString &name)
{
    return pactl({u"set-default-source"_s, name}).has_value();
}

std::optional<bool> PulseFixture::sinkMuted(const QString &sink)
{
    const auto out = pactl({u"get-sink-mute"_s, sink});
    if (!out)
        return std::nullopt;
    // "Mute: yes" / "Mute: no"
    return out->trimmed().endsWith("yes");
}

std::optional<int> PulseFixture::sinkVolumePercent(const QString &sink)
{
    const auto out = pactl({u"get-sink-volume"_s, sink});
    if (!out)
        return std::nullopt;
    static const QRegularExpression percent(u"(\\d+)%"_s);
    int loudest = -1;
    auto it = percent.globalMatch(QString::fromUtf8(*out));
    while (it.hasNext())
        loudest = std::max(loudest, it.next().captured(1).toInt());
    return loudest >= 0 ? std::optional<int>(loudest) : std::nullopt;
}

int PulseFixture::moduleOfSource(const QString &name)
{
    // Sources list no module index; look the module up by its argument instead.
    const auto modules = pactl({u"list"_s, u"short"_s, u"modules"_s});
    if (!modules)
        return -1;
    const QByteArray argument = "source_name=" + name.toUtf8();
    for (const QByteArray &line : modules->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 3 && fields.at(2).split(' ').contains(argument))
            return fields.at(0).toInt();
    }
    return -1;
}
