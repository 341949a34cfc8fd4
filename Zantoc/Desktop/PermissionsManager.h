#pragma once

#include "Platform/Clock.h"

#include <QObject>

class IAccessibilityPermissionProbe;
class IMicrophonePermissionProbe;

/**
 * @brief Whether the app may control the desktop ("accessibility") and record ("microphone"), asking for each and
 * polling every second until it arrives.
 *
 * Linux has no permission dialogues: where another desktop would open its settings page, this emits
 * instructionsRequested() and the permissions page shows accessibilityInstructions / microphoneInstructions.
 */
class PermissionsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(bool accessibilityGrantReported READ accessibilityGrantReported NOTIFY accessibilityGrantReportedChanged)
    Q_PROPERTY(bool microphoneGrantReported READ microphoneGrantReported NOTIFY microphoneGrantReportedChanged)
    Q_PROPERTY(bool accessibilityPolling READ accessibilityPolling NOTIFY accessibilityPollingChanged)
    Q_PROPERTY(bool microphonePolling READ microphonePolling NOTIFY microphonePollingChanged)
    Q_PROPERTY(QString accessibilityInstructions READ accessibilityInstructions NOTIFY accessibilityInstructionsChanged)
    Q_PROPERTY(QString microphoneInstructions READ microphoneInstructions NOTIFY microphoneInstructionsChanged)

public:
    static constexpr qint64 kPollIntervalMs = 1000;

    /** Runs checkPermissions() once. The probes and the clock must outlive the manager. */
    PermissionsManager(IAccessibilityPermissionProbe *accessibility, IMicrophonePermissionProbe *microphone,
                       Clock *clock, QObject *parent = nullptr);
    ~PermissionsManager() override;

    static PermissionsManager *shared();
    static void install(PermissionsManager *manager);

    [[nodiscard]] bool accessibilityGranted() const { return m_accessibilityGranted; }
    [[nodiscard]] bool microphoneGranted() const { return m_microphoneGranted; }
    [[nodiscard]] bool accessibilityGrantReported() const { return m_accessibilityGrantReported; }
    [[nodiscard]] bool microphoneGrantReported() const { return m_microphoneGrantReported; }
    /** True while the accessibility poll runs (the poll timer exists). */
    [[nodiscard]] bool accessibilityPolling() const { return m_accessibilityTimer != 0; }
    [[nodiscard]] bool microphonePolling() const { return m_microphoneTimer != 0; }
    /** What the user can do to grant the permission, with the reason it is missing. */
    [[nodiscard]] QString accessibilityInstructions() const { return m_accessibilityInstructions; }
    [[nodiscard]] QString microphoneInstructions() const { return m_microphoneInstructions; }

    Q_INVOKABLE void checkPermissions();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestMicrophone();

Q_SIGNALS:
    void accessibilityGrantedChanged();
    void microphoneGrantedChanged();
    void accessibilityGrantReportedChanged();
    void microphoneGrantReportedChanged();
    void accessibilityPollingChanged();
    void microphonePollingChanged();
    void accessibilityInstructionsChanged();
    void microphoneInstructionsChanged();
    /** The user should be shown how to grant the permission ("accessibility" or "microphone"). */
    void instructionsRequested(const QString &type);

private:
    void startPolling(Clock::TimerId &timer, void (PermissionsManager::*changed)(), bool PermissionsManager::*granted);
    void schedulePoll(Clock::TimerId &timer, void (PermissionsManager::*changed)(), bool PermissionsManager::*granted);
    void setFlag(bool &flag, bool value, void (PermissionsManager::*changed)());
    void setText(QString &text, const QString &value, void (PermissionsManager::*changed)());

    IAccessibilityPermissionProbe *m_accessibility;
    IMicrophonePermissionProbe *m_microphone;
    Clock *m_clock;

    bool m_accessibilityGranted = false;
    bool m_microphoneGranted = false;
    bool m_accessibilityGrantReported = false;
    bool m_microphoneGrantReported = false;
    Clock::TimerId m_accessibilityTimer = 0;
    Clock::TimerId m_microphoneTimer = 0;
    QString m_accessibilityInstructions;
    QString m_microphoneInstructions;
};
