#include "FakeOutputMute.h"
#include "FakeSettingsSuite.h"
#include "PulseFixture.h"
#include "TestEnv.h"

#include "Platform/AudioBackends.h"
#include "Platform/SettingsSuiteJson.h"
#include "Speech/SystemAudio.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr auto kCrashVariable = "ZANTOC_TEST_MUTE_THEN_DIE";
const QString kMarker = QString::fromLatin1(SystemAudio::kMarkerKey);
}

class TestSystemAudio : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    // Each row: the output before, the calls, the writes that reach the output and the output after.
    void muteAndRestore_data()
    {
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<bool>("mutedAfter");
        const QStringList muteRestore{u"mute"_s, u"restore"_s};
        QTest::newRow("unmuted output") << false << muteRestore
                                        << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s,
                                                       u"volume speaker 0.4"_s}
                                        << false;
        QTest::newRow("already muted output")
            << true << muteRestore << QStringList{u"mute speaker 1"_s, u"mute speaker 1"_s} << true;
        QTest::newRow("second mute changes nothing")
            << false << QStringList{u"mute"_s, u"mute"_s, u"restore"_s}
            << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s} << false;
        QTest::newRow("restore without mute") << false << QStringList{u"restore"_s} << QStringList{} << false;
        QTest::newRow("second restore changes nothing")
            << false << QStringList{u"mute"_s, u"restore"_s, u"restore"_s}
            << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s} << false;
        QTest::newRow("mute after restore mutes again")
            << false << QStringList{u"mute"_s, u"restore"_s, u"mute"_s}
            << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s, u"mute speaker 1"_s}
            << true;
    }
    void muteAndRestore()
    {
        QFETCH(bool, mutedBefore);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, writes);
        QFETCH(bool, mutedAfter);
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {mutedBefore, 0.4f};
        FakeSettingsSuite settings;
        SystemAudio audio(&output, &settings);
        for (const QString &call : calls)
            call == u"mute"_s ? audio.muteOutput() : audio.restoreOutput();
        QCOMPARE(output.writes, writes);
        QCOMPARE(output.sinks[u"speaker"_s].muted, mutedAfter);
        QCOMPARE(output.sinks[u"speaker"_s].volume, 0.4f);
        QCOMPARE(settings.contains(kMarker), audio.isMutedByUs());
    }

    void restoreGoesToTheMutedOutput()
    {
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {false, 1.0f};
        output.sinks[u"headset"_s] = {false, 0.7f};
        FakeSettingsSuite settings;
        SystemAudio audio(&output, &settings);
        audio.muteOutput();
        output.defaultSink = u"headset"_s;
        audio.restoreOutput();
        QCOMPARE(output.writes, (QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 1"_s}));
    }

    void noOutputChangesNothing()
    {
        FakeOutputMute output; // no default output
        FakeSettingsSuite settings;
        SystemAudio audio(&output, &settings);
        audio.muteOutput();
        audio.restoreOutput();
        QVERIFY(output.writes.isEmpty());
        QVERIFY(!audio.isMutedByUs());
        QVERIFY(!settings.contains(kMarker));
    }

    void markerLeftByEarlierRunIsRestoredOnce()
    {
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {true, 0.0f};
        FakeSettingsSuite settings;
        settings.setValue(kMarker, QVariantMap{{u"sink"_s, u"speaker"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.5}});
        {
            SystemAudio audio(&output, &settings);
            QVERIFY(!audio.isMutedByUs());
        }
        QCOMPARE(output.writes, (QStringList{u"mute speaker 0"_s, u"volume speaker 0.5"_s}));
        QVERIFY(!settings.contains(kMarker));
        SystemAudio again(&output, &settings);
        QCOMPARE(output.writes.size(), 2);
    }

    void realServerMuteRestoreAndCrash()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        QVERIFY(pulse.pactl({u"set-sink-volume"_s, u"speaker"_s, u"65%"_s}));
        AudioBackends backends = makeAudioBackends();
        const QString settingsPath = m_env->path() + u"/standard.json"_s;
        {
            auto settings = SettingsSuiteJson::atPath(settingsPath);
            SystemAudio audio(backends.outputMute.get(), settings.get());
            audio.muteOutput();
            QCOMPARE(pulse.sinkMuted(), true);
            audio.restoreOutput();
            QCOMPARE(pulse.sinkMuted(), false);
            QCOMPARE(pulse.sinkVolumePercent(), 65);

            QVERIFY(pulse.pactl({u"set-sink-mute"_s, u"speaker"_s, u"1"_s}));
            audio.muteOutput();
            audio.restoreOutput();
            QCOMPARE(pulse.sinkMuted(), true);
            QVERIFY(pulse.pactl({u"set-sink-mute"_s, u"speaker"_s, u"0"_s}));
        }

        // A run that mutes and then dies without restoring.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCrashVariable), settingsPath);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(pulse.sinkMuted(), true);

        // The next run puts the output back as soon as it starts.
        auto settings = SettingsSuiteJson::atPath(settingsPath);
        QVERIFY(settings->contains(kMarker));
        SystemAudio next(backends.outputMute.get(), settings.get());
        QCOMPARE(pulse.sinkMuted(), false);
        QCOMPARE(pulse.sinkVolumePercent(), 65);
        QVERIFY(!settings->contains(kMarker));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kCrashVariable)) {
        QCoreApplication app(argc, argv);
        auto settings = SettingsSuiteJson::atPath(qEnvironmentVariable(kCrashVariable));
        AudioBackends backends = makeAudioBackends();
        SystemAudio audio(backends.outputMute.get(), settings.get());
        audio.muteOutput();
        ::kill(::getpid(), SIGKILL);
        return 1;
    }
    QApplication app(argc, argv);
    TestSystemAudio test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemaudio.moc"
