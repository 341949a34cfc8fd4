#include "AudioTestSupport.h"
#include "FakeSettingsSuite.h"
#include "FakeSoundPlayer.h"
#include "PulseFixture.h"
#include "TestEnv.h"

#include "Core/ConfigStore.h"
#include "Desktop/SoundEffects.h"
#include "Platform/AudioCapturePulse.h"
#include "Platform/PulseConnection.h"
#include "Platform/SoundPlayerQt.h"

#include <QFile>
#include <QMutex>
#include <QtEndian>
#include <QTest>

using namespace Qt::StringLiterals;
using Sound = SoundEffects::Sound;

class TestSoundEffects : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    FakeSettingsSuite m_settings;
    std::unique_ptr<ConfigStore> m_config;

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_config = std::make_unique<ConfigStore>(&m_settings);
    }

    void soundsLoadOnceInOrderWhenCreated()
    {
        FakeSoundPlayer player;
        SoundEffects effects(&player, m_config.get());
        QCOMPARE(player.loads, (QStringList{u"Tink"_s, u"Pop"_s, u"Basso"_s}));
        m_config->setEnableSoundEffects(true);
        effects.playTink();
        effects.playPop();
        effects.playBasso();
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

        m_config->setEnableSoundEffects(true);
        effects.playTink();
        m_config->setEnableSoundEffects(false);
        effects.playBasso();
        QCOMPARE(player.plays, QStringList{u"Tink"_s});
    }

    void missingSoundNeverPlays()
    {
        FakeSoundPlayer player;
        player.available.remove(u"Pop"_s);
        SoundEffects effects(&player, m_config.get());
        m_config->setEnableSoundEffects(true);
        effects.playPop();
        effects.playPop();
        effects.playTink();
        QVERIFY(!effects.isLoaded(Sound::Pop));
        QCOMPARE(player.plays, QStringList{u"Tink"_s});
        QCOMPARE(player.loads.count(u"Pop"_s), 1);
    }

    void shippedSoundsAreShortPcm_data()
    {
        QTest::addColumn<QString>("name");
        for (Sound sound : {Sound::Tink, Sound::Pop, Sound::Basso})
            QTest::newRow(qPrintable(SoundEffects::name(sound))) << SoundEffects::name(sound);
    }
    void shippedSoundsAreShortPcm()
    {
        QFETCH(QString, name);
        QFile file(QString::fromLatin1(SoundPlayerQt::kDefaultFolder) + u'/' + name + u".wav"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        QVERIFY(wav.startsWith("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), 1); // PCM
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), 16); // bits per sample
        const auto rate = qFromLittleEndian<quint32>(wav.constData() + 24);
        const auto channels = qFromLittleEndian<quint16>(wav.constData() + 22);
        const double seconds = double(wav.size() - 44) / (rate * channels * 2);
        QVERIFY2(seconds > 0.05 && seconds < 1.0, qPrintable(QString::number(seconds)));
        QVERIFY(AudioEngine::level(wav.constData() + 44, wav.size() - 44) > 0.1f);
    }

    void qtPlayerSoundsOnTheOutput()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));

        // Listen to what reaches the system output.
        auto connection = std::make_shared<PulseConnection>();
        AudioCapturePulse output(connection);
        QMutex mutex;
        float loudest = 0;
        const auto started = output.start(u"speaker.monitor"_s,
                                          [&](const char *data, qsizetype bytes) {
                                              QMutexLocker lock(&mutex);
                                              loudest = std::max(loudest, AudioEngine::level(data, bytes));
                                          },
                                          {});
        QCOMPARE(started.outcome, IAudioCapture::Outcome::Started);

        SoundPlayerQt player;
        QVERIFY(player.load(u"Tink"_s));
        QVERIFY(!player.load(u"Glass"_s));
        player.play(u"Glass"_s); // never loaded: nothing happens
        SoundEffects effects(&player, m_config.get());
        m_config->setEnableSoundEffects(true);
        effects.playTink();
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     QMutexLocker lock(&mutex);
                                     return loudest > 0.05f;
                                 })(),
                                 15000);
        output.stop();
    }
};

QTEST_MAIN(TestSoundEffects)
#include "tst_soundeffects.moc"
