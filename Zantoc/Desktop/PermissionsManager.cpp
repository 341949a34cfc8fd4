/*
 * Checks the accessibility and microphone permissions on a worker thread and publishes the outcome
 * through flags, reasons and change signals. Every check goes through check(), which runs one
 * worker at a time and keeps callers that arrive meanwhile for a single follow-up run. The worker
 * writes only to a shared Answer; its finished handler applies that on the manager's thread and
 * then runs the waiting callbacks. The two request methods build on this: if the permission is
 * missing after the check, they ask for instructions to be shown and poll until it is granted.
 */
#include "Desktop/PermissionsManager.h"

#include "Account/AnalyticsTracker.h"
#include "Platform/IAccessibilityPermissionProbe.h"
#include "Platform/IMicrophonePermissionProbe.h"
#include "Platform/SharedInstance.h"

#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<PermissionsManager> s_shared{"PermissionsManager::shared()"};

const QString kAccessibility = u"accessibility"_s;
const QString kMicrophone = u"microphone"_s;
}

// Written by the worker and read only after it has finished, so it needs no lock.
struct PermissionsManager::Answer {
    bool accessibility = false;
    QString accessibilityReason;
    bool microphone = false;
    QString microphoneReason;
};

PermissionsManager::PermissionsManager(IAccessibilityPermissionProbe *accessibility,
                                       IMicrophonePermissionProbe *microphone, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_accessibility(accessibility)
    , m_microphone(microphone)
    , m_clock(clock)
{
    // The result arrives later through the event loop, so the flags say nothing yet when the
    // constructor returns.
    checkPermissions();
}

PermissionsManager::~PermissionsManager()
{
    m_clock->cancel(m_accessibilityPoll.timer);
    m_clock->cancel(m_microphonePoll.timer);
    if (m_worker) {
        // The probes end within their own time-outs.
        m_worker->disconnect(this);
        // The worker still uses the probes, and deleting a running QThread ends the program, so
        // the wait must come first. The probes therefore have to outlive this object.
        m_worker->wait();
        delete m_worker;
    }
    s_shared.uninstall(this);
}

PermissionsManager *PermissionsManager::shared()
{
    return s_shared.find();
}

void PermissionsManager::install(PermissionsManager *manager)
{
    s_shared.install(manager);
}

// Stores the value before emitting, so a slot reads the new one; an unchanged value emits nothing.
void PermissionsManager::setFlag(bool &flag, bool value, void (PermissionsManager::*changed)())
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT(this->*changed)();
}

void PermissionsManager::setReason(std::optional<QString> &reason, const std::optional<QString> &value,
                                   void (PermissionsManager::*changed)())
{
    if (reason == value)
        return;
    reason = value;
    Q_EMIT(this->*changed)();
}

QString PermissionsManager::accessibilityInstructions() const
{
    // apply() leaves the reason unset once the permission is granted, and then there is nothing to
    // instruct.
    if (!m_accessibilityReason)
        return {};
    // The probes' reasons are fixed English texts; the table translates the known ones.
    return tr(m_accessibilityReason->toUtf8().constData()) + u"\n\n"_s
        + tr("Zantoc watches its shortcut and pastes through the X server (XInput 2 and XTest). Run it "
             "in an X11 session, or under XWayland with QT_QPA_PLATFORM=xcb. To read the selection "
             "and the page address of the focused application, the desktop's accessibility service "
             "(AT-SPI) must be running.");
}

QString PermissionsManager::microphoneInstructions() const
{
    if (!m_microphoneReason)
        return {};
    return tr(m_microphoneReason->toUtf8().constData()) + u"\n\n"_s
        + tr("Zantoc records through the sound server (PulseAudio or PipeWire). Make sure it is "
             "running and that a microphone is connected and enabled in the sound settings.");
}

void PermissionsManager::checkPermissions()
{
    check({});
}

void PermissionsManager::check(std::function<void()> then)
{
    // If A starts a run and B and C ask during it, both wait in m_next and one second run answers
    // them: three requests, two runs. A call without a callback also sets m_checkAgain and gets
    // its follow-up.
    if (m_worker) {
        // The running check may have started before whatever made the caller ask: answer with the next one.
        m_checkAgain = true;
        if (then)
            m_next.append(std::move(then));
        return;
    }
    if (then)
        m_waiting.append(std::move(then));
    startWorker();
}

void PermissionsManager::startWorker()
{
    auto answer = std::make_shared<Answer>();
    m_answer = answer;
    // The pointers are copied so that the thread reads no member of the manager.
    IAccessibilityPermissionProbe *accessibility = m_accessibility;
    IMicrophonePermissionProbe *microphone = m_microphone;
    m_worker = QThread::create([answer, accessibility, microphone] {
        answer->accessibility = accessibility->isTrusted();
        answer->accessibilityReason = accessibility->unavailableReason();
        answer->microphone = microphone->microphoneAvailable();
        answer->microphoneReason = microphone->unavailableReason();
    });
    m_worker->setObjectName(u"com.zantoc.permission-check"_s);
    connect(m_worker, &QThread::finished, this, [this] {
        // The finished signal is emitted from the thread while it is still ending, so it has to be
        // waited for before the delete.
        m_worker->wait();
        delete m_worker;
        // Cleared before the callbacks run: one that calls check() then starts a new worker at
        // once instead of queueing behind a finished one.
        m_worker = nullptr;
        const std::shared_ptr<Answer> answer = std::exchange(m_answer, nullptr);
        // The list is taken out first, so a callback added during the loop below belongs to the
        // new run and is not called with this answer.
        const QList<std::function<void()>> waiting = std::exchange(m_waiting, {});
        apply(*answer);
        // After both flags: a reader deciding on the first answer sees the whole of it.
        setFlag(m_answered, true, &PermissionsManager::answeredChanged);
        for (const std::function<void()> &then : waiting)
            then();
        Q_EMIT checked();
        // A callback may have started a worker already. In that case m_checkAgain stays set, and
        // m_next is served after that worker ends.
        if (m_checkAgain && !m_worker) {
            m_checkAgain = false;
            m_waiting = std::exchange(m_next, {});
            startWorker();
        }
    });
    m_worker->start();
}

void PermissionsManager::apply(const Answer &answer)
{
    setFlag(m_accessibilityGranted, answer.accessibility, &PermissionsManager::accessibilityGrantedChanged);
    setFlag(m_microphoneGranted, answer.microphone, &PermissionsManager::microphoneGrantedChanged);

    // The reasons come after the flags because they are chosen by the new flag values.
    setReason(m_accessibilityReason,
              m_accessibilityGranted ? std::nullopt : std::optional<QString>(answer.accessibilityReason),
              &PermissionsManager::accessibilityInstructionsChanged);
    setReason(m_microphoneReason, m_microphoneGranted ? std::nullopt : std::optional<QString>(answer.microphoneReason),
              &PermissionsManager::microphoneInstructionsChanged);

    // The mark is not cleared here when the permission is lost, so losing and regaining it is not
    // tracked a second time.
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
    check([this] {
        // The callback runs after apply(), so the flag already holds the fresh answer.
        if (m_accessibilityGranted)
            return;
        Q_EMIT instructionsRequested(kAccessibility);
        startPolling(m_accessibilityPoll);
    });
}

void PermissionsManager::requestMicrophone()
{
    AnalyticsTracker::trackPermissionPrompted(kMicrophone);
    check([this] {
        std::fputs(m_microphoneGranted ? "🎤 requestRecordPermission result: true\n"
                                       : "🎤 requestRecordPermission result: false\n",
                   stdout);
        std::fflush(stdout);
        if (m_microphoneGranted)
            return;
        Q_EMIT instructionsRequested(kMicrophone);
        startPolling(m_microphonePoll);
    });
}

void PermissionsManager::startPolling(Poll &poll)
{
    // A new request replaces the running poll, so there is never more than one per permission.
    m_clock->cancel(poll.timer);
    schedulePoll(poll);
    // When a poll is being replaced the flag is already true, so the change signal goes out only
    // at a real start.
    if (!*poll.polling) {
        *poll.polling = true;
        Q_EMIT(this->*poll.changed)();
    }
}

void PermissionsManager::schedulePoll(Poll &poll)
{
    // A one-shot timer, set again only after the check has answered, so slow probes cannot pile up
    // polls. The poll is captured by reference and must live as long as the manager.
    poll.timer = m_clock->schedule(kPollIntervalMs, this, [this, &poll] {
        // Zero marks that no timer is pending. If a new request sets one while the check runs, the
        // callback below sees a non-zero id and ends this chain; otherwise two would run side by
        // side.
        poll.timer = 0;
        check([this, &poll] {
            if (!*poll.polling || poll.timer != 0)
                return; // stopped, or replaced by a new request meanwhile
            if (this->*poll.granted) {
                *poll.polling = false;
                Q_EMIT(this->*poll.changed)();
                return;
            }
            schedulePoll(poll);
        });
    });
}
