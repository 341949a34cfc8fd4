/*
 * Forwards named events to one process-wide client, after giving that client the super properties
 * and the stored opt-out. The track functions build a property map and call capture(), which
 * prepares the client if needed, checks the opt-out flag and passes the event on. The client
 * pointer and the flag are atomics, while s_mutex guards the preparation and the ownership of the
 * client built here. setup() and installClient() clear s_preparedFor, which makes the next use
 * prepare the client again.
 */
#include "Account/AnalyticsTracker.h"

#include "Account/AnalyticsClient.h"
#include "Account/AnalyticsHttpClient.h"
#include "BuildConfig.h"
#include "Core/BuildChannel.h"
#include "Core/SettingsSuites.h"

#include <QFile>
#include <QMutex>
#include <QSysInfo>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace AnalyticsTracker {
namespace {
const QString kOptedOutKey = u"analytics.optedOut"_s;

// Atomic so that client() and the null check in preparedClient() can read it without taking
// s_mutex.
std::atomic<AnalyticsClient *> s_client = nullptr;
std::atomic<bool> s_optedOut = false;
QMutex s_mutex;
// The client that has been given the super properties and the stored opt-out (guarded by s_mutex).
AnalyticsClient *s_preparedFor = nullptr;
// Owns only the client that setup() creates; one passed to installClient() by a caller is never
// stored here.
std::unique_ptr<AnalyticsClient> s_buildClient;

bool storedOptOut()
{
    const QVariant v = defaults()->value(kOptedOutKey);
    // Only a real boolean counts. A value of another type, such as the string "true", is read as
    // not opted out.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// Registers the super properties and applies the stored opt-out to c, once per client; the caller holds s_mutex.
void prepareLocked(AnalyticsClient *c)
{
    if (s_preparedFor == c)
        return;
    c->registerSuperProperties(superProperties());
    const bool out = storedOptOut();
    s_optedOut.store(out);
    // Only an opt-out is passed on; a client whose user has not opted out gets no optIn() call
    // from here.
    if (out)
        c->optOut();
    s_preparedFor = c;
}

// Returns the installed client ready for use, or null. Without a client it returns before the
// settings are read or the mutex is taken.
AnalyticsClient *preparedClient()
{
    AnalyticsClient *c = s_client.load();
    if (!c)
        return nullptr;
    QMutexLocker lock(&s_mutex);
    prepareLocked(c);
    return c;
}

AnalyticsConfig buildConfig()
{
    AnalyticsConfig config;
    // Only the key and the host come from the build; the other fields keep the defaults of
    // AnalyticsConfig.
    config.projectKey = QString::fromUtf8(BuildConfig::analyticsProjectKey);
    config.host = QString::fromUtf8(BuildConfig::analyticsHost);
    return config;
}

QString orFallback(const QString &value, const QString &fallback)
{
    // Tests for null, not for empty: an empty but non-null string is sent as it is.
    return value.isNull() ? fallback : value;
}
} // namespace

void setup()
{
    const AnalyticsConfig config = buildConfig();
    // A client installed beforehand takes precedence, and an unusable configuration creates none.
    if (!s_client.load() && AnalyticsHttpClient::isUsable(config)) {
        s_buildClient = std::make_unique<AnalyticsHttpClient>();
        // Must run before s_mutex is taken below, because installClient() locks it too.
        // s_buildClient is already set, so installClient() recognises the client as the owned one
        // and does not destroy it.
        installClient(s_buildClient.get());
    }
    AnalyticsClient *c = s_client.load();
    if (!c)
        return;
    QMutexLocker lock(&s_mutex);
    c->setup(config);
    // An earlier capture() may have prepared this client already. Clearing the mark makes the
    // super properties and the opt-out apply again, now after the client's own set-up.
    s_preparedFor = nullptr;
    prepareLocked(c);
}

void setOptedOut(bool optedOut)
{
    SettingsSuite *store = defaults();
    // The choice is stored before preparedClient() runs, because preparation reloads the flag from
    // the store; in the other order an old value could overwrite the new one.
    store->setValue(kOptedOutKey, optedOut);
    store->sync();
    s_optedOut.store(optedOut);
    if (AnalyticsClient *c = preparedClient()) {
        // The client is told directly, since one that is already prepared does not read the store
        // again. A client prepared by the call above may get optOut() twice.
        if (optedOut)
            c->optOut();
        else
            c->optIn();
    }
}

bool isOptedOut()
{
    // With a client, the flag is loaded when that client is prepared and kept from then on.
    // Without one, each call reads the store.
    if (s_client.load())
        preparedClient();
    else
        s_optedOut.store(storedOptOut());
    return s_optedOut.load();
}

void identify(const QString &userId, const QString &emailDomain)
{
    AnalyticsClient *c = preparedClient();
    if (!c)
        return;
    QVariantMap userProperties;
    // A null domain leaves the property out altogether, unlike the login event, which sends
    // "unknown".
    if (!emailDomain.isNull())
        userProperties.insert(u"email_domain"_s, emailDomain);
    c->identify(userId, userProperties);
}

void reset()
{
    if (AnalyticsClient *c = preparedClient())
        c->reset();
}

SettingsSuite *defaults()
{
    return SettingsSuites::appGroup();
}

QString appVersion()
{
    const QString version = QString::fromUtf8(BuildConfig::appVersion);
    return version.isEmpty() ? u"unknown"_s : version;
}

QString osVersionFrom(const QByteArray &osRelease, const QString &kernelVersion)
{
    QString pretty;
    // The loop does not stop at the first match, so the last PRETTY_NAME line wins.
    for (const QByteArray &rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("PRETTY_NAME="))
            continue;
        // 12 is the length of "PRETTY_NAME=". The quotes go only as a matching pair, and the size
        // test keeps a lone quote character from counting as both ends.
        QByteArray value = line.mid(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        pretty = QString::fromUtf8(value).trimmed();
    }
    const QString kernel = u"Linux "_s + (kernelVersion.isEmpty() ? u"unknown"_s : kernelVersion);
    // Without a pretty name only the kernel part is returned; if the kernel version is empty too,
    // the result is "Linux unknown".
    return pretty.isEmpty() ? kernel : pretty + u", "_s + kernel;
}

QString osVersion()
{
    // Computed on the first call and kept for the life of the process. Initialisation of a local
    // static is thread-safe, so concurrent first callers read the files once.
    static const QString version = [] {
        QByteArray osRelease;
        // The first file that opens is used, even if it has no pretty name. At most 64 KiB is
        // read, and if neither opens the text stays empty.
        for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly)) {
                osRelease = file.read(64 * 1024);
                break;
            }
        }
        return osVersionFrom(osRelease, QSysInfo::kernelVersion());
    }();
    return version;
}

QVariantMap superProperties()
{
    return {{u"project"_s, u"zantoc_app"_s},
            {u"channel"_s, BuildChannel::currentText()},
            {u"app_version"_s, appVersion()},
            {u"os_version"_s, osVersion()}};
}

void capture(const QString &event, const QVariantMap &properties)
{
    // Has to come before the flag is read: preparation loads the stored opt-out into s_optedOut,
    // which still holds its initial false at the first event.
    AnalyticsClient *c = preparedClient();
    if (!c || s_optedOut.load())
        return;
    c->capture(event, properties);
}

// This and the track functions below only fix the event name and its keys. A missing client and
// the opt-out are handled in capture(), so callers need not check either.
void trackPermissionResult(const QString &type, bool granted)
{
    capture(u"zantoc_app_permission_result"_s, {{u"type"_s, type}, {u"granted"_s, granted}});
}

void trackFirstLoginCompleted(const QString &authProvider, const QString &emailDomain)
{
    capture(u"zantoc_app_first_login_completed"_s,
            {{u"auth_provider"_s, authProvider}, {u"email_domain"_s, orFallback(emailDomain, u"unknown"_s)}});
}

void trackLoginRefreshToken(bool issued, const QString &scope)
{
    capture(u"zantoc_app_auth_login_refresh_token"_s,
            {{u"issued"_s, issued}, {u"scope"_s, orFallback(scope, u"nil"_s)}});
}

void trackAuthRefreshTransient(const QString &trigger, const QString &reason)
{
    capture(u"zantoc_app_auth_refresh_transient"_s, {{u"trigger"_s, trigger}, {u"reason"_s, reason}});
}

void trackAuthRefreshRejected(const QString &trigger, int status)
{
    capture(u"zantoc_app_auth_refresh_rejected"_s, {{u"trigger"_s, trigger}, {u"status"_s, status}});
}

void trackDictationStarted(const QString &sessionId, const QString &mode, const QString &identityId)
{
    capture(u"zantoc_app_dictation_started"_s,
            {{u"session_id"_s, sessionId}, {u"mode"_s, mode}, {u"identity_id"_s, orFallback(identityId, u"none"_s)}});
}

void trackDictationFailed(const QString &sessionId, const QString &errorCode, const QString &phase)
{
    capture(u"zantoc_app_dictation_failed"_s,
            {{u"session_id"_s, sessionId}, {u"error_code"_s, errorCode}, {u"phase"_s, phase}});
}

void trackDictationRetry(const QString &sessionId, int retryIndex, const QString &reason)
{
    capture(u"zantoc_app_dictation_retry"_s,
            {{u"session_id"_s, sessionId}, {u"retry_index"_s, retryIndex}, {u"reason"_s, reason}});
}

void trackDictationCancelled(const QString &sessionId, qint64 elapsedMs, bool hadPartial)
{
    capture(u"zantoc_app_dictation_cancelled"_s,
            {{u"session_id"_s, sessionId}, {u"elapsed_ms"_s, elapsedMs}, {u"had_partial"_s, hadPartial}});
}

void trackResultUsed(const QString &sessionId, const QString &via)
{
    capture(u"zantoc_app_result_used"_s, {{u"session_id"_s, sessionId}, {u"via"_s, via}});
}

void trackPostprocessUsed(const QString &sessionId, bool enabled)
{
    capture(u"zantoc_app_postprocess_used"_s, {{u"session_id"_s, sessionId}, {u"enabled"_s, enabled}});
}

void trackLaunched(bool isFirstLaunch)
{
    capture(u"zantoc_app_launched"_s, {{u"is_first_launch"_s, isFirstLaunch}});
}

void trackLoginStarted()
{
    capture(u"zantoc_app_login_started"_s);
}

void trackLoginResult(const QString &result)
{
    capture(u"zantoc_app_login_result"_s, {{u"result"_s, result}});
}

void trackAuthRefreshSucceeded(const QString &trigger)
{
    capture(u"zantoc_app_auth_refresh_succeeded"_s, {{u"trigger"_s, trigger}});
}

void trackIdentitySwitched(const QString &identityId)
{
    capture(u"zantoc_app_identity_switched"_s, {{u"identity_id"_s, identityId}});
}

void trackPermissionPrompted(const QString &type)
{
    capture(u"zantoc_app_permission_prompted"_s, {{u"type"_s, type}});
}

void trackDictationCommitted(const QString &sessionId, qint64 durationMs, qint64 latencyMs, qint64 charCount,
                             int retryCount)
{
    capture(u"zantoc_app_dictation_committed"_s,
            {{u"session_id"_s, sessionId},
             {u"duration_ms"_s, durationMs},
             {u"latency_ms"_s, latencyMs},
             {u"char_count"_s, charCount},
             {u"retry_count"_s, retryCount}});
}

void trackDictationPipeline(const DictationPipeline &p)
{
    // Every field is sent, including those the caller left at their defaults, so a 0 does not tell
    // an unset duration from a measured one.
    capture(u"zantoc_app_dictation_pipeline"_s,
            {{u"session_id"_s, p.sessionId},
             {u"recording_ms"_s, p.recordingMs},
             {u"asr_finalize_ms"_s, p.asrFinalizeMs},
             {u"llm_ms"_s, p.llmMs},
             {u"write_ms"_s, p.writeMs},
             {u"stop_to_write_ms"_s, p.stopToWriteMs},
             {u"retry_count"_s, p.retryCount},
             {u"via"_s, p.via},
             {u"char_count"_s, p.charCount},
             {u"meaning_units"_s, p.meaningUnits},
             {u"llm_skipped"_s, p.llmSkipped}});
}

void trackFirstDictationSuccess(qint64 secondsSinceLaunch)
{
    capture(u"zantoc_app_first_dictation_success"_s, {{u"seconds_since_launch"_s, secondsSinceLaunch}});
}

void trackMergeCopyUsed(int recordCount)
{
    capture(u"zantoc_app_merge_copy_used"_s, {{u"record_count"_s, recordCount}});
}

void trackRetranscribeUsed(const QString &source)
{
    capture(u"zantoc_app_retranscribe_used"_s, {{u"source"_s, source}});
}

void installClient(AnalyticsClient *c)
{
    QMutexLocker lock(&s_mutex);
    // The new pointer is published before the old build client is destroyed below. The mark is
    // cleared because preparation compares addresses, and a new client could sit at the address of
    // an earlier one.
    s_client.store(c);
    s_preparedFor = nullptr;
    // setup() passes the owned client itself, which must survive. Any other argument, nullptr
    // included, destroys a client built earlier.
    if (c != s_buildClient.get())
        s_buildClient.reset();
}

AnalyticsClient *client()
{
    // Returns the pointer as it is; the client may not have been prepared yet.
    return s_client.load();
}

} // namespace AnalyticsTracker
