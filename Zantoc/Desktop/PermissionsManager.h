#pragma once

#include "Platform/Clock.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QThread;

class IAccessibilityPermissionProbe;
class IMicrophonePermissionProbe;

/**
 * @brief Whether the app may control the desktop ("accessibility") and record ("microphone"), asking for each and
 * polling every second until it arrives.
 *
 * Linux has no permission dialogues: where another desktop would open its settings page, this emits
 * instructionsRequested() and the permissions page shows accessibilityInstructions / microphoneInstructions.
 *
 * The probes run on a worker thread, never on the main thread: a sound server that accepts the connection and then
 * does not answer costs the probe its own time-outs, never the window. A check asked for while one runs is run once
 * more after it; the flags change when a check's answer arrives.
 */
class PermissionsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)
    Q_PROPERTY(bool accessibilityGrantReported READ accessibilityGrantReported NOTIFY accessibilityGrantReportedChanged)
    Q_PROPERTY(bool microphoneGrantReported READ microphoneGrantReported NOTIFY microphoneGrantReportedChanged)
    Q_PROPERTY(bool accessibilityPolling READ accessibilityPolling NOTIFY accessibilityPollingChanged)
    Q_PROPERTY(bool microphonePolling READ microphonePolling NOTIFY microphonePollingChanged)
    Q_PROPERTY(QString accessibilityInstructions READ accessibilityInstructions NOTIFY accessibilityInstructionsChanged)
    Q_PROPERTY(QString microphoneInstructions READ microphoneInstructions NOTIFY microphoneInstructionsChanged)

public:
    static constexpr qint64 kPollIntervalMs = 1000;

    /** Starts checkPermissions() once. The probes and the clock must outlive the manager. */
    PermissionsManager(IAccessibilityPermissionProbe *accessibility, IMicrophonePermissionProbe *microphone,
                       Clock *clock, QObject *parent = nullptr);
    ~PermissionsManager() override;

    static PermissionsManager *shared();
    static void install(PermissionsManager *manager);

    [[nodiscard]] bool accessibilityGranted() const { return m_accessibilityGranted; }
    [[nodiscard]] bool microphoneGranted() const { return m_microphoneGranted; }
    /** True once the first check has answered; until then both flags are false for want of an answer. */
    [[nodiscard]] bool answered() const { return m_answered; }
    [[nodiscard]] bool accessibilityGrantReported() const { return m_accessibilityGrantReported; }
    [[nodiscard]] bool microphoneGrantReported() const { return m_microphoneGrantReported; }
    /** True while the accessibility poll runs (the poll timer exists). */
    [[nodiscard]] bool accessibilityPolling() const { return m_accessibilityPolling; }
    [[nodiscard]] bool microphonePolling() const { return m_microphonePolling; }
    /** True while the probes run (tests, diagnostics). */
    [[nodiscard]] bool checkInProgress() const { return m_worker != nullptr; }
    /**
     * What the user can do to grant the permission, with the reason it is missing; empty once granted. Composed in
     * the UI language in use when read, so a reader that reads it again after a language change gets the new texts.
     */
    [[nodiscard]] QString accessibilityInstructions() const;
    [[nodiscard]] QString microphoneInstructions() const;

    Q_INVOKABLE void checkPermissions();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestMicrophone();

Q_SIGNALS:
    void accessibilityGrantedChanged();
    void microphoneGrantedChanged();
    void answeredChanged();
    void accessibilityGrantReportedChanged();
    void microphoneGrantReportedChanged();
    void accessibilityPollingChanged();
    void microphonePollingChanged();
    void accessibilityInstructionsChanged();
    void microphoneInstructionsChanged();
    /** The user should be shown how to grant the permission ("accessibility" or "microphone"). */
    void instructionsRequested(const QString &type);
    /** A check's answer has been applied. */
    void checked();

private:
    struct Answer;
    struct Poll {
        Clock::TimerId timer = 0;
        bool *polling;
        bool PermissionsManager::*granted;
        void (PermissionsManager::*changed)();
    };

    /** Runs the probes off the main thread; then runs `then` on the main thread with the answer applied. */
    void check(std::function<void()> then);
    void startWorker();
    void apply(const Answer &answer);
    void startPolling(Poll &poll);
    void schedulePoll(Poll &poll);
    void setFlag(bool &flag, bool value, void (PermissionsManager::*changed)());
    void setReason(std::optional<QString> &reason, const std::optional<QString> &value,
                   void (PermissionsManager::*changed)());

    IAccessibilityPermissionProbe *m_accessibility;
    IMicrophonePermissionProbe *m_microphone;
    Clock *m_clock;

    bool m_accessibilityGranted = false;
    bool m_microphoneGranted = false;
    bool m_answered = false;
    bool m_accessibilityGrantReported = false;
    bool m_microphoneGrantReported = false;
    bool m_accessibilityPolling = false;
    bool m_microphonePolling = false;
    Poll m_accessibilityPoll{0, &m_accessibilityPolling, &PermissionsManager::m_accessibilityGranted,
                             &PermissionsManager::accessibilityPollingChanged};
    Poll m_microphonePoll{0, &m_microphonePolling, &PermissionsManager::m_microphoneGranted,
                          &PermissionsManager::microphonePollingChanged};

    QThread *m_worker = nullptr;
    std::shared_ptr<Answer> m_answer;
    QList<std::function<void()>> m_waiting; // for the check that runs now
    QList<std::function<void()>> m_next; // for the check after it
    bool m_checkAgain = false;
    // Why each permission is missing, as the probe said it; nullopt once granted.
    std::optional<QString> m_accessibilityReason;
    std::optional<QString> m_microphoneReason;
};
