#include "Desktop/PermissionsManager.h"

#include "Account/AnalyticsTracker.h"
#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IMicrophonePermissionProbe.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
PermissionsManager *s_shared = nullptr;

const QString kAccessibility = u"accessibility"_s;
const QString kMicrophone = u"microphone"_s;
}

PermissionsManager::PermissionsManager(IAccessibilityPermissionProbe *accessibility,
                                       IMicrophonePermissionProbe *microphone, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_accessibility(accessibility)
    , m_microphone(microphone)
    , m_clock(clock)
{
    checkPermissions();
}

PermissionsManager::~PermissionsManager()
{
    m_clock->cancel(m_accessibilityTimer);
    m_clock->cancel(m_microphoneTimer);
    if (s_shared == this)
        s_shared = nullptr;
}

PermissionsManager *PermissionsManager::shared()
{
    return s_shared;
}

void PermissionsManager::install(PermissionsManager *manager)
{
    s_shared = manager;
}

void PermissionsManager::setFlag(bool &flag, bool value, void (PermissionsManager::*changed)())
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT(this->*changed)();
}

void PermissionsManager::setText(QString &text, const QString &value, void (PermissionsManager::*changed)())
{
    if (text == value)
        return;
    text = value;
    Q_EMIT(this->*changed)();
}

void PermissionsManager::checkPermissions()
{
    setFlag(m_accessibilityGranted, m_accessibility->isTrusted(), &PermissionsManager::accessibilityGrantedChanged);
    setFlag(m_microphoneGranted, m_microphone->microphoneAvailable(), &PermissionsManager::microphoneGrantedChanged);

    const QString accessibilityReason = m_accessibility->unavailableReason();
    setText(m_accessibilityInstructions,
            m_accessibilityGranted
                ? QString()
                : accessibilityReason + u"\n\n"_s
                      + tr("Zantoc watches its shortcut and pastes through the X server (XInput 2 and XTest). Run it "
                           "in an X11 session, or under XWayland with QT_QPA_PLATFORM=xcb. To read the selection "
                           "and the page address of the focused application, the desktop's accessibility service "
                           "(AT-SPI) must be running."),
            &PermissionsManager::accessibilityInstructionsChanged);
    const QString microphoneReason = m_microphone->unavailableReason();
    setText(m_microphoneInstructions,
            m_microphoneGranted
                ? QString()
                : microphoneReason + u"\n\n"_s
                      + tr("Zantoc records through the sound server (PulseAudio or PipeWire). Make sure it is "
                           "running and that a microphone is connected and enabled in the sound settings."),
            &PermissionsManager::microphoneInstructionsChanged);

    if (m_accessibilityGranted && !m_accessibilityGrantReported) {
        setFlag(m_accessibilityGrantReported, true, &PermissionsManager::accessibilityGrantReportedChanged);
        AnalyticsTracker::trackPermissionResult(kAccessibility, true);
    }
    if (m_microphoneGranted && !m_microphoneGrantReported) {
        setFlag(m_microphoneGrantReported, true, &PermissionsManager::microphoneGrantReportedChanged);
        AnalyticsTracker::trackPermissionResult(kMicrophone, true);
    }
}

void PermissionsManager::requestAccessibility()
{
    AnalyticsTracker::trackPermissionPrompted(kAccessibility);
    // X11 has nothing to prompt for: the check itself is the request.
    if (m_accessibility->isTrusted()) {
        checkPermissions();
        return;
    }
    Q_EMIT instructionsRequested(kAccessibility);
    startPolling(m_accessibilityTimer, &PermissionsManager::accessibilityPollingChanged,
                 &PermissionsManager::m_accessibilityGranted);
}

void PermissionsManager::requestMicrophone()
{
    AnalyticsTracker::trackPermissionPrompted(kMicrophone);
    const bool granted = m_microphone->microphoneAvailable();
    std::fputs(granted ? "🎤 requestRecordPermission result: true\n" : "🎤 requestRecordPermission result: false\n",
               stdout);
    std::fflush(stdout);
    if (granted) {
        checkPermissions();
        return;
    }
    Q_EMIT instructionsRequested(kMicrophone);
    startPolling(m_microphoneTimer, &PermissionsManager::microphonePollingChanged,
                 &PermissionsManager::m_microphoneGranted);
}

void PermissionsManager::startPolling(Clock::TimerId &timer, void (PermissionsManager::*changed)(),
                                      bool PermissionsManager::*granted)
{
    // A new request replaces the running poll, so there is never more than one per permission.
    const bool wasPolling = timer != 0;
    m_clock->cancel(timer);
    schedulePoll(timer, changed, granted);
    if (!wasPolling)
        Q_EMIT(this->*changed)();
}

void PermissionsManager::schedulePoll(Clock::TimerId &timer, void (PermissionsManager::*changed)(),
                                      bool PermissionsManager::*granted)
{
    timer = m_clock->schedule(kPollIntervalMs, this, [this, &timer, changed, granted] {
        timer = 0;
        checkPermissions();
        if (this->*granted) {
            Q_EMIT(this->*changed)();
            return;
        }
        schedulePoll(timer, changed, granted);
    });
}
