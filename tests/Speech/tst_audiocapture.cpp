#include "AudioTestSupport.h"
#include "PulseFixture.h"
#include "TestEnv.h"

#include "Platform/AudioBackends.h"
#include "Platform/AudioCapturePulse.h"
#include "Platform/PulseConnection.h"
#include "Speech/AudioEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtEndian>
#include <QTest>
#include <QThread>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Root-mean-square envelope in windows of windowMs.
QList<double> envelope(const QByteArray &pcm, int rate, int windowMs)
{
    const int window = rate * windowMs / 1000;
    QList<double> result;
    const qsizetype samples = pcm.size() / 2;
    for (qsizetype start = 0; start + window <= samples; start += window) {
        double sum = 0;
        for (int i = 0; i < window; ++i) {
            const double s = qFromLittleEndian<qint16>(pcm.constData() + 2 * (start + i));
            sum += s * s;
        }
        result.append(std::sqrt(sum / window));
    }
    return result;
}

// Best normalised correlation of b against a over all shifts of b.
double bestCorrelation(const QList<double> &a, const QList<double> &b)
{
    double best = -1;
    for (qsizetype shift = 0; shift + a.size() <= b.size(); ++shift) {
        double ab = 0, aa = 0, bb = 0;
        for (qsizetype i = 0; i < a.size(); ++i) {
            ab += a[i] * b[shift + i];
            aa += a[i] * a[i];
            bb += b[shift + i] * b[shift + i];
        }
        if (aa > 0 && bb > 0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

QByteArray wavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const qsizetype data = all.indexOf("data");
    return data < 0 ? QByteArray() : all.mid(data + 8);
}

// Whether captured holds every sample of fed, unchanged and in order. PipeWire's graph, when the machine is too busy
// for it to run a step in time, fills that step with silence instead of the samples played (a parec straight from the
// feed's monitor loses them the same way): on PipeWire a sample may be silent instead, as long as most of them came
// through unchanged. PulseAudio keeps every one.
bool holdsFed(const QByteArray &captured, const QByteArray &fed)
{
    if (PulseFixture::server() != PulseFixture::Server::PipeWire)
        return captured.contains(fed);
    // Where the feed lies in the capture: found through the first 10 ms that came through whole.
    constexpr qsizetype kPiece = 320;
    qsizetype start = -1;
    for (qsizetype at = 0; start < 0 && at + kPiece <= fed.size(); at += kPiece) {
        const qsizetype found = captured.indexOf(QByteArrayView(fed).sliced(at, kPiece));
        if (found >= 0)
            start = found - at;
    }
    if (start < 0 || start + fed.size() > captured.size())
        return false;
    qsizetype kept = 0;
    for (qsizetype i = 0; i + 1 < fed.size(); i += 2) {
        const qint16 got = qFromLittleEndian<qint16>(captured.constData() + start + i);
        if (got == qFromLittleEndian<qint16>(fed.constData() + i))
            ++kept;
        else if (got != 0)
            return false;
    }
    return kept * 2 >= fed.size() * 8 / 10;
}

} // namespace

// Capture, devices and their changes against a private PulseAudio with a virtual microphone.
class TestAudioCapture : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    PulseFixture m_pulse;
    AudioBackends m_backends;
    std::unique_ptr<AudioEngine> m_engine;
    QString m_noise;
    QByteArray m_noisePcm;
    QList<int> m_modules;
    // A member, so capture that is still running when a test function returns never writes into a dead collector.
    ChunkCollector m_collector;

    bool engineLists(const QString &name) const
    {
        const QList<AudioInputDevice> devices = m_engine->inputDevices();
        return std::any_of(devices.cbegin(), devices.cend(),
                           [&name](const AudioInputDevice &device) { return device.uid == name; });
    }
    // Returns once the app's own connection lists the new source: a server tells each of its clients in turn, and
    // PipeWire's PulseAudio server may still be telling the app when the program that loaded the source is done.
    int plugIn(const QString &name, const QString &master)
    {
        const int module = m_pulse.loadRemapSource(name, master);
        if (module < 0)
            return -1;
        m_modules.append(module);
        return QTest::qWaitFor([&] { return engineLists(name); }, 10000) ? module : -1;
    }
    bool unplug(int module)
    {
        m_modules.removeAll(module);
        return m_pulse.unloadModule(module);
    }
    // Waits, without turning this thread's event loop, until the app's connection answers name as the default
    // source, then asks twice more. The server tells of the change before that first answer; the device list asks
    // about it at once, in two steps (the default's name, then that source), and the server answers in order: each
    // further question goes out after one of those steps, so the last answer comes after its note of the change
    // has been posted to this thread.
    bool defaultNewsPosted(const QString &name)
    {
        IAudioDevices &devices = *m_backends.devices;
        QElapsedTimer waited;
        waited.start();
        while (devices.defaultSourceName() != name) {
            if (waited.elapsed() > 10000)
                return false;
            QThread::msleep(20);
        }
        for (int further = 0; further < 2; ++further) {
            if (devices.defaultSourceName() != name)
                return false;
        }
        return true;
    }
    static float loudest(const ChunkCollector &collector)
    {
        const QList<float> levels = collector.levels();
        return levels.isEmpty() ? 0.0f : *std::max_element(levels.cbegin(), levels.cend());
    }

    void startClean(std::optional<QString> device = std::nullopt, std::optional<QString> expectUsed = std::nullopt)
    {
        QCoro::waitFor(m_engine->stop());
        ChunkCollector &collector = m_collector;
        collector.clear();
        collector.collectLevels(*m_engine);
        const StartOutcome outcome = startAndWait(*m_engine, std::move(device), collector.consumer());
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message()) : "");
        QCOMPARE(outcome.used, expectUsed);
        QTRY_VERIFY_WITH_TIMEOUT(collector.bytes() > 0, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
        m_backends = makeAudioBackends();
        m_engine = std::make_unique<AudioEngine>(m_backends.devices.get(), m_backends.capture.get());
        m_noise = m_env->path() + u"/noise.wav"_s;
        m_noisePcm = writeNoiseWav(m_noise, 1.0);
        QVERIFY(!m_noisePcm.isEmpty());
    }

    void cleanup()
    {
        QCoro::waitFor(m_engine->stop());
        disconnect(m_engine.get(), nullptr, this, nullptr);
        for (int module : std::as_const(m_modules))
            m_pulse.unloadModule(module);
        m_modules.clear();
        m_pulse.setDefaultSource(u"testmic"_s);
    }

    void captureHoldsTheFedSamples()
    {
        const ChunkCollector &collector = m_collector;
        startClean();
        QVERIFY(m_pulse.play(m_noise));
        // The server needs no conversion between the 16 kHz feed and the capture, so the samples arrive unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(holdsFed(collector.all(), m_noisePcm), 10000);

        // The first block goes out after 10 ms, so the recording starts sooner; then blocks of at least 20 ms.
        const QList<QByteArray> chunks = collector.chunks();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const qsizetype size = chunks.at(i).size();
            QVERIFY(size % 2 == 0);
            QVERIFY2(size >= (i == 0 ? 320 : 640), qPrintable(u"block %1: %2 bytes"_s.arg(i).arg(size)));
        }
        // Blocks of about 20 ms while the stream runs steadily.
        const qsizetype typical = chunks.at(chunks.size() / 2).size();
        QVERIFY2(typical <= 1280, qPrintable(QString::number(typical)));
    }

    void speechLevelAndShape()
    {
        const QString speech = m_pulse.speechFile(u"hello world one two three"_s);
        QVERIFY(!speech.isEmpty());
        const ChunkCollector &collector = m_collector;
        startClean();
        QVERIFY(m_pulse.play(speech));
        const qsizetype afterSpeech = collector.levels().size();
        QTRY_VERIFY_WITH_TIMEOUT(collector.levels().size() > afterSpeech + 25, 10000); // half a second of silence

        const QList<float> levels = collector.levels();
        QVERIFY2(loudest(collector) > 0.05f, qPrintable(QString::number(loudest(collector))));
        for (qsizetype i = levels.size() - 10; i < levels.size(); ++i)
            QCOMPARE(levels.at(i), 0.0f);

        // The speech went through a 22050 -> 16000 Hz conversion: its loudness contour must survive it.
        const QList<double> fed = envelope(wavSamples(speech), 22050, 20);
        const QList<double> captured = envelope(collector.all(), 16000, 20);
        QVERIFY(fed.size() > 50);
        const double correlation = bestCorrelation(fed, captured);
        QVERIFY2(correlation > 0.95, qPrintable(QString::number(correlation)));
    }

    void chosenDeviceAndUnknownDevice()
    {
        // "usbmic" hears the output, so what is played there tells the two microphones apart.
        const int module = plugIn(u"usbmic"_s, u"speaker.monitor"_s);
        QVERIFY(module >= 0);
        const ChunkCollector &collector = m_collector;
        {
            startClean(u"usbmic"_s, u"usbmic"_s);
            QVERIFY(m_pulse.play(m_noise, u"speaker"_s));
            QTRY_VERIFY_WITH_TIMEOUT(loudest(collector) > 0.1f, 10000);
            QVERIFY(!collector.all().contains(m_noisePcm.left(640)));
        }
        {
            startClean(u"no-such-mic"_s, std::nullopt);
            QVERIFY(m_pulse.play(m_noise));
            QTRY_VERIFY_WITH_TIMEOUT(holdsFed(collector.all(), m_noisePcm), 10000);
        }
        QVERIFY(unplug(module));
    }

    void deviceListFollowsPlugAndUnplug()
    {
        int told = 0;
        connect(m_engine.get(), &AudioEngine::deviceListChanged, this, [&told] { ++told; });

        QList<AudioInputDevice> devices = m_engine->inputDevices();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().uid, u"testmic"_s);
        QVERIFY(!devices.first().name.isEmpty());
        QCOMPARE(m_engine->inputDevice(devices.first().id), devices.first());

        const int module = plugIn(u"usbmic"_s, u"micfeed.monitor"_s);
        QVERIFY(module >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(told >= 1, 10000);
        devices = m_engine->inputDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(1).uid, u"usbmic"_s);
        const quint32 usbIndex = devices.at(1).id;

        told = 0;
        QVERIFY(unplug(module));
        QTRY_VERIFY_WITH_TIMEOUT(told >= 1, 10000);
        QCOMPARE(m_engine->inputDevices().size(), 1);
        QCOMPARE(m_engine->inputDevice(usbIndex), std::nullopt);

        // Monitors of outputs are never offered.
        const std::optional<QByteArray> sources = m_pulse.pactl({u"list"_s, u"short"_s, u"sources"_s});
        QVERIFY(sources);
        int monitors = 0;
        for (const QByteArray &line : sources->split('\n')) {
            if (line.contains(".monitor")) {
                ++monitors;
                QCOMPARE(m_engine->inputDevice(line.split('\t').first().toUInt()), std::nullopt);
            }
        }
        QVERIFY(monitors > 0);
        QVERIFY(m_backends.microphoneProbe->microphoneAvailable());
        QVERIFY(m_backends.microphoneProbe->unavailableReason().isEmpty());
    }

    void defaultChangeMovesCapture()
    {
        const int module = plugIn(u"usbmic"_s, u"speaker.monitor"_s);
        QVERIFY(module >= 0);
        const ChunkCollector &collector = m_collector;
        startClean();
        const qint64 generation = m_engine->lifecycleGeneration();

        QVERIFY(m_pulse.setDefaultSource(u"usbmic"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->lifecycleGeneration(), generation + 1, 10000);
        QVERIFY(m_engine->isRecording());
        QVERIFY(m_pulse.play(m_noise, u"speaker"_s));
        QTRY_VERIFY_WITH_TIMEOUT(loudest(collector) > 0.1f, 10000);

        QVERIFY(m_pulse.setDefaultSource(u"testmic"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->lifecycleGeneration(), generation + 2, 10000);
        QVERIFY(unplug(module));
    }

    // PipeWire's PulseAudio server names a placeholder as the default source while the device chosen as default is
    // not yet ready on the app's connection, and tells again once it is: capture moves once, when the device is there.
    void defaultNamedBeforeItsDeviceIsReady()
    {
        if (PulseFixture::server() != PulseFixture::Server::PipeWire)
            QSKIP("only PipeWire's PulseAudio server names a default source it does not list");
        startClean();
        const qint64 generation = m_engine->lifecycleGeneration();
        QSignalSpy told(m_backends.devices.get(), &IAudioDevices::defaultSourceChanged);
        const auto chooseDefault = [this](const QString &name) {
            return m_pulse
                .pipeWireMetadata({u"-n"_s, u"default"_s, u"0"_s, u"default.audio.source"_s,
                                   u"{\"name\":\"%1\"}"_s.arg(name), u"Spa:String:JSON"_s})
                .has_value();
        };
        // Whatever happens here, the next test finds the microphone as the default again.
        const auto restore = qScopeGuard([&chooseDefault] { chooseDefault(u"testmic"_s); });

        // The session manager's choice, as the app's connection hears of it before it knows the device.
        QVERIFY(chooseDefault(u"latemic"_s));
        QVERIFY(defaultNewsPosted(u"@DEFAULT_SOURCE@"_s));
        QCoreApplication::processEvents();
        m_engine->waitForQueuedWork();
        QCOMPARE(told.size(), 0);
        QCOMPARE(m_engine->lifecycleGeneration(), generation);

        QVERIFY(plugIn(u"latemic"_s, u"speaker.monitor"_s) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->lifecycleGeneration(), generation + 1, 10000);
        QCOMPARE(told.size(), 1);
        QVERIFY(m_engine->isRecording());

        // The session manager's default goes back to the microphone, and the app has heard of it.
        QCoro::waitFor(m_engine->stop());
        QVERIFY(chooseDefault(u"testmic"_s));
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 10000);
        m_engine->waitForQueuedWork();
    }

    // A default-input change that reaches the engine between the warm-up's start and its stop: the warm-up still
    // ends with no stream open.
    void warmUpEndsClosedWhenTheDefaultChangesMeanwhile()
    {
        const int module = plugIn(u"usbmic"_s, u"speaker.monitor"_s);
        QVERIFY(module >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_pulse.recordingClients(), std::optional(0), 5000);
        QVERIFY(m_pulse.setDefaultSource(u"usbmic"_s));
        // The device list's note of the change waits for this thread's event loop: once it is posted, the warm-up's
        // start goes to the engine's worker first, the change right behind it, before the warm-up's stop.
        QVERIFY(defaultNewsPosted(u"usbmic"_s));
        const qint64 generation = m_engine->lifecycleGeneration();
        QCoro::Task<std::optional<QString>> warmUp = m_engine->warmUp(u"testmic"_s);
        QCOMPARE(QCoro::waitFor(warmUp), std::nullopt);
        m_engine->waitForQueuedWork();
        QVERIFY(!m_engine->isRecording());
        // The warm-up's capture was the only one: the change stopped it instead of moving it.
        QCOMPARE(m_engine->lifecycleGeneration(), generation + 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_pulse.recordingClients(), std::optional(0), 5000);

        // The default goes back here, and its news has reached the engine before the next test records anything.
        QSignalSpy told(m_backends.devices.get(), &IAudioDevices::defaultSourceChanged);
        QVERIFY(m_pulse.setDefaultSource(u"testmic"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 10000);
        QCoro::waitFor(m_engine->stop()); // runs after the news on the engine's worker
        QVERIFY(unplug(module));
    }

    void unpluggedSourceMovesCaptureToDefault()
    {
        bool told = false;
        connect(m_engine.get(), &AudioEngine::configurationChanged, this, [&told] { told = true; });
        const int module = plugIn(u"usbmic"_s, u"speaker.monitor"_s);
        QVERIFY(module >= 0);
        const ChunkCollector &collector = m_collector;
        startClean(u"usbmic"_s, u"usbmic"_s);
        const qint64 generation = m_engine->lifecycleGeneration();

        QVERIFY(unplug(module));
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->lifecycleGeneration(), generation + 1, 10000);
        // The new stream is open; what is played goes in whole once the server has linked it and samples flow.
        const qsizetype before = collector.bytes();
        QTRY_VERIFY_WITH_TIMEOUT(collector.bytes() > before, 10000);
        QVERIFY(m_pulse.play(m_noise));
        QTRY_VERIFY_WITH_TIMEOUT(holdsFed(collector.all(), m_noisePcm), 10000);
        QVERIFY(!told);
    }

    void refusedFormat()
    {
        auto connection = std::make_shared<PulseConnection>();
        AudioCapturePulse capture(connection, 0, 1);
        AudioEngine engine(m_backends.devices.get(), &capture);
        ChunkCollector collector;
        const StartOutcome outcome = startAndWait(engine, std::nullopt, collector.consumer());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AudioEngineError::Kind::converterCreationFailed);
        QVERIFY(!engine.isRecording());
    }

    // Last: takes the server away.
    void serverGone()
    {
        bool told = false;
        connect(m_engine.get(), &AudioEngine::configurationChanged, this, [&told] { told = true; });
        startClean();

        m_pulse.stop();
        QTRY_VERIFY_WITH_TIMEOUT(told, 10000);
        QVERIFY(!m_engine->isRecording());

        // A process that starts without a server.
        AudioBackends backends = makeAudioBackends();
        AudioEngine engine(backends.devices.get(), backends.capture.get());
        QVERIFY(engine.inputDevices().isEmpty());
        QVERIFY(!backends.microphoneProbe->microphoneAvailable());
        QVERIFY(!backends.devices->unavailableReason().isEmpty());
        ChunkCollector collector;
        const StartOutcome outcome = startAndWait(engine, std::nullopt, collector.consumer());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AudioEngineError::Kind::notAuthorized);
        QCoro::waitFor(engine.warmUp(std::nullopt));
        QCOMPARE(backends.outputMute->defaultOutput(), std::nullopt);
    }
};

QTEST_MAIN(TestAudioCapture)
#include "tst_audiocapture.moc"
