#include "FakeOutputMute.h"
#include "FakeSettingsSuite.h"
#include "PulseFixture.h"
#include "TestEnv.h"

#include "Platform/AudioBackends.h"
#include "Platform/SettingsSuiteJson.h"
#include "Speech/SystemAudio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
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

    // The server is asked on the object's worker thread: a step has ended once the object says it is settled.
    static bool settle(const SystemAudio &audio) { return QTest::qWaitFor([&] { return audio.isSettled(); }, 10000); }

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    // Each row: the output before, the calls (each answered before the next, or all at once), the writes that
    // reach the output and the output after.
    void muteAndRestore_data()
    {
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<bool>("mutedAfter");
        const QStringList muteRestore{u"mute"_s, u"restore"_s};
        QTest::newRow("unmuted output") << false << false << muteRestore
                                        << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s,
                                                       u"volume speaker 0.4"_s}
                                        << false;
        QTest::newRow("already muted output")
            << false << true << muteRestore << QStringList{u"mute speaker 1"_s, u"mute speaker 1"_s} << true;
        QTest::newRow("second mute changes nothing")
            << false << false << QStringList{u"mute"_s, u"mute"_s, u"restore"_s}
            << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s} << false;
        QTest::newRow("restore without mute") << false << false << QStringList{u"restore"_s} << QStringList{} << false;
        QTest::newRow("second restore changes nothing")
            << false << false << QStringList{u"mute"_s, u"restore"_s, u"restore"_s}
            << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s} << false;
        QTest::newRow("mute after restore mutes again")
            << false << false << QStringList{u"mute"_s, u"restore"_s, u"mute"_s}
            << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s, u"mute speaker 1"_s}
            << true;
        // Asked before the server has answered the first: the latest ask wins, and the order stays mute, restore.
        QTest::newRow("mute taken back at once") << true << false << muteRestore << QStringList{} << false;
        QTest::newRow("restore and mute again at once")
            << true << false << QStringList{u"mute"_s, u"restore"_s, u"mute"_s} << QStringList{u"mute speaker 1"_s}
            << true;
    }
    void muteAndRestore()
    {
        QFETCH(bool, atOnce);
        QFETCH(bool, mutedBefore);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, writes);
        QFETCH(bool, mutedAfter);
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {mutedBefore, 0.4f};
        FakeSettingsSuite settings;
        SystemAudio audio(&output, &settings);
        for (const QString &call : calls) {
            call == u"mute"_s ? audio.muteOutput() : audio.restoreOutput();
            if (!atOnce)
                QVERIFY(settle(audio));
        }
        QVERIFY(settle(audio));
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
        QVERIFY(settle(audio));
        output.defaultSink = u"headset"_s;
        audio.restoreOutput();
        QVERIFY(settle(audio));
        QCOMPARE(output.writes, (QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 1"_s}));
    }

    void noOutputChangesNothing()
    {
        FakeOutputMute output; // no default output
        FakeSettingsSuite settings;
        SystemAudio audio(&output, &settings);
        audio.muteOutput();
        QVERIFY(settle(audio));
        audio.restoreOutput();
        QVERIFY(settle(audio));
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
            QVERIFY(settle(audio));
            QVERIFY(!audio.isMutedByUs());
        }
        QCOMPARE(output.writes, (QStringList{u"mute speaker 0"_s, u"volume speaker 0.5"_s}));
        QVERIFY(!settings.contains(kMarker));
        SystemAudio again(&output, &settings);
        QVERIFY(settle(again));
        QCOMPARE(output.writes.size(), 2);
    }

    // Quitting right after a dictation asked for the restore, or while the output is muted for one: the object's end
    // puts the output back rather than leaving it muted until the next run. Only a run that ends without it (a
    // crash) leaves the marker to the next one.
    void endingTheObjectPutsTheOutputBack_data()
    {
        QTest::addColumn<bool>("restoreAsked");
        QTest::newRow("restore asked") << true;
        QTest::newRow("still recording") << false;
    }
    void endingTheObjectPutsTheOutputBack()
    {
        QFETCH(bool, restoreAsked);
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {false, 0.4f};
        FakeSettingsSuite settings;
        {
            SystemAudio audio(&output, &settings);
            audio.muteOutput();
            QVERIFY(settle(audio));
            if (restoreAsked)
                audio.restoreOutput();
        }
        QCOMPARE(output.sinks[u"speaker"_s].muted, false);
        QCOMPARE(output.sinks[u"speaker"_s].volume, 0.4f);
        QVERIFY(!settings.contains(kMarker));
    }

    // No sound server answers the unmute (a logout stops it with the apps): the marker stays, wherever the unmute
    // was tried, and the next start, with the server back and the output still muted (the server keeps the mute it
    // saw last), puts the output back and forgets the marker.
    void serverGoneKeepsTheMarker_data()
    {
        QTest::addColumn<QString>("gone");
        QTest::newRow("at the restore") << u"restore"_s;
        QTest::newRow("at the quit, still muted") << u"quit"_s;
        QTest::newRow("at the start that repairs an earlier run") << u"repair"_s;
    }
    void serverGoneKeepsTheMarker()
    {
        QFETCH(QString, gone);
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {false, 0.4f};
        FakeSettingsSuite settings;
        if (gone == u"repair"_s) {
            settings.setValue(kMarker,
                              QVariantMap{{u"sink"_s, u"speaker"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.4}});
            output.unreachable = true;
        }
        {
            SystemAudio audio(&output, &settings);
            QVERIFY(settle(audio));
            if (gone != u"repair"_s) {
                audio.muteOutput();
                QVERIFY(settle(audio));
                output.unreachable = true;
            }
            if (gone == u"restore"_s) {
                audio.restoreOutput();
                QVERIFY(settle(audio));
            }
            QVERIFY(settings.contains(kMarker));
            QVERIFY(audio.isMutedByUs());
        }
        QVERIFY(settings.contains(kMarker));

        output.unreachable = false;
        output.sinks[u"speaker"_s] = {true, 0.4f};
        SystemAudio next(&output, &settings);
        QVERIFY(settle(next));
        QCOMPARE(output.sinks[u"speaker"_s].muted, false);
        QCOMPARE(output.sinks[u"speaker"_s].volume, 0.4f);
        QVERIFY(!settings.contains(kMarker));
        QVERIFY(!next.isMutedByUs());
    }

    // The server is back before the app ends: the next dictation's mute changes nothing (the marker keeps the output
    // as it was before the first mute), and its restore puts the output back.
    void restoreTriesAgainOnceTheServerIsBack()
    {
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {false, 0.4f};
        FakeSettingsSuite settings;
        SystemAudio audio(&output, &settings);
        audio.muteOutput();
        QVERIFY(settle(audio));
        output.unreachable = true;
        audio.restoreOutput();
        QVERIFY(settle(audio));
        output.unreachable = false;
        output.writes.clear();
        audio.muteOutput();
        QVERIFY(settle(audio));
        audio.restoreOutput();
        QVERIFY(settle(audio));
        QCOMPARE(output.writes, (QStringList{u"mute speaker 0"_s, u"volume speaker 0.4"_s}));
        QCOMPARE(output.sinks[u"speaker"_s].muted, false);
        QVERIFY(!settings.contains(kMarker));
    }

    // With the real server: an unmute that no server answers (the server ended) is told from one the server refuses
    // (a sink that is gone, nothing to put back later either). The first keeps the marker for the next start, which
    // finds the server back with the output muted and unmutes it.
    void realServerGoneAtTheQuit()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        QVERIFY(pulse.pactl({u"set-sink-volume"_s, u"speaker"_s, u"65%"_s}));
        AudioBackends backends = makeAudioBackends();
        QCOMPARE(backends.outputMute->setMuted(u"no-such-sink"_s, false), IOutputMute::Write::Refused);
        const QString settingsPath = m_env->path() + u"/gone.json"_s;
        {
            auto settings = SettingsSuiteJson::atPath(settingsPath);
            SystemAudio audio(backends.outputMute.get(), settings.get());
            audio.muteOutput();
            QVERIFY(settle(audio));
            QCOMPARE(pulse.sinkMuted(), true);
            pulse.stop();
            audio.restoreOutput();
            QVERIFY(settle(audio));
            QVERIFY(settings->contains(kMarker));
            QVERIFY(audio.isMutedByUs());
        }
        QCOMPARE(backends.outputMute->setMuted(u"speaker"_s, false), IOutputMute::Write::Unreachable);
        auto settings = SettingsSuiteJson::atPath(settingsPath);
        QVERIFY(settings->contains(kMarker));

        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        QVERIFY(pulse.pactl({u"set-sink-mute"_s, u"speaker"_s, u"1"_s}));
        SystemAudio next(backends.outputMute.get(), settings.get());
        QVERIFY(settle(next));
        QCOMPARE(pulse.sinkMuted(), false);
        QCOMPARE(pulse.sinkVolumePercent(), 65);
        QVERIFY(!settings->contains(kMarker));
    }

    // A server that stops answering (stopped by its pid) while the output is muted and restored: each call returns
    // at once, and takes effect when the server answers again.
    void neverWaitsForAServerThatStopsAnswering()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        AudioBackends backends = makeAudioBackends();
        FakeSettingsSuite settings;
        SystemAudio audio(backends.outputMute.get(), &settings);
        QCOMPARE(pulse.sinkMuted(), false);
        const pid_t server = pulse.serverPid();
        for (const bool mute : {true, false}) {
            QVERIFY(::kill(server, SIGSTOP) == 0);
            const auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
            QElapsedTimer call;
            call.start();
            mute ? audio.muteOutput() : audio.restoreOutput();
            const qint64 spent = call.elapsed();
            QTest::qWait(300);
            QVERIFY(!audio.isSettled());
            ::kill(server, SIGCONT);
            // Generous next to a call that only hands the work on, and still far from a wait for the server (3 s).
            QVERIFY2(spent < 1000, qPrintable(QString::number(spent)));
            QVERIFY(settle(audio));
            QCOMPARE(pulse.sinkMuted(), mute);
            QCOMPARE(audio.isMutedByUs(), mute);
        }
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
            QVERIFY(settle(audio));
            QCOMPARE(pulse.sinkMuted(), true);
            audio.restoreOutput();
            QVERIFY(settle(audio));
            QCOMPARE(pulse.sinkMuted(), false);
            QCOMPARE(pulse.sinkVolumePercent(), 65);

            QVERIFY(pulse.pactl({u"set-sink-mute"_s, u"speaker"_s, u"1"_s}));
            audio.muteOutput();
            QVERIFY(settle(audio));
            audio.restoreOutput();
            QVERIFY(settle(audio));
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
        QVERIFY(settle(next));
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
        QObject::connect(&audio, &SystemAudio::settled, [] { ::kill(::getpid(), SIGKILL); });
        audio.muteOutput();
        return app.exec();
    }
    QApplication app(argc, argv);
    TestSystemAudio test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemaudio.moc"
