#include "FakeClock.h"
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
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <optional>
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
        FakeClock clock;
        SystemAudio audio(&output, &settings, &clock);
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
        FakeClock clock;
        SystemAudio audio(&output, &settings, &clock);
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
        FakeClock clock;
        SystemAudio audio(&output, &settings, &clock);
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
        FakeClock clock;
        settings.setValue(kMarker, QVariantMap{{u"sink"_s, u"speaker"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.5}});
        {
            SystemAudio audio(&output, &settings, &clock);
            QVERIFY(settle(audio));
            QVERIFY(!audio.isMutedByUs());
        }
        QCOMPARE(output.writes, (QStringList{u"mute speaker 0"_s, u"volume speaker 0.5"_s}));
        QVERIFY(!settings.contains(kMarker));
        SystemAudio again(&output, &settings, &clock);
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
        FakeClock clock;
        {
            SystemAudio audio(&output, &settings, &clock);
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
        FakeClock clock;
        if (gone == u"repair"_s) {
            settings.setValue(kMarker,
                              QVariantMap{{u"sink"_s, u"speaker"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.4}});
            output.unreachable = true;
        }
        {
            SystemAudio audio(&output, &settings, &clock);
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
        SystemAudio next(&output, &settings, &clock);
        QVERIFY(settle(next));
        QCOMPARE(output.sinks[u"speaker"_s].muted, false);
        QCOMPARE(output.sinks[u"speaker"_s].volume, 0.4f);
        QVERIFY(!settings.contains(kMarker));
        QVERIFY(!next.isMutedByUs());
    }

    // A put back no server answered (the dictation's restore, or the start's repair of an earlier run) is owed. Once
    // the server answers, the next dictation first puts the output back if it is still muted as our mute left it,
    // and leaves it alone when the user has unmuted it meanwhile; then it mutes the output as it is, and its restore
    // puts back that, never the old marker's volume over the user's.
    void dictationAfterAnUnansweredPutBack_data()
    {
        QTest::addColumn<QString>("unanswered");
        QTest::addColumn<bool>("unmutedByTheUser");
        QTest::addColumn<QStringList>("writes");
        const QStringList repaired{u"mute speaker 0"_s, u"volume speaker 0.4"_s};
        const QStringList dictation{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.4"_s};
        QTest::newRow("restore, output still muted") << u"restore"_s << false << repaired + dictation;
        QTest::newRow("repair, output still muted") << u"repair"_s << false << repaired + dictation;
        QTest::newRow("repair, output unmuted by the user")
            << u"repair"_s << true << QStringList{u"mute speaker 1"_s, u"mute speaker 0"_s, u"volume speaker 0.8"_s};
    }
    void dictationAfterAnUnansweredPutBack()
    {
        QFETCH(QString, unanswered);
        QFETCH(bool, unmutedByTheUser);
        QFETCH(QStringList, writes);
        FakeOutputMute output;
        output.defaultSink = u"speaker"_s;
        output.sinks[u"speaker"_s] = {false, 0.4f};
        FakeSettingsSuite settings;
        if (unanswered == u"repair"_s) {
            settings.setValue(kMarker,
                              QVariantMap{{u"sink"_s, u"speaker"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.4}});
            output.sinks[u"speaker"_s].muted = true;
            output.unreachable = true;
        }
        FakeClock clock;
        SystemAudio audio(&output, &settings, &clock);
        QVERIFY(settle(audio));
        if (unanswered == u"restore"_s) {
            audio.muteOutput();
            QVERIFY(settle(audio));
            output.unreachable = true;
            audio.restoreOutput();
            QVERIFY(settle(audio));
        }
        QVERIFY(audio.isMutedByUs());
        QVERIFY(settings.contains(kMarker));

        output.unreachable = false;
        if (unmutedByTheUser)
            output.sinks[u"speaker"_s] = {false, 0.8f};
        output.writes.clear();
        audio.muteOutput();
        QVERIFY(settle(audio));
        QCOMPARE(output.sinks[u"speaker"_s].muted, true);
        audio.restoreOutput();
        QVERIFY(settle(audio));
        QCOMPARE(output.writes, writes);
        QCOMPARE(output.sinks[u"speaker"_s].muted, false);
        QVERIFY(!settings.contains(kMarker));
        QVERIFY(!audio.isMutedByUs());
    }

    // A headset that drops out during a dictation: the server refuses its unmute. The put back stays owed, with the
    // marker, also over a dictation on the speaker meanwhile (the marker then holds both), and lands as soon as the
    // headset appears again muted (a server that gives a returning device its last mute flag). One that appears
    // unmuted may get that flag a moment later: it settles until its own next change, or the end of a wait, and is
    // unmuted then, or left as it is when it stays unmuted. Meanwhile a change of another output, a dictation, or
    // the app's quit leave it owed: the server's late mute is then undone at once, or at the next start. A headset an
    // earlier run left muted, found unmuted at the start, settles the same way: the app may start with the session,
    // before the session manager has given the headset the mute flag it saw last.
    void owedOutputSettles_data()
    {
        QTest::addColumn<bool>("atTheStart"); // owed by an earlier run's marker, rather than gone at the restore
        QTest::addColumn<bool>("returnsMuted");
        // While it settles: "speaker changes", "dictation on <sink>", "quit"; or as it is looked at: "own change"
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("then"); // the headset's next change: "muted", "unmuted"; "wait ends"; or none
        QTest::addColumn<QStringList>("writes");
        const QStringList unmuted{u"mute headset 0"_s, u"volume headset 0.7"_s};
        const QStringList dictationOnSpeaker =
            QStringList{u"mute speaker 1"_s} + unmuted + QStringList{u"mute speaker 0"_s, u"volume speaker 0.4"_s};
        QTest::newRow("returns muted") << false << true << QString() << QString() << unmuted;
        QTest::newRow("returns unmuted, then muted by the server")
            << false << false << QString() << u"muted"_s << unmuted;
        QTest::newRow("returns unmuted and stays so") << false << false << QString() << u"unmuted"_s << QStringList{};
        QTest::newRow("returns unmuted until the wait ends")
            << false << false << QString() << u"wait ends"_s << QStringList{};
        // A change the server told while the headset was being looked at may be older than that look: it is looked at
        // again, and still unmuted it settles on.
        QTest::newRow("its own change as it is looked at, then muted by the server")
            << false << false << u"own change"_s << u"muted"_s << unmuted;
        QTest::newRow("another output changes first, then muted by the server")
            << false << false << u"speaker changes"_s << u"muted"_s << unmuted;
        QTest::newRow("another output changes first, then the wait ends")
            << false << false << u"speaker changes"_s << u"wait ends"_s << QStringList{};
        QTest::newRow("a dictation starts meanwhile, then muted by the server")
            << false << false << u"dictation on speaker"_s << u"muted"_s << dictationOnSpeaker;
        // Muted by the dictation itself, and put back by its restore, whatever the server did meanwhile.
        QTest::newRow("a dictation on the headset starts meanwhile, then muted by the server")
            << false << false << u"dictation on headset"_s << u"muted"_s << QStringList{u"mute headset 1"_s} + unmuted;
        QTest::newRow("the app quits meanwhile, then muted by the server")
            << false << false << u"quit"_s << u"muted"_s << unmuted;
        QTest::newRow("found unmuted at the start, then muted by the server")
            << true << false << QString() << u"muted"_s << unmuted;
        QTest::newRow("found unmuted at the start and stays so")
            << true << false << QString() << u"unmuted"_s << QStringList{};
        QTest::newRow("found unmuted at the start until the wait ends")
            << true << false << QString() << u"wait ends"_s << QStringList{};
        QTest::newRow("found unmuted at the start with its own change as it is looked at, then muted by the server")
            << true << false << u"own change"_s << u"muted"_s << unmuted;
        QTest::newRow("found unmuted at the start, another output changes first, then muted by the server")
            << true << false << u"speaker changes"_s << u"muted"_s << unmuted;
        QTest::newRow("found unmuted at the start, a dictation starts meanwhile, then muted by the server")
            << true << false << u"dictation on speaker"_s << u"muted"_s << dictationOnSpeaker;
        QTest::newRow("found unmuted at the start, the app quits meanwhile, then muted by the server")
            << true << false << u"quit"_s << u"muted"_s << unmuted;
    }
    void owedOutputSettles()
    {
        QFETCH(bool, atTheStart);
        QFETCH(bool, returnsMuted);
        QFETCH(QString, meanwhile);
        QFETCH(QString, then);
        QFETCH(QStringList, writes);
        FakeOutputMute output;
        output.defaultSink = u"headset"_s;
        output.sinks[u"headset"_s] = {false, 0.7f};
        output.sinks[u"speaker"_s] = {false, 0.4f};
        FakeSettingsSuite settings;
        FakeClock clock;
        const auto ownChangeAsItIsLookedAt = [&] {
            if (meanwhile != u"own change"_s)
                return;
            output.onLookup = [&output, once = true](const QString &sink) mutable {
                if (sink == u"headset"_s && std::exchange(once, false))
                    Q_EMIT output.outputChanged(sink);
            };
        };
        std::optional<SystemAudio> audioOrNone;
        if (atTheStart) {
            // An earlier run muted the headset and ended without putting it back.
            settings.setValue(kMarker,
                              QVariantMap{{u"sink"_s, u"headset"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.7}});
            ownChangeAsItIsLookedAt();
            audioOrNone.emplace(&output, &settings, &clock);
        } else {
            SystemAudio &audio = audioOrNone.emplace(&output, &settings, &clock);
            audio.muteOutput();
            QVERIFY(settle(audio));
            output.sinks.remove(u"headset"_s);
            output.defaultSink = u"speaker"_s;
            audio.restoreOutput();
            QVERIFY(settle(audio));
            QVERIFY(audio.isMutedByUs());
            QVERIFY(settings.contains(kMarker));

            audio.muteOutput();
            QVERIFY(settle(audio));
            QCOMPARE(output.sinks[u"speaker"_s].muted, true);
            QCOMPARE(settings.value(kMarker).toList().size(), 2);
            audio.restoreOutput();
            QVERIFY(settle(audio));
            QCOMPARE(output.sinks[u"speaker"_s].muted, false);
            QVERIFY(audio.isMutedByUs());
            QCOMPARE(settings.value(kMarker).toMap().value(u"sink"_s), u"headset"_s);

            output.writes.clear();
            ownChangeAsItIsLookedAt();
            output.appear(u"headset"_s, {returnsMuted, 0.7f});
        }
        SystemAudio &audio = *audioOrNone;
        QVERIFY(settle(audio));
        output.onLookup = nullptr;
        if (!then.isEmpty()) {
            const auto headsetOwed = [&] {
                const QVariant marker = settings.value(kMarker);
                const QVariantList entries =
                    marker.typeId() == QMetaType::QVariantList ? marker.toList() : QVariantList{marker};
                return std::any_of(entries.begin(), entries.end(), [](const QVariant &entry) {
                    return entry.toMap().value(u"sink"_s) == u"headset"_s;
                });
            };
            QVERIFY(output.writes.isEmpty());
            QVERIFY(audio.isMutedByUs());
            QVERIFY(headsetOwed());
            // Nothing but its own change or its wait ends the settling; time short of the wait does not.
            clock.advance(SystemAudio::kSettlingMs - 1);
            if (meanwhile == u"speaker changes"_s) {
                // As whenever a program plays a sound on it.
                output.change(u"speaker"_s, {false, 0.4f});
            } else if (meanwhile.startsWith(u"dictation on "_s)) {
                output.defaultSink = meanwhile.sliced(13);
                audio.muteOutput();
            }
            if (meanwhile == u"quit"_s) {
                audioOrNone.reset();
            } else {
                QVERIFY(settle(audio));
                QVERIFY(audio.isMutedByUs());
            }
            QVERIFY(headsetOwed());
            if (then == u"wait ends"_s)
                clock.advance(1);
            else
                output.change(u"headset"_s, {then == u"muted"_s, 0.7f});
            if (meanwhile == u"quit"_s) {
                // The marker is for the next start, which finds the headset as the server left it.
                QVERIFY(headsetOwed());
                QCOMPARE(output.sinks[u"headset"_s].muted, true);
                audioOrNone.emplace(&output, &settings, &clock);
            }
            QVERIFY(settle(*audioOrNone));
            if (meanwhile.startsWith(u"dictation on "_s)) {
                QCOMPARE(output.sinks[output.defaultSink].muted, true);
                audioOrNone->restoreOutput();
                QVERIFY(settle(*audioOrNone));
            }
        }
        QCOMPARE(output.writes, writes);
        QCOMPARE(output.sinks[u"headset"_s].muted, false);
        QCOMPARE(output.sinks[u"speaker"_s].muted, false);
        QVERIFY(!audioOrNone->isMutedByUs());
        QVERIFY(!settings.contains(kMarker));
        // Nothing is owed, and no wait is left to look at the headset again.
        output.change(u"headset"_s, {true, 0.7f});
        clock.advance(SystemAudio::kSettlingMs);
        QVERIFY(settle(*audioOrNone));
        QCOMPARE(output.sinks[u"headset"_s].muted, true);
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
        FakeClock clock;
        const QString settingsPath = m_env->path() + u"/gone.json"_s;
        {
            auto settings = SettingsSuiteJson::atPath(settingsPath);
            SystemAudio audio(backends.outputMute.get(), settings.get(), &clock);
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
        SystemAudio next(backends.outputMute.get(), settings.get(), &clock);
        QVERIFY(settle(next));
        QCOMPARE(pulse.sinkMuted(), false);
        QCOMPARE(pulse.sinkVolumePercent(), 65);
        QVERIFY(!settings->contains(kMarker));
    }

    // With the real server and a headset (a null sink) that goes while muted, as one that drops out during a
    // dictation or before the start that repairs an earlier run: the server refuses the unmute, and the put back
    // stays owed with the marker. When the sink is loaded again the server gives it the mute flag it saw last, muted
    // (PulseAudio's device restore, which its default configuration loads; WirePlumber does the same on PipeWire);
    // the app, following the server's events, unmutes it at once, with no call of its own.
    void realServerOutputGoneAndBack_data()
    {
        QTest::addColumn<bool>("atTheStart");
        QTest::newRow("gone at the restore") << false;
        QTest::newRow("gone at the start that repairs an earlier run") << true;
    }
    void realServerOutputGoneAndBack()
    {
        QFETCH(bool, atTheStart);
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        // The fixture's script loads PulseAudio's modules one by one, and not its device restore.
        if (PulseFixture::server() == PulseFixture::Server::PulseAudio)
            QVERIFY(pulse.pactl({u"load-module"_s, u"module-device-restore"_s}));
        const QStringList headset{u"load-module"_s, u"module-null-sink"_s, u"sink_name=headset"_s};
        auto module = pulse.pactl(headset);
        QVERIFY(module);
        QVERIFY(pulse.pactl({u"set-sink-volume"_s, u"headset"_s, u"70%"_s}));
        QVERIFY(pulse.pactl({u"set-default-sink"_s, u"headset"_s}));
        AudioBackends backends = makeAudioBackends();
        QCOMPARE(backends.outputMute->output(u"no-such-sink"_s).result, IOutputMute::Lookup::Result::Missing);
        auto settings = SettingsSuiteJson::atPath(m_env->path() + u"/headset%1.json"_s.arg(atTheStart));
        // A settling wait ends only when the test says: the server's own mute of the returning headset is what the app
        // follows, however long the steps take on a busy machine.
        FakeClock clock;
        std::optional<SystemAudio> audio;
        if (atTheStart) {
            // The earlier run muted the headset and ended; the headset went before this start.
            QVERIFY(pulse.pactl({u"set-sink-mute"_s, u"headset"_s, u"1"_s}));
            QVERIFY(QTest::qWaitFor([&] { return pulse.sinkMuted(u"headset"_s) == true; }, 10000));
            settings->setValue(kMarker,
                               QVariantMap{{u"sink"_s, u"headset"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.7}});
            QVERIFY(pulse.unloadModule(module->trimmed().toInt()));
            audio.emplace(backends.outputMute.get(), settings.get(), &clock);
            QVERIFY(settle(*audio));
        } else {
            audio.emplace(backends.outputMute.get(), settings.get(), &clock);
            audio->muteOutput();
            QVERIFY(settle(*audio));
            QCOMPARE(pulse.sinkMuted(u"headset"_s), true);
            QVERIFY(pulse.unloadModule(module->trimmed().toInt()));
            audio->restoreOutput();
            QVERIFY(settle(*audio));
        }
        QVERIFY(settings->contains(kMarker));
        QVERIFY(audio->isMutedByUs());

        module = pulse.pactl(headset);
        QVERIFY(module);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return audio->isSettled() && !audio->isMutedByUs() && !settings->contains(kMarker)
                    && pulse.sinkMuted(u"headset"_s) == false;
            },
            10000));
        QCOMPARE(pulse.sinkVolumePercent(u"headset"_s), 70);
        audio.reset();
        QCOMPARE(pulse.sinkMuted(u"headset"_s), false);
    }

    // With the real server and no device restore (PulseAudio's not loaded, PipeWire's session manager stopped), a
    // headset that drops out during a dictation returns unmuted, and the app waits for it to settle: a session manager
    // may give it its saved mute a moment later. So does a headset an earlier run left muted, found unmuted at the
    // start (the app starts with the session, before the session manager). A change of another output meanwhile (as
    // whenever a sound plays) leaves it owed; when the headset is muted, as a session manager would, the app unmutes
    // it.
    void realServerOutputSettlesLate_data()
    {
        QTest::addColumn<bool>("atTheStart");
        QTest::newRow("gone during a dictation") << false;
        QTest::newRow("found unmuted at the start that repairs an earlier run") << true;
    }
    void realServerOutputSettlesLate()
    {
        QFETCH(bool, atTheStart);
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        const QStringList headset{u"load-module"_s, u"module-null-sink"_s, u"sink_name=headset"_s};
        auto module = pulse.pactl(headset);
        QVERIFY(module);
        QVERIFY(pulse.pactl({u"set-sink-volume"_s, u"headset"_s, u"70%"_s}));
        QVERIFY(pulse.pactl({u"set-default-sink"_s, u"headset"_s}));
        AudioBackends backends = makeAudioBackends();
        auto settings = SettingsSuiteJson::atPath(m_env->path() + u"/settling%1.json"_s.arg(atTheStart));
        // The wait ends only when the test says: on a busy machine the steps below may take longer than it.
        FakeClock clock;
        std::optional<SystemAudio> audioOrNone;
        if (atTheStart) {
            // The earlier run muted the headset and ended; the session manager has not given it that mute yet (the
            // test gives it later).
            pulse.stopSessionManager();
            settings->setValue(kMarker,
                               QVariantMap{{u"sink"_s, u"headset"_s}, {u"wasMuted"_s, false}, {u"volume"_s, 0.7}});
            // Looked at as the object starts, and found unmuted.
            audioOrNone.emplace(backends.outputMute.get(), settings.get(), &clock);
            QVERIFY(settle(*audioOrNone));
        } else {
            SystemAudio &audio = audioOrNone.emplace(backends.outputMute.get(), settings.get(), &clock);
            audio.muteOutput();
            QVERIFY(settle(audio));
            QCOMPARE(pulse.sinkMuted(u"headset"_s), true);
            QVERIFY(pulse.unloadModule(module->trimmed().toInt()));
            audio.restoreOutput();
            QVERIFY(settle(audio));
            QVERIFY(audio.isMutedByUs());

            // PipeWire's session manager would give the headset its mute at once as it is loaded again: the test
            // gives it later, as a session manager may.
            pulse.stopSessionManager();
            QSignalSpy looked(&audio, &SystemAudio::settled);
            module = pulse.pactl(headset);
            QVERIFY(module);
            // Looked at as it appeared, and found unmuted.
            QVERIFY(QTest::qWaitFor([&] { return !looked.isEmpty() && audio.isSettled(); }, 10000));
        }
        SystemAudio &audio = *audioOrNone;
        QCOMPARE(pulse.sinkMuted(u"headset"_s), false);
        QVERIFY(audio.isMutedByUs());
        QVERIFY(settings->contains(kMarker));

        QSignalSpy changed(backends.outputMute.get(), &IOutputMute::outputChanged);
        QVERIFY(pulse.pactl({u"set-sink-volume"_s, u"speaker"_s, u"50%"_s}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::any_of(changed.begin(), changed.end(),
                                   [](const QList<QVariant> &sink) { return sink.value(0) == u"speaker"_s; });
            },
            10000));
        QVERIFY(settle(audio));
        QVERIFY(audio.isMutedByUs());
        QVERIFY(settings->contains(kMarker));

        QVERIFY(pulse.pactl({u"set-sink-mute"_s, u"headset"_s, u"1"_s}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return audio.isSettled() && !audio.isMutedByUs() && !settings->contains(kMarker)
                    && pulse.sinkMuted(u"headset"_s) == false;
            },
            10000));
        QCOMPARE(pulse.sinkVolumePercent(u"headset"_s), 70);
    }

    // A server that stops answering (stopped by its pid) while the output is muted and restored: each call returns
    // at once, and takes effect when the server answers again.
    void neverWaitsForAServerThatStopsAnswering()
    {
        PulseFixture pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.error()));
        AudioBackends backends = makeAudioBackends();
        FakeSettingsSuite settings;
        FakeClock clock;
        SystemAudio audio(backends.outputMute.get(), &settings, &clock);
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
        FakeClock clock;
        const QString settingsPath = m_env->path() + u"/standard.json"_s;
        {
            auto settings = SettingsSuiteJson::atPath(settingsPath);
            SystemAudio audio(backends.outputMute.get(), settings.get(), &clock);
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
        // On a busy machine the sanitizer build of this binary takes seconds just to start (8 to 13 s at a load of 40):
        // a minute is generous, and still ends a child that never dies.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(pulse.sinkMuted(), true);

        // The next run puts the output back as soon as it starts.
        auto settings = SettingsSuiteJson::atPath(settingsPath);
        QVERIFY(settings->contains(kMarker));
        SystemAudio next(backends.outputMute.get(), settings.get(), &clock);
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
        SystemClock clock;
        SystemAudio audio(backends.outputMute.get(), settings.get(), &clock);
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
