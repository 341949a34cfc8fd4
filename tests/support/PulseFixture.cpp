#include "PulseFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {
constexpr auto kScript = R"(load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speaker
load-module module-null-sink sink_name=micfeed rate=16000 channels=1
load-module module-remap-source master=micfeed.monitor source_name=testmic
set-default-sink speaker
set-default-source testmic
)";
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
    return {u"XDG_RUNTIME_DIR="_s + m_dir->path() + u"/runtime"_s, u"HOME="_s + m_dir->path() + u"/home"_s,
            u"XDG_CONFIG_HOME="_s + m_dir->path() + u"/home/.config"_s, u"PULSE_SERVER="_s + serverAddress()};
}

bool PulseFixture::start()
{
    // Short path: the server's socket path must fit a sockaddr_un. A server started again keeps its address.
    if (!m_dir)
        m_dir = std::make_unique<QTemporaryDir>(u"/tmp/zpa-XXXXXX"_s);
    if (!m_dir->isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    const QString root = m_dir->path();
    QDir().mkpath(root + u"/runtime"_s);
    QDir().mkpath(root + u"/home/.config"_s);
    QFile::setPermissions(root + u"/runtime"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile script(root + u"/test.pa"_s);
    if (!script.open(QIODevice::WriteOnly) || script.write(kScript) < 0) {
        m_error = u"cannot write test.pa"_s;
        return false;
    }
    script.close();

    if (!m_server.start(u"pulseaudio"_s,
                        {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s, u"--disallow-exit"_s,
                         u"--log-target=stderr"_s, u"-n"_s, u"-F"_s, script.fileName()},
                        environment())) {
        m_error = u"cannot run pulseaudio"_s;
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!pactl({u"info"_s})) {
        if (!m_server.isRunning() || waited.elapsed() > 15000) {
            m_error = u"pulseaudio did not come up"_s;
            stop();
            return false;
        }
        QThread::msleep(50);
    }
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
    // The keeper only helps once its stream exists.
    waited.restart();
    while (!pactl({u"list"_s, u"short"_s, u"sink-inputs"_s}).value_or(QByteArray()).contains("protocol-native")) {
        if (!m_keeper.isRunning() || waited.elapsed() > 15000) {
            m_error = u"the keeper stream did not start"_s;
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
    return int(list->count("protocol-native"));
}

int PulseFixture::loadRemapSource(const QString &name, const QString &master)
{
    const auto out =
        pactl({u"load-module"_s, u"module-remap-source"_s, u"master="_s + master, u"source_name="_s + name});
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
