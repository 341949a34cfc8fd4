#pragma once

#include <QObject>
#include <QString>

class IOutputMute;
class SettingsSuite;

/**
 * @brief Mutes the default output while the user dictates and puts back exactly what it changed.
 *
 * A mute while already muted by us, and a restore without a mute, do nothing, so restoreOutput() may run on every
 * path that ends a recording. Main thread only. While the output is muted by us a marker in the settings records
 * what to put back, so a run that ended before restoring is repaired when the next SystemAudio is created.
 */
class SystemAudio : public QObject
{
    Q_OBJECT
public:
    /** Settings key of the marker: an object with "sink", "wasMuted" and "volume". */
    static constexpr auto kMarkerKey = "zantoc.systemAudio.mutedOutput";

    /** Restores what an earlier run left muted (see above). Both must outlive the object. */
    SystemAudio(IOutputMute *output, SettingsSuite *settings, QObject *parent = nullptr);
    ~SystemAudio() override;

    /** The instance installed by the composition root; null before. */
    static SystemAudio *shared();
    static void install(SystemAudio *systemAudio);

    /** Mutes the current default output once; never fails visibly. */
    void muteOutput();
    /** Puts back the mute flag (and, when it was not muted, the volume) of the output muted last; once. */
    void restoreOutput();

    [[nodiscard]] bool isMutedByUs() const { return m_mutedByUs; }

private:
    void restoreAfterEarlierRun();

    IOutputMute *m_output;
    SettingsSuite *m_settings;
    bool m_mutedByUs = false;
    QString m_mutedSink;
    bool m_restored = true;
    bool m_wasMuted = false;
    float m_savedVolume = 1.0f;
};
