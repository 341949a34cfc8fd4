#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

/** The coordinator's state; log lines print a state by its case name ("idle", "recording", ...). */
enum class RecordingState { Idle, Recording, Finalizing, Committing };

/** How the current dictation was started: the keyboard shortcut (the default) or the headphone play key. */
enum class TriggerSource { Fn, Headphone };

[[nodiscard]] QString recordingStateName(RecordingState state);
[[nodiscard]] QString triggerSourceName(TriggerSource source);

/**
 * @brief The recording coordinator's entry points that the shortcut matcher drives. All of them run on the main
 * thread; the asynchronous ones report nothing to the caller.
 */
class RecordingCoordinatorPort
{
public:
    virtual ~RecordingCoordinatorPort() = default;

    [[nodiscard]] virtual RecordingState state() const = 0;
    /** The action ("dictation" or "translate") of the dictation under way, if any. */
    [[nodiscard]] virtual std::optional<QString> currentActionId() const = 0;
    [[nodiscard]] virtual TriggerSource triggerSource() const = 0;
    virtual void setTriggerSource(TriggerSource source) = 0;

    /** Starts a dictation of this action when idle; does nothing in any other state. */
    virtual QCoro::Task<> handleKeyPress(QString actionId) = 0;
    /** Stops the recording and finishes the dictation when recording; does nothing otherwise. */
    virtual QCoro::Task<> handleKeyRelease() = 0;
    /** Abandons the dictation under way without saving anything; only logs when idle. */
    virtual QCoro::Task<> cancelPending() = 0;
    /** Switches the running dictation to another action; ignored unless recording. */
    virtual void upgradeActionId(const QString &actionId) = 0;
};
