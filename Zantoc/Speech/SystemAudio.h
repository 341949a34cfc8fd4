#pragma once

#include <QObject>
#include <QString>
#include <QThread>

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
 * While the output is muted by us a marker in the settings records what to put back, so a run that ended without
 * putting it back (a crash, SIGKILL, a second termination signal, a sound server gone at the quit) is repaired when
 * the next SystemAudio is created (its first step). The marker goes only once the mute flag was put back: when no
 * sound server answers, the output still counts as muted by us, and the next restore, the object's end or the next
 * start tries again. Main thread only.
 */
class SystemAudio : public QObject
{
    Q_OBJECT
public:
    /** Settings key of the marker: an object with "sink", "wasMuted" and "volume". */
    static constexpr auto kMarkerKey = "zantoc.systemAudio.mutedOutput";

    /** Restores what an earlier run left muted (see above). Both must outlive the object. */
    SystemAudio(IOutputMute *output, SettingsSuite *settings, QObject *parent = nullptr);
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
    /** Puts back the mute flag (and, when it was not muted, the volume) of the output muted last; once. */
    void restoreOutput();

    /**
     * The output is muted by this process: from the mute's marker until its restore begins, and again when no server
     * answered the restore (or the repair of an earlier run's marker).
     */
    [[nodiscard]] bool isMutedByUs() const { return m_mutedByUs; }
    /** No step runs and none is asked for. */
    [[nodiscard]] bool isSettled() const { return !m_busy && !m_asked; }

Q_SIGNALS:
    /** The last asked step has ended. */
    void settled();

private:
    enum class Step { None, Repair, Query, Mute, Restore };

    /** Runs work on the worker thread, then then on this object's thread, unless the object is gone by then. */
    template<typename Result>
    void onWorker(std::function<Result()> work, std::function<void(Result)> then);
    void next();
    void mute();
    void restore();
    // Puts the sink back as it was on the worker, then forgets the marker; keeps both when no server answered.
    void putBackOnWorker(const QString &sink, bool wasMuted, float volume);
    void finish();
    void removeMarker();

    IOutputMute *m_output;
    SettingsSuite *m_settings;
    QThread m_thread;
    QObject *m_worker;

    Step m_step = Step::None;
    bool m_busy = false;
    std::optional<bool> m_asked;

    // Written on the worker by the last put back; read by the destructor once the worker is idle.
    bool m_putBack = false;

    bool m_mutedByUs = false;
    QString m_mutedSink;
    bool m_wasMuted = false;
    float m_savedVolume = 1.0f;
};
