/*
 * Checks the sound effects at three levels: SoundEffects against a fake player, WAV parsing on
 * byte arrays built here, and SoundPlayerPulse against a sound server that runs, is absent or
 * never answers. The server tests load a sound, play it, and then judge from outside, by recorded
 * output, pactl listings and events, or the switch counts of the event thread. One ConfigStore is
 * shared by the whole run, so a test that plays through SoundEffects sets the option itself first.
 */
#include "AudioTestSupport.h"
#include "FakeSettingsSuite.h"
#include "FakeSoundPlayer.h"
#include "ProcessGuard.h"
#include "PulseFixture.h"
#include "SilentSoundServer.h"
#include "TestEnv.h"

#include "Core/ConfigStore.h"
#include "Desktop/SoundEffects.h"
#include "Platform/AudioCapturePulse.h"
#include "Platform/PulseConnection.h"
#include "Platform/SoundPlayerPulse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Sound = SoundEffects::Sound;

class TestSoundEffects : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    // Declared before m_config, which keeps a pointer to it; members are destroyed in reverse
    // order, so the store goes first.
    FakeSettingsSuite m_settings;
    std::unique_ptr<ConfigStore> m_config;

private Q_SLOTS:
    void initTestCase()
    {
        // Kept for the whole run rather than for one test, since later tests also build their
        // socket paths from it.
        m_env = std::make_unique<TestEnv>();
        m_config = std::make_unique<ConfigStore>(&m_settings);
    }

    void soundsLoadOnceInOrderWhenCreated()
    {
        FakeSoundPlayer player;
        SoundEffects effects(&player, m_config.get());
        // Checked before any play, so the loading has to come from the constructor. The order
        // matters as well as the names.
        QCOMPARE(player.loads, (QStringList{u"Tink"_s, u"Pop"_s, u"Basso"_s}));
        m_config->setEnableSoundEffects(true);
        effects.playTink();
        effects.playPop();
        effects.playBasso();
        // An explicit preload after construction finds everything loaded, and the count stays at
        // 3.
        effects.preload();
        QCOMPARE(player.loads.size(), 3);
        QCOMPARE(player.plays, (QStringList{u"Tink"_s, u"Pop"_s, u"Basso"_s}));
    }

    void settingIsReadAtEveryPlay()
    {
        FakeSoundPlayer player;
        SoundEffects effects(&player, m_config.get());
        m_config->setEnableSoundEffects(false);
        effects.playTink();
        effects.playPop();
        effects.playBasso();
        QVERIFY(player.plays.isEmpty());

        // The same object is used after the switch, so a value remembered from construction or
        // from an earlier play would show up here.
        m_config->setEnableSoundEffects(true);
        effects.playTink();
        m_config->setEnableSoundEffects(false);
        effects.playBasso();
        QCOMPARE(player.plays, QStringList{u"Tink"_s});
    }

    void missingSoundNeverPlays()
    {
        FakeSoundPlayer player;
        // Has to happen before SoundEffects is created, because that is when the sounds are
        // loaded.
        player.available.remove(u"Pop"_s);
        SoundEffects effects(&player, m_config.get());
        m_config->setEnableSoundEffects(true);
        effects.playPop();
        effects.playPop();
        effects.playTink();
        QVERIFY(!effects.isLoaded(Sound::Pop));
        QCOMPARE(player.plays, QStringList{u"Tink"_s});
        // One load in spite of two plays: a failed load is remembered and not tried again at each
        // play.
        QCOMPARE(player.loads.count(u"Pop"_s), 1);
    }

    void shippedSoundsAreShortPcm_data()
    {
        QTest::addColumn<QString>("name");
        // Takes the names from SoundEffects itself, so the files checked are the ones it asks for.
        for (Sound sound : {Sound::Tink, Sound::Pop, Sound::Basso})
            QTest::newRow(qPrintable(SoundEffects::name(sound))) << SoundEffects::name(sound);
    }
    void shippedSoundsAreShortPcm()
    {
        QFETCH(QString, name);
        QFile file(QString::fromLatin1(SoundPlayerPulse::kDefaultFolder) + u'/' + name + u".wav"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        // The fixed offsets below hold only for the plain layout: 12 bytes of RIFF header, 24 of
        // format chunk and 8 of data header, so samples start at 44. A file with another chunk in
        // between would be misread here, even though parseWav accepts it.
        QVERIFY(wav.startsWith("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), 1); // PCM
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), 16); // bits per sample
        const auto rate = qFromLittleEndian<quint32>(wav.constData() + 24);
        const auto channels = qFromLittleEndian<quint16>(wav.constData() + 22);
        // The 2 is the bytes per 16-bit sample. For example, 24000 bytes of samples at 48000 Hz
        // mono last 24000 / (48000 * 1 * 2) = 0.25 seconds.
        const double seconds = double(wav.size() - 44) / (rate * channels * 2);
        QVERIFY2(seconds > 0.05 && seconds < 1.0, qPrintable(QString::number(seconds)));
        // Guards against a file that has the right form but is silent or nearly so.
        QVERIFY(AudioEngine::level(wav.constData() + 44, wav.size() - 44) > 0.1f);
    }

    void wavFilesAreRead_data()
    {
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("frames");
        const QByteArray pcm16 = fmtChunk(1, 2, 8000, 16);
        // Stereo at 16 bits takes 4 bytes per frame, so 400 bytes are 100 frames.
        QTest::newRow("16-bit stereo") << riff(pcm16 + chunk("data", QByteArray(400, 1))) << true << 100;
        // An odd-sized chunk is padded; the data after it must still be found.
        QTest::newRow("odd chunk before data")
            << riff(pcm16 + chunk("LIST", "abc") + chunk("data", QByteArray(8, 1))) << true << 2;
        // 10 bytes hold two whole frames of 4, and the 2 bytes left over don't count.
        QTest::newRow("partial last frame dropped") << riff(pcm16 + chunk("data", QByteArray(10, 1))) << true << 2;
        // Mono at 32 bits also takes 4 bytes per frame, so 8 bytes give 2 frames.
        QTest::newRow("float") << riff(fmtChunk(3, 1, 48000, 32) + chunk("data", QByteArray(8, 0))) << true << 2;
        QTest::newRow("compressed") << riff(fmtChunk(2, 1, 8000, 4) + chunk("data", QByteArray(8, 1))) << false << 0;
        QTest::newRow("no channels") << riff(fmtChunk(1, 0, 8000, 16) + chunk("data", QByteArray(8, 1))) << false << 0;
        // Both chunks are well formed; only their order is wrong, as the samples come before the
        // format that describes them.
        QTest::newRow("data before format") << riff(chunk("data", QByteArray(8, 1)) + pcm16) << false << 0;
        QTest::newRow("no samples") << riff(pcm16 + chunk("data", {})) << false << 0;
        QTest::newRow("not a wave") << QByteArray("ID3\x03 not audio at all") << false << 0;
    }
    void wavFilesAreRead()
    {
        QFETCH(QByteArray, wav);
        QFETCH(bool, valid);
        QFETCH(int, frames);
        const auto sound = SoundPlayerPulse::parseWav(wav);
        QCOMPARE(sound.has_value(), valid);
        // Rejected rows have no sound to measure, so their frame count of 0 is never compared.
        if (sound)
            QCOMPARE(sound->frames.size() / qsizetype(pa_frame_size(&sound->spec)), frames);
    }

    void playsOnTheOutputAndLeavesNothingRunning()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));

        // A folder of its own lets the test put a real sound next to a broken one without touching
        // the shipped files.
        QTemporaryDir folder;
        QVERIFY(QFile::copy(QString::fromLatin1(SoundPlayerPulse::kDefaultFolder) + u"/Tink.wav"_s,
                            folder.filePath(u"Tink.wav"_s)));
        QFile junk(folder.filePath(u"Junk.wav"_s));
        QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a sound") > 0);
        // Closing flushes the text to disk, so load() meets a file with wrong content and not an
        // empty one.
        junk.close();

        auto connection = std::make_shared<PulseConnection>();
        SoundPlayerPulse player(connection, folder.path());
        QVERIFY(player.load(u"Tink"_s));
        QVERIFY(!player.load(u"Glass"_s)); // no such file
        QVERIFY(!player.load(u"Junk"_s));
        player.play(u"Glass"_s); // never loaded: nothing happens

        float loudest = 0;
        {
            // Listen to what reaches the system output, on a connection of its own.
            AudioCapturePulse output(std::make_shared<PulseConnection>());
            QMutex mutex;
            // A sink's monitor source carries what is played into that sink, so this hears the
            // result after mixing. The callback updates the peak under the same mutex the wait
            // below takes to read it.
            const auto started = output.start(u"speaker.monitor"_s,
                                              [&](const char *data, qsizetype bytes) {
                                                  QMutexLocker lock(&mutex);
                                                  loudest = std::max(loudest, AudioEngine::level(data, bytes));
                                              },
                                              {});
            QCOMPARE(started.outcome, IAudioCapture::Outcome::Started);
            SoundEffects effects(&player, m_config.get());
            m_config->setEnableSoundEffects(true);
            effects.playTink();
            effects.playTink(); // overlapping plays each get a stream
            // Waits for a level and not for a fixed time, since the stream needs a moment to
            // start. The peak is kept, so a short sound between two polls still counts.
            QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                         QMutexLocker lock(&mutex);
                                         return loudest > 0.05f;
                                     })(),
                                     15000);
            // Stopped before the block ends, because the callback refers to the local mutex by
            // reference.
            output.stop();
        }

        // Once played out, the streams are closed...
        QTRY_VERIFY_WITH_TIMEOUT(!pulse.pactl({u"list"_s, u"sink-inputs"_s}).value_or("Tink").contains("Tink"), 5000);
        // ...and nothing wakes the connection's event thread any more.
        const qint64 before = eventThreadSwitches();
        // A zero would mean that no event thread was found, and the comparison after it would then
        // pass without proving anything.
        QVERIFY(before > 0);
        QTest::qWait(1000);
        // Fewer than 5 switches in a second leaves room for stray wakeups, while a stream or timer
        // still running would cause many more.
        QVERIFY2(eventThreadSwitches() - before < 5, qPrintable(QString::number(eventThreadSwitches() - before)));

        // A sound still playing when the player goes is closed with it.
        {
            // Shares the connection, which lives on after this block. A stream that disappears
            // therefore does so because the player went, not because the connection closed.
            SoundPlayerPulse shortLived(connection, folder.path());
            QVERIFY(shortLived.load(u"Tink"_s));
            shortLived.play(u"Tink"_s);
        }
        // If pactl itself fails, value_or supplies "Tink", so a failed query counts as still
        // playing and is tried again.
        QTRY_VERIFY_WITH_TIMEOUT(!pulse.pactl({u"list"_s, u"sink-inputs"_s}).value_or("Tink").contains("Tink"), 5000);
    }

    // A sound asked for while no server can be reached is not played, neither then nor once the connection is
    // made again shortly after: it belongs to its moment. The next sound plays.
    void withoutServerSoundsAreNotPlayed()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        // The server's own account of the sounds played into it: a line for each playback stream made.
        ProcessGuard events;
        QVERIFY(events.start(u"pactl"_s, {u"subscribe"_s}, {u"PULSE_SERVER="_s + pulse.serverAddress()}));
        // Raised at each attempt (81, 82 and so on), so that every try is a real change the server
        // has to report. Repeating is needed because the subscription takes a moment to become
        // active, and events before that are lost.
        int volume = 80;
        QVERIFY(QTest::qWaitFor( // listening once it reports a change of the output
            [&] {
                pulse.pactl({u"set-sink-volume"_s, u"speaker"_s, QString::number(++volume) + u'%'});
                return events.readLine(200).contains("on sink #");
            },
            15000));
        const auto soundsStarted = [&events](int withinMs) {
            int started = 0;
            QElapsedTimer timer;
            timer.start();
            // Each read may wait only for the time still left: after a line at 200 ms of 3000, the
            // next read gets 2800. Unrelated events thus use up time but don't prolong it.
            for (qint64 left = withinMs; left > 0; left = withinMs - timer.elapsed()) {
                if (events.readLine(int(left)).contains("'new' on sink-input"))
                    ++started;
            }
            return started;
        };

        auto connection = std::make_shared<PulseConnection>();
        SoundPlayerPulse player(connection);
        QVERIFY(player.load(u"Pop"_s));
        // The player's connection looks for the server where none runs, and gives up.
        const QByteArray running = qgetenv("PULSE_SERVER");
        // Must be set before the first play, which is what makes the connection look for a server.
        qputenv("PULSE_SERVER", QFile::encodeName(u"unix:"_s + m_env->path() + u"/no-sound-server"_s));
        player.play(u"Pop"_s);
        bool reached = true;
        {
            // The address may be put back only once this attempt has ended; otherwise it could
            // still find the running server.
            PulseConnection::Locker lock(*connection);
            reached = connection->context() != nullptr; // waits for the attempt's outcome
        }
        // Restored before the check below, so a failure there doesn't leave later tests with the
        // wrong address.
        qputenv("PULSE_SERVER", running);
        QVERIFY(!reached);

        // The server is there again, and another user of the shared connection makes it at once.
        {
            PulseConnection::Locker lock(*connection);
            // Brings the shared connection up without the player asking. If the player had kept
            // the earlier sound waiting, this is when it would start.
            QVERIFY(connection->context() != nullptr);
        }
        // Loading works without a connection, as it only needs the file, and playing then does
        // nothing.
        SoundPlayerPulse unconnected(nullptr);
        QVERIFY(unconnected.load(u"Pop"_s));
        unconnected.play(u"Pop"_s);
        // Listens 500 ms beyond the latest moment at which a sound may still start, so a delayed
        // start would be seen. It covers both the earlier sound and the unconnected player.
        QCOMPARE(soundsStarted(SoundPlayerPulse::kLatestStartMs + 500), 0);

        player.play(u"Pop"_s);
        // Exactly one stream: the new sound plays, and the old one doesn't come along with it.
        QCOMPARE(soundsStarted(3000), 1);
    }

    // A sound server that accepts the connection and never answers: playing still returns at once (a start of
    // dictation plays a sound on the main thread), every time, while the connection is still being tried.
    void hungServerNeverHoldsPlay()
    {
        SilentSoundServer silent;
        QVERIFY(silent.start(m_env->path() + u"/hung-pulse"_s));
        // Held in a local so that it stays in force for the whole test. It is declared before the
        // player and so also outlasts it.
        const SilentSoundServer::Environment pointed(silent);
        SoundPlayerPulse player(std::make_shared<PulseConnection>());
        QVERIFY(player.load(u"Tink"_s));
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            player.play(u"Tink"_s);
            // Generous next to the 100 ms aimed at, and still far from a wait for the server.
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        }
        // Shows that a connection really reached the server. Without this, play() could pass by
        // returning quickly without having tried.
        QTRY_VERIFY_WITH_TIMEOUT(silent.accepted() > 0, 5000);
    }

private:
    // Builds a RIFF chunk from a 4-byte id, a little-endian length, the body and a zero byte if
    // the length is odd. The length leaves out the padding: "abc" is stored with length 3 but
    // takes 4 + 4 + 4 = 12 bytes.
    static QByteArray chunk(const char *id, const QByteArray &body)
    {
        QByteArray out(id, 4);
        out += QByteArray(4, 0);
        qToLittleEndian<quint32>(quint32(body.size()), out.data() + 4);
        out += body;
        if (body.size() % 2 != 0)
            out += '\0';
        return out;
    }
    // Fills the 16-byte format body in file order, with the byte rate and frame size derived from
    // the arguments. For 2 channels, 8000 Hz and 16 bits these are 32000 and 4. Nothing is
    // validated, so rows can ask for impossible formats such as zero channels.
    static QByteArray fmtChunk(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
    {
        QByteArray body(16, 0);
        qToLittleEndian(tag, body.data());
        qToLittleEndian(channels, body.data() + 2);
        qToLittleEndian(rate, body.data() + 4);
        qToLittleEndian(quint32(rate * channels * bits / 8), body.data() + 8);
        qToLittleEndian(quint16(channels * bits / 8), body.data() + 12);
        qToLittleEndian(bits, body.data() + 14);
        return chunk("fmt ", body);
    }
    static QByteArray riff(const QByteArray &chunks)
    {
        // The four zero bytes hold the place of the length, which is known only when all chunks
        // are in. It excludes the first 8 bytes: the 400-byte stereo row is 12 + 24 + 408 = 444
        // bytes long and stores 436.
        QByteArray out = "RIFF" + QByteArray(4, 0) + "WAVE" + chunks;
        qToLittleEndian<quint32>(quint32(out.size() - 8), out.data() + 4);
        return out;
    }
    /** Context switches, so far, of this process's sound-server event threads. */
    static qint64 eventThreadSwitches()
    {
        qint64 total = 0;
        const QDir tasks(u"/proc/self/task"_s);
        // Linux lists each thread of the process as a folder here. A thread that ends between the
        // listing and the reads just fails to open and is skipped.
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + u"/comm"_s));
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "zantoc-pulse")
                continue;
            QFile status(tasks.filePath(task + u"/status"_s));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : status.readAll().split('\n')) {
                // Keeps both the voluntary and the nonvoluntary counter: values of 5 and 3 add 8.
                // The totals only grow while a thread lives, so callers compare two readings.
                if (line.endsWith("ctxt_switches") || !line.contains("ctxt_switches:"))
                    continue;
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        return total;
    }
};

QTEST_MAIN(TestSoundEffects)
#include "tst_soundeffects.moc"
