/*
 * Keeps what the app reports to analytics in memory, for a test to read back. Construction puts
 * the object in AnalyticsTracker, which from then on can hand it calls; one mutex guards all the
 * recorded state, and the getters return copies, so a result does not change while calls go on
 * arriving. The opt-out flag drops nothing: it is stamped on each event as it is captured.
 */
#include "FakeAnalyticsClient.h"

#include "Account/AnalyticsTracker.h"

using namespace Qt::StringLiterals;

FakeAnalyticsClient::FakeAnalyticsClient()
{
    AnalyticsTracker::installClient(this);
}

FakeAnalyticsClient::~FakeAnalyticsClient()
{
    // Another client may have been installed since; that one must stay in place.
    if (AnalyticsTracker::client() == this)
        AnalyticsTracker::installClient(nullptr);
}

void FakeAnalyticsClient::setup(const AnalyticsConfig &)
{
    QMutexLocker lock(&m_mutex);
    ++m_setups;
    m_calls << u"setup"_s;
}

void FakeAnalyticsClient::registerSuperProperties(const QVariantMap &properties)
{
    QMutexLocker lock(&m_mutex);
    // Merges into what is there: {a: 1, b: 2} followed by {b: 3} leaves {a: 1, b: 3}.
    m_super.insert(properties);
    m_calls << u"registerSuperProperties"_s;
}

void FakeAnalyticsClient::capture(const QString &event, const QVariantMap &properties)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({event, properties, m_optedOut});
    m_calls << u"capture:"_s + event;
}

void FakeAnalyticsClient::identify(const QString &distinctId, const QVariantMap &userProperties)
{
    QMutexLocker lock(&m_mutex);
    m_identifies.append({distinctId, userProperties});
    m_calls << u"identify"_s;
}

// Only the call is noted; super properties, identities and the opt-out flag stay as they were.
void FakeAnalyticsClient::reset()
{
    QMutexLocker lock(&m_mutex);
    m_calls << u"reset"_s;
}

void FakeAnalyticsClient::optOut()
{
    QMutexLocker lock(&m_mutex);
    m_optedOut = true;
    m_calls << u"optOut"_s;
}

void FakeAnalyticsClient::optIn()
{
    QMutexLocker lock(&m_mutex);
    m_optedOut = false;
    m_calls << u"optIn"_s;
}

QStringList FakeAnalyticsClient::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QList<FakeAnalyticsClient::Event> FakeAnalyticsClient::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

// Filters by the flag stored with each event, so a later optOut() or optIn() does not change which
// earlier events are listed.
QList<FakeAnalyticsClient::Event> FakeAnalyticsClient::sent() const
{
    QMutexLocker lock(&m_mutex);
    QList<Event> result;
    for (const Event &e : m_events)
        if (!e.whileOptedOut)
            result.append(e);
    return result;
}

QList<FakeAnalyticsClient::Event> FakeAnalyticsClient::eventsNamed(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    QList<Event> result;
    for (const Event &e : m_events)
        if (e.name == name)
            result.append(e);
    return result;
}

QList<FakeAnalyticsClient::Identify> FakeAnalyticsClient::identifies() const
{
    QMutexLocker lock(&m_mutex);
    return m_identifies;
}

QVariantMap FakeAnalyticsClient::superProperties() const
{
    QMutexLocker lock(&m_mutex);
    return m_super;
}

bool FakeAnalyticsClient::isOptedOut() const
{
    QMutexLocker lock(&m_mutex);
    return m_optedOut;
}

int FakeAnalyticsClient::setupCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_setups;
}

// Empties the three lists only. Super properties, the opt-out flag and the setup count carry on,
// so events captured after a clear() can still be marked as opted out.
void FakeAnalyticsClient::clear()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
    m_events.clear();
    m_identifies.clear();
}
