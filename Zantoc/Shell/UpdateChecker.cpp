/*
 * Asks an HTTP feed for a version number, compares it with the running version and passes the
 * resulting text to a presenter. User checks and scheduled checks share one coroutine, check(),
 * and differ only by a flag: with it set, a failed check or an unchanged version is also reported,
 * otherwise both end silently. The schedule is a chain of single timers, where m_timer holds the
 * pending one and 0 means none. A check ends with checkFinished() unless the object is destroyed
 * while the request is out.
 */
#include "Shell/UpdateChecker.h"

#include "Platform/Clock.h"
#include "Platform/SharedInstance.h"
#include "Shell/UpdatePromptPresenter.h"
#include "Shell/UpdateUserDriverDelegate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoroNetworkReply>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<UpdateChecker> s_shared{"UpdateChecker::shared()"};
constexpr int kFeedTimeoutMs = 15000;
constexpr qint64 kMaxFeedBytes = 64 * 1024;

QString title()
{
    return QCoreApplication::translate("UpdateChecker", "Software Update");
}
} // namespace

UpdateChecker::UpdateChecker(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
}

UpdateChecker::~UpdateChecker()
{
    if (m_timer && m_deps.clock)
        m_deps.clock->cancel(m_timer);
    s_shared.uninstall(this);
}

UpdateChecker *UpdateChecker::shared()
{
    return s_shared.find();
}

void UpdateChecker::install(UpdateChecker *checker)
{
    s_shared.install(checker);
}

void UpdateChecker::setAutomaticCheckInterval(int seconds)
{
    // Setting the same value again leaves the running countdown alone instead of starting it over.
    if (seconds == m_intervalSeconds)
        return;
    m_intervalSeconds = seconds;
    Q_EMIT automaticCheckIntervalChanged();
    planNext();
}

void UpdateChecker::planNext()
{
    if (!m_deps.clock)
        return;
    if (m_timer)
        m_deps.clock->cancel(m_timer);
    // Cleared before the early return below, so that an interval of 0 leaves no cancelled id
    // behind for the destructor or the next plan.
    m_timer = 0;
    // Without a feed there is nothing to look at on a schedule.
    if (m_intervalSeconds <= 0 || m_deps.feed.isEmpty())
        return;
    // Widened before the multiplication: 3,000,000 seconds become 3,000,000,000 ms, which a 32-bit
    // int cannot hold.
    m_timer = m_deps.clock->schedule(qint64(m_intervalSeconds) * 1000, this, [this] {
        // This timer has already fired; with its id cleared, planNext() does not try to cancel it.
        m_timer = 0;
        checkInBackground();
        // The check has only run up to its first suspension here, so intervals count from one
        // check's start to the next, however long the feed takes.
        planNext();
    });
}

void UpdateChecker::checkForUpdates()
{
    check(true);
}

QCoro::Task<> UpdateChecker::checkInBackground()
{
    co_await check(false);
}

std::optional<QVersionNumber> UpdateChecker::feedVersion(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(u"version"_s);
    if (!value.isString())
        return std::nullopt;
    // Receives the index where parsing stopped. "1.2.3-beta" stops at 5 of 10 characters and is
    // rejected, so a pre-release is not mistaken for 1.2.3.
    qsizetype suffix = 0;
    const QString text = value.toString();
    QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    if (version.isNull() || suffix != text.size())
        return std::nullopt;
    return version;
}

QCoro::Task<std::optional<QVersionNumber>> UpdateChecker::fetchFeedVersion()
{
    if (!m_deps.network)
        co_return std::nullopt;
    QNetworkRequest request(m_deps.feed);
    request.setTransferTimeout(kFeedTimeoutMs);
    // The feed answers directly; a redirect elsewhere is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Held weakly because the reply can be deleted during the wait, for example together with its
    // network manager.
    QPointer<QNetworkReply> reply = m_deps.network->get(request);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    // A reply without an HTTP status yields 0 here and fails the test below. The test for 200 is
    // needed beside the error test, since an unfollowed redirect finishes without an error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        co_return std::nullopt;
    // A JSON object longer than the limit is cut off, fails to parse and counts as a failed check.
    co_return feedVersion(reply->read(kMaxFeedBytes));
}

QCoro::Task<> UpdateChecker::check(bool userInitiated)
{
    // The coroutine can outlive the checker. After the wait, no member may be touched until this
    // pointer has been tested.
    QPointer<UpdateChecker> self(this);
    if (m_deps.feed.isEmpty()) {
        if (userInitiated)
            alert(QCoreApplication::translate(
                "UpdateChecker",
                "Zantoc is updated by your system's package manager. Use it to install new versions."));
        // Nothing is awaited on this path, so the signal arrives before checkForUpdates() returns;
        // connect to it before starting the check.
        Q_EMIT checkFinished();
        co_return;
    }
    const std::optional<QVersionNumber> newest = co_await fetchFeedVersion();
    if (!self)
        co_return;
    if (!newest) {
        if (userInitiated)
            alert(QCoreApplication::translate("UpdateChecker", "The update check failed. Try again later."));
    } else if (*newest > m_deps.currentVersion) {
        // Versions compare segment by segment, not as text: 1.10.0 is newer than 1.9.3.
        announce(*newest, userInitiated);
    } else if (userInitiated) {
        alert(QCoreApplication::translate("UpdateChecker", "You're up to date."));
    }
    Q_EMIT checkFinished();
}

void UpdateChecker::announce(const QVersionNumber &version, bool userInitiated)
{
    // Leaves before the delegate is told, as no prompt would follow whose end could withdraw the
    // attention request.
    if (!m_deps.presenter)
        return;
    if (!userInitiated && m_deps.delegate && !m_deps.delegate->standardUserDriverShouldHandleShowingScheduledUpdate())
        return;
    if (m_deps.delegate)
        m_deps.delegate->standardUserDriverWillHandleShowingUpdate(userInitiated);
    const QString text =
        QCoreApplication::translate("UpdateChecker",
                                    "Zantoc %1 is available (you have %2). Install it with your package manager.")
            .arg(version.toString(), m_deps.currentVersion.toString());
    // The callback runs when the prompt ends, possibly long after this call, so it must not keep a
    // plain pointer to the delegate.
    QPointer<UpdateUserDriverDelegate> delegate = m_deps.delegate;
    m_deps.presenter->showUpdate(title(), text, [delegate] {
        if (delegate)
            delegate->standardUserDriverDidReceiveUserAttention();
    });
}

void UpdateChecker::alert(const QString &text)
{
    if (m_deps.delegate)
        m_deps.delegate->standardUserDriverWillShowModalAlert();
    if (m_deps.presenter)
        m_deps.presenter->showAlert(title(), text);
}
