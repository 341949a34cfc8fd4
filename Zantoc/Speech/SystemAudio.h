#pragma once

#include "Platform/Clock.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include <functional>
#include <optional>

class IOutputMute;
class SettingsSuite;

/**
 * @brief Mutes the default output while the user dictates and puts back exactly what it changed.
 *
 * A mute while already muted by us, and a restore without a mute, do nothing, so restoreOutput() may run on every
 * path that ends a recording. The calls return at once: the sound server is asked on a worker thread of this
 * object, one step after another, so a server that hangs never holds the main thread. Asks that come while a step
 * runs are served after it in order, the latest ask winning (a mute asked and taken back meanwhile never happens).
 *
 * While an output is muted by us a marker in the settings records what to put back, so a run that ended without
 * putting it back (a crash, SIGKILL, a second termination signal, a sound server gone at the quit) is repaired when
 * the next SystemAudio is created (its first step). A put back that did not land (no sound server answered, or the
 * output was gone, as a headset that dropped out) stays owed, with its marker: sound servers give a returning device
 * the mute flag they saw last, so it would come back muted. It is tried again as soon as an output appears or the
 * server answers again, before the next mute and at the next restore, at the object's end, and at the next start. An
 * owed put back looks at the output first: one found still muted gets back its mute flag and, when it was not muted,
 * its volume; one found unmuted has been put back already (by the user or the server) and is left as it is, except
 * right after it appeared, or at the start's repair of an earlier run: the server may then still be giving it its saved
 * mute flag (a session manager does so a moment later, to a returning device and to every output of a session just
 * begun, as when the app starts with the desktop). Such an output is settling: only its own change, or the end of a
 * wait of kSettlingMs, has it looked at again (muted, it is unmuted; unmuted, it is put back). A change of another
 * output, a dictation's start or restore, and the object's end leave it settling and owed, so a run that ends meanwhile
 * leaves the marker to the next start. The marker goes only once nothing is owed. An owed put back never stops a
 * dictation from muting: the mute reads the output as it is then, and its restore puts that back. Main thread only.
 */
class SystemAudio : public QObject
{
    Q_OBJECT
public:
    /** Settings key of the marker: an object with "sink", "wasMuted" and "volume". */
    static constexpr auto kMarkerKey = "zantoc.systemAudio.mutedOutput";

    /** How long an output found unmuted as it appeared may wait for its own change before it counts as put back. */
    static constexpr qint64 kSettlingMs = 5000;

    /**
     * Restores what an earlier run left muted (see above). All must outlive the object; the clock times the settling
     * waits.
     */
    SystemAudio(IOutputMute *output, SettingsSuite *settings, Clock *clock, QObject *parent = nullptr);
    /**
     * Waits for the step in flight, then puts back what is still muted by us, so quitting leaves it muted only when
     * no sound server answers (the marker then stays for the next start).
     */
    ~SystemAudio() override;

    /** The instance installed by the composition root; null before. */
    static SystemAudio *shared();
    static void install(SystemAudio *systemAudio);

    /** Mutes the current default output once; never fails visibly. */
    void muteOutput();
    /**
     * Puts back the mute flag (and, when it was not muted, the volume) of the output muted last, once; tries again
     * what is owed.
     */
    void restoreOutput();

    /**
     * The output is muted by this process: from the mute's marker until its restore begins, and again while a put back
     * has not landed (no server answered it, or its output was gone).
     */
    [[nodiscard]] bool isMutedByUs() const { return m_muted.has_value() || !m_owed.isEmpty(); }
    /** No step runs and none is asked for (an output may still be settling: it waits for its change or its time). */
    [[nodiscard]] bool isSettled() const { return !m_busy && !m_asked && !m_appeared && m_lookAgain.isEmpty(); }

Q_SIGNALS:
    /** The last asked step has ended. */
    void settled();

private:
    /** What to put back on one output (by its sink name). */
    struct PutBack {
        QString sink;
        bool wasMuted = false;
        float volume = 1.0f;
        /** Tried before, or left by an earlier run: look at the output before changing it. */
        bool owed = true;
        /** Found unmuted as it appeared: the server may still give it its saved mute flag, which its change tells. */
        bool settling = false;
    };

    /**
     * Puts back each on the worker (blocks); returns those that did not land, as owed. With unmutedSettles (right
     * after outputs appeared, or at the start), one found unmuted is settling rather than put back.
     */
    static QList<PutBack> putBack(IOutputMute *output, const QList<PutBack> &putBacks, bool unmutedSettles = false);
    static bool isSettling(const QList<PutBack> &putBacks, const QString &sink);
    static QVariant markerOf(const QList<PutBack> &putBacks);
    static QList<PutBack> fromMarker(const QVariant &marker);

    /** Runs work on the worker thread, then then on this object's thread, unless the object is gone by then. */
    template<typename Result>
    void onWorker(std::function<Result()> work, std::function<void(Result)> then);
    void next();
    void mute();
    // Tries the put backs in flight on the worker; those that did not land become owed again.
    void repair(bool unmutedSettles = false);
    void finish();
    // Takes out of m_owed what is owed and not settling.
    QList<PutBack> takeOwed();
    // Starts the wait of each output that began settling, and ends those of outputs no longer settling.
    void watchSettling();
    // Writes the marker for what is owed and muted now, or removes it when nothing is.
    void writeMarker();

    IOutputMute *m_output;
    SettingsSuite *m_settings;
    Clock *m_clock;
    QThread m_thread;
    QObject *m_worker;

    bool m_busy = false;
    std::optional<bool> m_asked;
    // An output appeared: what is owed is looked at again.
    bool m_appeared = false;
    // Settling outputs to look at again, by sink: true when the look ends the settling (its own change came after it
    // was found settling, or its wait ended), false when it only repeats a look the change may have come before.
    QMap<QString, bool> m_lookAgain;
    QHash<QString, Clock::TimerId> m_settlingWaits;

    // The output muted for the current dictation, until its restore begins.
    std::optional<PutBack> m_muted;
    // Put backs that did not land, apart from those handed to the step in flight.
    QList<PutBack> m_owed;
    QList<PutBack> m_inFlight;
    // Written on the worker by the last put back: what of m_inFlight did not land. Read by the destructor once the
    // worker is idle, when the step's answer never reached this object.
    QList<PutBack> m_notLanded;
    // The marker as last read or written.
    QVariant m_marker;
};
