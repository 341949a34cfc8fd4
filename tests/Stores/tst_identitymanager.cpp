/*
 * Runs IdentityManager against a local HTTP server and checks what it requests, caches, stores and
 * reports. One server and one ApiSession last for the whole class, while token state, settings,
 * server scenarios, recorded requests and the analytics fake start afresh for each test. Tests
 * build managers through makeManager(), wait for the fetch coroutines with QCoro::waitFor, and
 * then look at both ends: the manager's getters and signals, and the requests the server saw. A
 * fetch queued by a switch runs only once the event loop turns, so tests poll for its effect or
 * drain the queue before asserting that nothing happened.
 */
#include "Account/ApiSession.h"
#include "CrashLogText.h"
#include "DevServer.h"
#include "FakeAnalyticsClient.h"
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "FakeTokenProvider.h"
#include "IdentitiesRoutes.h"
#include "Installed.h"
#include "Stores/IdentityManager.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;

class TestIdentityManager : public QObject
{
    Q_OBJECT
    InstalledSettings m_suites; // the analytics calls read the stored opt-out there

private:
    // Declared ahead of the server and the session, so it is destroyed after both of them.
    std::unique_ptr<TestEnv> m_env;
    // Owns the route state that identities() exposes, and the origin that each manager is pointed
    // at.
    std::unique_ptr<DevServer> m_server;
    // The session is given this clock's address, so it stays declared before m_api and outlives
    // it.
    FakeClock m_clock;
    std::unique_ptr<ApiSession> m_api;
    // The session is given this object's address once, in initTestCase(). Tests therefore change
    // it in place; a separate provider object would not be noticed by the session.
    FakeTokenProvider m_tokens;
    // Shared by address with the managers of a test, which is how a second manager can see the
    // choice that an earlier one stored.
    FakeSettingsSuite m_settings;
    // Not among the manager's dependencies, yet the events arrive here, so it has to exist before
    // a test switches identities. A new object per test starts with no events.
    std::unique_ptr<FakeAnalyticsClient> m_analytics;

    // Mutable server-side data: a test that edits it does so before fetching, and init() resets it
    // for the next one.
    IdentitiesRouteState *identities() { return IdentitiesRoutes::state(*m_server); }
    // The active id is stored per channel, for example under "zantoc.active_identity_id.beta" for
    // the channel "beta".
    QString key(const QString &channel = u"production"_s) const { return u"zantoc.active_identity_id."_s + channel; }

    // Needs initTestCase() to have run, as it dereferences the server and passes on the session.
    // The manager reads its stored choice during construction, so a test that wants one puts it
    // into m_settings before calling this. An empty localize leaves the manager to its own label
    // lookup.
    std::unique_ptr<IdentityManager> makeManager(const QString &channel = u"production"_s,
                                                 std::function<QString(const QString &)> localize = {})
    {
        IdentityManager::Dependencies deps;
        deps.apiOrigin = m_server->origin();
        deps.api = m_api.get();
        deps.settings = &m_settings;
        deps.channel = channel;
        deps.localize = std::move(localize);
        return std::make_unique<IdentityManager>(deps);
    }

    // Keeps the order of availableIdentities(), so comparisons with this list check the order as
    // well as the content.
    static QStringList ids(const IdentityManager &manager)
    {
        QStringList list;
        for (const IdentityIndexItem &item : manager.availableIdentities())
            list.append(item.id);
        return list;
    }

    // Counts since the last clearRequests(). The id goes into the path as given, so one with
    // reserved characters has to be passed percent-encoded.
    int detailRequests(const QString &rawId)
    {
        return int(m_server->requestsTo(u"/api/v1/identities/"_s + rawId).size());
    }

    // Runs the event loop until everything queued before this call has run: a fetch queued earlier has then asked
    // for its token.
    static void drainQueuedCalls()
    {
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reached);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_server = std::make_unique<DevServer>();
        // Port 0 makes the system pick a free port, so parallel runs do not collide. If listening
        // fails, QVERIFY returns before the session exists, and Qt Test then runs none of the test
        // functions.
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_api = std::make_unique<ApiSession>(&m_clock, nullptr);
        m_api->setTokenProvider(&m_tokens);
    }

    // Qt Test calls this before each test function and again before each data row, so rows cannot
    // see each other's requests, settings or scenarios.
    void init()
    {
        // Assigned in place because the session keeps pointing at this same object; the assignment
        // also clears the call counters and the failure flag.
        m_tokens = FakeTokenProvider();
        m_tokens.token = u"good"_s;
        // Has to accept the same string that the provider hands out one line above, otherwise the
        // server would turn down the requests of every test.
        m_server->setTokenValidator([](const QString &token) { return token == u"good"_s; });
        m_server->clearScenarios();
        m_server->clearRequests();
        identities()->reset();
        m_settings.values.clear();
        m_analytics = std::make_unique<FakeAnalyticsClient>();
    }

    // Replies are children of the access manager that created them until they are deleted, so an
    // empty child list means that none is outstanding.
    void cleanup()
    {
        m_analytics.reset();
        // Requests of the test's manager still on the way finish before the next test (and before the network
        // goes at the end), so no fetch is left waiting on a reply that is destroyed unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(m_api->manager()->findChildren<QNetworkReply *>().isEmpty(), 10000);
    }

    // First refresh with nothing stored: the manager picks general-tech by itself, stores that
    // choice and loads its detail.
    void listActivatesGeneralTechAndFetchesItsDetail()
    {
        auto manager = makeManager();
        QSignalSpy loading(manager.get(), &IdentityManager::isLoadingChanged);
        QCoro::waitFor(manager->fetchAvailableIdentities());
        QCOMPARE(ids(*manager), (QStringList{u"general-tech"_s, u"doctor"_s}));
        // Two changes: to true when the list request starts and back to false when it ends.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!manager->isLoading());
        QVERIFY(crashLogText().contains(u"[IdentityManager] fetchAvailableIdentities done, count=2"_s));
        QCOMPARE(m_server->requestsTo(u"/api/v1/identities"_s).first().header("Authorization"),
                 QByteArray("Bearer good"));

        QCOMPARE(manager->activeIdentityId(), std::optional<QString>(u"general-tech"_s));
        QCOMPARE(m_settings.values.value(key()), QVariant(u"general-tech"_s));
        // An identity the manager picks by itself is not reported; switchingSendsOneEvent() covers
        // the switch that is.
        QVERIFY(m_analytics->eventsNamed(u"zantoc_app_identity_switched"_s).isEmpty());
        // The switch queues one fetch and the refresh awaits another (both run; the later reply is kept).
        QTRY_COMPARE_WITH_TIMEOUT(detailRequests(u"general-tech"_s), 2, 10000);
        QVERIFY(manager->identityCache().contains(u"general-tech"_s));
        QVERIFY(crashLogText().contains(u"fetchIdentityDetail ok id=general-tech"_s));

        QCOMPARE(manager->activeIdentityLabel(), std::optional<QString>(u"General Tech"_s));
        QCOMPARE(manager->activeIdentityDescription(), std::optional<QString>(u"Software and IT vocabulary"_s));
        QCOMPARE(manager->activeVocabularyId(), std::optional<QString>(u"vocab-tech-1"_s));
        QCOMPARE(manager->activeHotwordTexts(), (QStringList{u"Kubernetes"_s, u"gRPC"_s}));
        const QList<CorrectionRule> rules = manager->activeCorrections();
        QCOMPARE(rules.size(), 2);
        QCOMPARE(rules.at(0).misheard, std::optional<QStringList>({u"cooper netties"_s, u"cube nets"_s}));
        QCOMPARE(rules.at(1).correct, u"PostgreSQL"_s); // only "correct": no misheard forms, no note
        QVERIFY(!rules.at(1).misheard);
        QVERIFY(!rules.at(1).note);
        // The hotword getter gives only the texts; weight and language have to be read from the
        // cached detail.
        const auto &detail = manager->identityCache().value(u"general-tech"_s);
        QCOMPARE(detail.hotwords->first().weight, std::optional<qint64>(5));
        QCOMPARE(detail.hotwords->first().lang, std::optional<QString>(u"en"_s));

        // A cached detail is not fetched again.
        QCoro::waitFor(manager->fetchAvailableIdentities());
        // Two checks are needed here. The request count catches a detail fetch made inside the
        // refresh, which is already over when this number is taken. The token count catches one
        // that was merely queued: after draining it has asked for a token, though its request may
        // not have reached the server yet.
        const int tokenCalls = m_tokens.validTokenCalls;
        drainQueuedCalls();
        QCOMPARE(m_tokens.validTokenCalls, tokenCalls);
        QCOMPARE(detailRequests(u"general-tech"_s), 2);
    }

    // The server's doctor entry omits its optional keys. A missing count reads as 0, missing texts
    // stay unset, and a missing hotword list is unset in the detail but empty in
    // activeHotwordTexts().
    void missingOptionalKeys()
    {
        auto manager = makeManager();
        QCoro::waitFor(manager->fetchAvailableIdentities());
        const IdentityIndexItem doctor = manager->availableIdentities().at(1);
        QCOMPARE(doctor.correctionCount, 0);
        QVERIFY(!doctor.description);
        QVERIFY(!doctor.vocabularyId);

        QCoro::waitFor(manager->fetchIdentityDetail(u"doctor"_s));
        const IdentityDetail detail = manager->identityCache().value(u"doctor"_s);
        QVERIFY(detail.corrections.isEmpty());
        QVERIFY(!detail.hotwords);
        // The detail is already cached by the fetch above, so the getters can be checked right
        // after the switch without waiting.
        manager->switchIdentity(u"doctor"_s);
        QVERIFY(manager->activeHotwordTexts().isEmpty());
        QVERIFY(manager->activeCorrections().isEmpty());
        QVERIFY(!manager->activeIdentityDescription());
    }

    // The logged column separates two kinds of failure. A 200 reply whose "data" is present but
    // does not decode writes an error line; a reply without "data", a body that is no object, or
    // an error status ends the refresh without one.
    void badListLeavesEverything_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("logged");
        QTest::newRow("item without enabled")
            << 200 << QByteArray(R"({"data":[{"id":"x","label":"X","updatedAt":1}]})") << true;
        QTest::newRow("updatedAt not an integer")
            << 200 << QByteArray(R"({"data":[{"id":"x","label":"X","enabled":true,"updatedAt":"1"}]})") << true;
        QTest::newRow("data of the wrong type") << 200 << QByteArray(R"({"data":"nope"})") << true;
        QTest::newRow("data an object") << 200 << QByteArray(R"({"data":{"id":"x"}})") << true;
        QTest::newRow("data missing") << 200 << QByteArray(R"({"items":[]})") << false;
        QTest::newRow("not an object") << 200 << QByteArray(R"([1,2])") << false;
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"expired"})") << false;
        QTest::newRow("500") << 500 << QByteArray(R"({"data":[]})") << false;
    }
    void badListLeavesEverything()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, logged);
        // A good refresh comes first, so that there are two identities and an active one for the
        // bad reply to leave alone.
        auto manager = makeManager();
        QCoro::waitFor(manager->fetchAvailableIdentities());
        QCOMPARE(manager->availableIdentities().size(), 2);
        // The good refresh has logged its own "done" line, so only text added after this point may
        // be examined.
        const QString before = crashLogText();

        m_server->clearRequests();
        m_server->setScenario(u"identities.list.status"_s, status);
        m_server->setScenario(u"identities.list.body"_s, body);
        QCoro::waitFor(manager->fetchAvailableIdentities());
        QCOMPARE(manager->availableIdentities().size(), 2);
        QCOMPARE(manager->activeIdentityId(), std::optional<QString>(u"general-tech"_s));
        QVERIFY(!manager->isLoading());
        QCOMPARE(m_server->requests().size(), 1); // no retry
        // Not even the 401 row makes the manager ask the provider for a new token.
        QVERIFY(m_tokens.refreshTriggers.isEmpty());
        const QString added = crashLogText().mid(before.size());
        QVERIFY(added.contains(u"fetchAvailableIdentities start"_s));
        QCOMPARE(added.contains(u"fetchAvailableIdentities failed \u2014 error: "_s), logged);
        QVERIFY(!added.contains(u"fetchAvailableIdentities done"_s));
    }

    // Same split as for the list: "data" that is present but wrong is logged, and null counts as
    // present, while a missing "data" or an error status is not logged.
    void badDetailLeavesCache_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("logged");
        QTest::newRow("data an array") << 200 << QByteArray(R"({"data":[]})") << true;
        QTest::newRow("data null") << 200 << QByteArray(R"({"data":null})") << true;
        QTest::newRow("rule without correct")
            << 200
            << QByteArray(
                   R"({"data":{"id":"d","label":"D","enabled":true,"updatedAt":1,"corrections":[{"note":"n"}]}})")
            << true;
        QTest::newRow("no data") << 200 << QByteArray(R"({})") << false;
        QTest::newRow("404") << 404 << QByteArray() << false;
    }
    void badDetailLeavesCache()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, logged);
        // No list is fetched here. A detail can be requested for an id the manager has not listed,
        // and the cache starts empty, so any entry would come from the bad reply.
        auto manager = makeManager();
        m_server->setScenario(u"identities.detail.status"_s, status);
        m_server->setScenario(u"identities.detail.body"_s, body);
        const QString before = crashLogText();
        QCoro::waitFor(manager->fetchIdentityDetail(u"d"_s));
        QVERIFY(manager->identityCache().isEmpty());
        QCOMPARE(crashLogText().mid(before.size()).contains(u"fetchIdentityDetail failed id=d \u2014 error: "_s),
                 logged);
    }

    void tokenUnavailableSendsNothing()
    {
        m_tokens.failValidToken = true;
        auto manager = makeManager();
        QSignalSpy loading(manager.get(), &IdentityManager::isLoadingChanged);
        QCoro::waitFor(manager->fetchAvailableIdentities());
        QCoro::waitFor(manager->fetchIdentityDetail(u"doctor"_s));
        QVERIFY(m_server->requests().isEmpty());
        // The token is obtained before loading is announced, so a failure there causes no flicker
        // of isLoading: 0 changes instead of the usual 2.
        QCOMPARE(loading.count(), 0);
    }

    // A stored id that the refreshed list no longer offers is replaced by general-tech, in memory
    // and in the settings.
    void vanishedActiveIdentityFallsBackToGeneralTech()
    {
        m_settings.values.insert(key(), u"lawyer"_s); // disabled on the server
        auto manager = makeManager();
        QCOMPARE(manager->activeIdentityId(), std::optional<QString>(u"lawyer"_s));
        // Before any refresh: the label is the id, nothing else is known.
        QCOMPARE(manager->activeIdentityLabel(), std::optional<QString>(u"lawyer"_s));
        QCOMPARE(manager->activeIdentityDisplayName(), std::optional<QString>(u"lawyer"_s));
        QVERIFY(!manager->activeVocabularyId());
        QVERIFY(manager->activeCorrections().isEmpty());

        QCoro::waitFor(manager->fetchAvailableIdentities());
        QCOMPARE(manager->activeIdentityId(), std::optional<QString>(u"general-tech"_s));
        QCOMPARE(m_settings.values.value(key()), QVariant(u"general-tech"_s));
        // The active id went from lawyer to general-tech, but as the manager's own correction it
        // is not reported as a switch.
        QVERIFY(m_analytics->eventsNamed(u"zantoc_app_identity_switched"_s).isEmpty());
        QVERIFY(detailRequests(u"general-tech"_s) >= 1);
        QVERIFY(manager->identityCache().contains(u"general-tech"_s));
    }

    // Without general-tech there is no second choice: doctor is available but is not picked, and
    // the stored id is removed rather than left pointing at a missing identity.
    void noGeneralTechLeavesNoneActive()
    {
        // The first entry is general-tech; the refresh in the first test lists it ahead of doctor.
        identities()->identities.removeFirst();
        m_settings.values.insert(key(), u"lawyer"_s);
        auto manager = makeManager();
        QCoro::waitFor(manager->fetchAvailableIdentities());
        QVERIFY(!manager->activeIdentityId());
        QVERIFY(!m_settings.values.contains(key()));
        QCOMPARE(ids(*manager), QStringList{u"doctor"_s});
    }

    // An event is sent only for a change from one identity to a different one. Of the four
    // switches up to nullopt, none to lawyer, lawyer to lawyer and doctor to none send nothing,
    // and lawyer to doctor sends the single event.
    void switchingSendsOneEvent()
    {
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &IdentityManager::activeIdentityIdChanged);
        manager->switchIdentity(u"lawyer"_s); // from none
        manager->switchIdentity(u"lawyer"_s); // to itself
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_analytics->eventsNamed(u"zantoc_app_identity_switched"_s).isEmpty());
        manager->switchIdentity(u"doctor"_s);
        const auto events = m_analytics->eventsNamed(u"zantoc_app_identity_switched"_s);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().properties, (QVariantMap{{u"identity_id"_s, u"doctor"_s}}));
        QCOMPARE(m_settings.values.value(key()), QVariant(u"doctor"_s));
        manager->switchIdentity(std::nullopt);
        QVERIFY(!manager->activeIdentityId());
        QVERIFY(!m_settings.values.contains(key()));
        QCOMPARE(m_analytics->eventsNamed(u"zantoc_app_identity_switched"_s).size(), 1);
        // The switch fetched each uncached detail on the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(detailRequests(u"doctor"_s), 1, 10000);
        // lawyer was named twice before the event loop could turn and cache its detail, so more
        // than one request is accepted here.
        QTRY_VERIFY_WITH_TIMEOUT(detailRequests(u"lawyer"_s) >= 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(manager->identityCache().contains(u"doctor"_s), 10000);

        // Switching to a cached identity starts no request.
        m_server->clearRequests();
        const int tokenCalls = m_tokens.validTokenCalls;
        manager->switchIdentity(u"doctor"_s);
        drainQueuedCalls();
        QCOMPARE(m_tokens.validTokenCalls, tokenCalls);
        QVERIFY(m_server->requests().isEmpty());
    }

    // The slash and the question mark must be escaped, as %2F and %3F. Left raw, they would split
    // the id into two segments and a query.
    void detailIdIsOneSegment()
    {
        auto manager = makeManager();
        QCoro::waitFor(manager->fetchIdentityDetail(u"a/b?c"_s));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().path, u"/api/v1/identities/a%2Fb%3Fc"_s);
        QCoro::waitFor(manager->fetchIdentityDetail(u".."_s));
        QCOMPARE(m_server->requests().size(), 1); // dot segments would reach the list endpoint: not sent
    }

    void channelsKeepTheirOwnChoice()
    {
        {
            // This manager is gone at the end of the block, so betaAgain can know the choice only
            // from the settings.
            auto beta = makeManager(u"beta"_s);
            beta->switchIdentity(u"doctor"_s);
        }
        QCOMPARE(m_settings.values.value(key(u"beta"_s)), QVariant(u"doctor"_s));
        auto production = makeManager(u"production"_s);
        QVERIFY(!production->activeIdentityId());
        auto betaAgain = makeManager(u"beta"_s);
        QCOMPARE(betaAgain->activeIdentityId(), std::optional<QString>(u"doctor"_s));
        // An empty or mistyped stored value leaves no identity active.
        m_settings.values.insert(key(), QString());
        QVERIFY(!makeManager()->activeIdentityId());
        // A number is not converted to the id "5"; only a stored string counts.
        m_settings.values.insert(key(), 5);
        QVERIFY(!makeManager()->activeIdentityId());
    }

    void localizedLabel()
    {
        // The lookup is asked for "identity." plus the id. Returning the key unchanged means there
        // is no translation, and the label from the server is used, as for general-tech below.
        auto manager = makeManager(u"production"_s,
                                   [](const QString &key) { return key == u"identity.doctor"_s ? u"Arzt"_s : key; });
        QCoro::waitFor(manager->fetchAvailableIdentities());
        QCOMPARE(manager->localizedLabel(u"general-tech"_s, u"General Tech"_s), u"General Tech"_s);
        QCOMPARE(manager->localizedLabel(u"doctor"_s, u"Doctor"_s), u"Arzt"_s);
        QCOMPARE(manager->activeIdentityDisplayName(), std::optional<QString>(u"General Tech"_s));
        QSignalSpy derived(manager.get(), &IdentityManager::derivedValuesChanged);
        manager->switchIdentity(u"doctor"_s);
        // At least one, because the number of notifications per switch is not part of what is
        // promised.
        QVERIFY(derived.count() >= 1);
        QCOMPARE(manager->activeIdentityDisplayNameText(), u"Arzt"_s);
        QCOMPARE(makeManager()->localizedLabel(u"doctor"_s, u"Doctor"_s), u"Doctor"_s); // Qt's table has none
    }
};

// Provides a QCoreApplication, which the network requests and queued calls need, without requiring
// a display.
QTEST_GUILESS_MAIN(TestIdentityManager)
#include "tst_identitymanager.moc"
