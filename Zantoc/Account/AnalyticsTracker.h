#pragma once

#include <QString>
#include <QVariantMap>

class AnalyticsClient;
class SettingsSuite;

/**
 * @brief Every analytics event of the app goes through here to the installed AnalyticsClient, one function per event
 * with fixed names and property keys, so no caller spells an event name itself.
 *
 * All functions are fire-and-forget and callable from any thread. The user's opt-out ("analytics.optedOut" in the
 * app-group suite) is applied to the client before its first event, whether or not setup() ran: nothing is captured
 * while it is on. Events are dropped while no client is installed.
 */
namespace AnalyticsTracker {

/**
 * Configures the client once at launch: set-up, the super properties "project", "channel", "app_version" and
 * "os_version", then the stored opt-out. When no client was installed, the build-time sender is created when the
 * build set a project key and an ingestion host; otherwise nothing is ever sent.
 */
void setup();

/** Stores the choice and opts the client out or in. */
void setOptedOut(bool optedOut);
[[nodiscard]] bool isOptedOut();

/** Identifies the user under userId; emailDomain, when not null, becomes the user property "email_domain". */
void identify(const QString &userId, const QString &emailDomain = QString());
/** Forgets the identified user (sign-out): later events are anonymous. */
void reset();

/** The settings domain that holds "analytics.optedOut": the channel's app-group suite. */
[[nodiscard]] SettingsSuite *defaults();
/** The app's version, "unknown" when the build has none. */
[[nodiscard]] QString appVersion();
/** The distribution's pretty name and the kernel version, e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18". */
[[nodiscard]] QString osVersion();
/** osVersion() from the text of an os-release file and a kernel version. */
[[nodiscard]] QString osVersionFrom(const QByteArray &osRelease, const QString &kernelVersion);
/** The four super properties. */
[[nodiscard]] QVariantMap superProperties();

/** Sends one event; the named functions below are the preferred way. */
void capture(const QString &event, const QVariantMap &properties = {});

// Events with their own function.
void trackPermissionResult(const QString &type, bool granted);
/** A null emailDomain is sent as "unknown". */
void trackFirstLoginCompleted(const QString &authProvider, const QString &emailDomain);
/** A null scope is sent as "nil". */
void trackLoginRefreshToken(bool issued, const QString &scope);
void trackAuthRefreshTransient(const QString &trigger, const QString &reason);
void trackAuthRefreshRejected(const QString &trigger, int status);
/** A null identityId (no active identity) is sent as "none". */
void trackDictationStarted(const QString &sessionId, const QString &mode, const QString &identityId);
void trackDictationFailed(const QString &sessionId, const QString &errorCode, const QString &phase);
void trackDictationRetry(const QString &sessionId, int retryIndex, const QString &reason);
void trackDictationCancelled(const QString &sessionId, qint64 elapsedMs, bool hadPartial);
void trackResultUsed(const QString &sessionId, const QString &via);
void trackPostprocessUsed(const QString &sessionId, bool enabled);

// Events their senders capture directly; the functions only fix names and keys.
void trackLaunched(bool isFirstLaunch);
void trackLoginStarted();
/** result: "success", "error" or "cancelled". */
void trackLoginResult(const QString &result);
void trackAuthRefreshSucceeded(const QString &trigger);
void trackIdentitySwitched(const QString &identityId);
void trackPermissionPrompted(const QString &type);
void trackDictationCommitted(const QString &sessionId, qint64 durationMs, qint64 latencyMs, qint64 charCount,
                             int retryCount);
struct DictationPipeline {
    QString sessionId;
    qint64 recordingMs = 0;
    qint64 asrFinalizeMs = 0;
    qint64 llmMs = 0;
    qint64 writeMs = 0;
    qint64 stopToWriteMs = 0;
    int retryCount = 0;
    QString via;
    qint64 charCount = 0;
    qint64 meaningUnits = 0;
    bool llmSkipped = false;
};
void trackDictationPipeline(const DictationPipeline &pipeline);
void trackFirstDictationSuccess(qint64 secondsSinceLaunch);
void trackMergeCopyUsed(int recordCount);
void trackRetranscribeUsed(const QString &source);

/** Installs the client (ownership stays with the caller); nullptr drops events. The stored opt-out is re-applied. */
void installClient(AnalyticsClient *client);
[[nodiscard]] AnalyticsClient *client();

} // namespace AnalyticsTracker
