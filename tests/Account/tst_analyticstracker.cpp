/*
 * Checks what the analytics functions hand to their client, first with a fake client that records
 * the calls, then with the HTTP client posting to a local server. The tracker is reached through
 * free functions, so the installed client and the two settings suites are state shared by the
 * whole process: the suites are installed once and emptied before every test. The opt-out switch
 * is kept in the first suite under "analytics.optedOut". The HTTP tests run on a fake clock, so a
 * flush by interval comes when the test advances it, while the network waits use real time.
 */
#include "Account/AnalyticsHttpClient.h"
#include "Account/AnalyticsTracker.h"
#include "Core/SettingsSuites.h"
#include "DevServer.h"
#include "FakeAnalyticsClient.h"
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// One row of the event table: `send` makes a single tracker call, `name` and `properties` are
// exactly what the client must then receive. The call is wrapped in a closure so that building the
// table sends nothing.
struct EventCase {
    const char *row;
    std::function<void()> send;
    QString name;
    QVariantMap properties;
};

// Built afresh by the data function and again by each row's test. The two meet through the list
// index, so the order must not depend on anything that changes between calls.
QList<EventCase> eventCases()
{
    using namespace AnalyticsTracker;
    // Empty optional arguments are reported as a fixed word, and the word differs by property:
    // "unknown" for email_domain, "nil" for scope, "none" for identity_id. The rows pin each of
    // them, since a changed word would split the reported data.
    return {
        {"permission result",
         [] { trackPermissionResult(u"microphone"_s, true); },
         u"zantoc_app_permission_result"_s,
         {{u"type"_s, u"microphone"_s}, {u"granted"_s, true}}},
        {"first login",
         [] { trackFirstLoginCompleted(u"logto"_s, u"example.com"_s); },
         u"zantoc_app_first_login_completed"_s,
         {{u"auth_provider"_s, u"logto"_s}, {u"email_domain"_s, u"example.com"_s}}},
        {"first login without domain",
         [] { trackFirstLoginCompleted(u"logto"_s, QString()); },
         u"zantoc_app_first_login_completed"_s,
         {{u"auth_provider"_s, u"logto"_s}, {u"email_domain"_s, u"unknown"_s}}},
        {"refresh token issued",
         [] { trackLoginRefreshToken(true, u"openid offline_access"_s); },
         u"zantoc_app_auth_login_refresh_token"_s,
         {{u"issued"_s, true}, {u"scope"_s, u"openid offline_access"_s}}},
        {"refresh token without scope",
         [] { trackLoginRefreshToken(false, QString()); },
         u"zantoc_app_auth_login_refresh_token"_s,
         {{u"issued"_s, false}, {u"scope"_s, u"nil"_s}}},
        {"refresh transient",
         [] { trackAuthRefreshTransient(u"timer"_s, u"http_500"_s); },
         u"zantoc_app_auth_refresh_transient"_s,
         {{u"trigger"_s, u"timer"_s}, {u"reason"_s, u"http_500"_s}}},
        {"refresh rejected",
         [] { trackAuthRefreshRejected(u"user"_s, 0); },
         u"zantoc_app_auth_refresh_rejected"_s,
         {{u"trigger"_s, u"user"_s}, {u"status"_s, 0}}},
        {"dictation started",
         [] { trackDictationStarted(u"s1"_s, u"realtime"_s, u"general-tech"_s); },
         u"zantoc_app_dictation_started"_s,
         {{u"session_id"_s, u"s1"_s}, {u"mode"_s, u"realtime"_s}, {u"identity_id"_s, u"general-tech"_s}}},
        {"dictation started without identity",
         [] { trackDictationStarted(u"s1"_s, u"realtime"_s, QString()); },
         u"zantoc_app_dictation_started"_s,
         {{u"session_id"_s, u"s1"_s}, {u"mode"_s, u"realtime"_s}, {u"identity_id"_s, u"none"_s}}},
        {"dictation failed",
         [] { trackDictationFailed(u"s1"_s, u"connection_failed"_s, u"finalize"_s); },
         u"zantoc_app_dictation_failed"_s,
         {{u"session_id"_s, u"s1"_s}, {u"error_code"_s, u"connection_failed"_s}, {u"phase"_s, u"finalize"_s}}},
        {"dictation retry",
         [] { trackDictationRetry(u"s1"_s, 2, u"disconnect"_s); },
         u"zantoc_app_dictation_retry"_s,
         {{u"session_id"_s, u"s1"_s}, {u"retry_index"_s, 2}, {u"reason"_s, u"disconnect"_s}}},
        {"dictation cancelled",
         [] { trackDictationCancelled(u"s1"_s, 1234, true); },
         u"zantoc_app_dictation_cancelled"_s,
         {{u"session_id"_s, u"s1"_s}, {u"elapsed_ms"_s, 1234}, {u"had_partial"_s, true}}},
        {"result used",
         [] { trackResultUsed(u"s1"_s, u"autowrite"_s); },
         u"zantoc_app_result_used"_s,
         {{u"session_id"_s, u"s1"_s}, {u"via"_s, u"autowrite"_s}}},
        {"postprocess used",
         [] { trackPostprocessUsed(u"s1"_s, false); },
         u"zantoc_app_postprocess_used"_s,
         {{u"session_id"_s, u"s1"_s}, {u"enabled"_s, false}}},
        {"launched", [] { trackLaunched(true); }, u"zantoc_app_launched"_s, {{u"is_first_launch"_s, true}}},
        {"login started", [] { trackLoginStarted(); }, u"zantoc_app_login_started"_s, {}},
        {"login result",
         [] { trackLoginResult(u"cancelled"_s); },
         u"zantoc_app_login_result"_s,
         {{u"result"_s, u"cancelled"_s}}},
        {"refresh succeeded",
         [] { trackAuthRefreshSucceeded(u"bootstrap"_s); },
         u"zantoc_app_auth_refresh_succeeded"_s,
         {{u"trigger"_s, u"bootstrap"_s}}},
        {"identity switched",
         [] { trackIdentitySwitched(u"id-2"_s); },
         u"zantoc_app_identity_switched"_s,
         {{u"identity_id"_s, u"id-2"_s}}},
        {"permission prompted",
         [] { trackPermissionPrompted(u"accessibility"_s); },
         u"zantoc_app_permission_prompted"_s,
         {{u"type"_s, u"accessibility"_s}}},
        {"dictation committed",
         [] { trackDictationCommitted(u"s1"_s, 5000, 5400, 42, 1); },
         u"zantoc_app_dictation_committed"_s,
         {{u"session_id"_s, u"s1"_s},
          {u"duration_ms"_s, 5000},
          {u"latency_ms"_s, 5400},
          {u"char_count"_s, 42},
          {u"retry_count"_s, 1}}},
        {"dictation pipeline",
         [] {
             // The values are positional, so their order must match the fields of the argument
             // type. The sample is consistent, 300 + 800 + 40 = 1140 from stop to write, and the
             // differing timings make two swapped fields show up as a failed comparison.
             trackDictationPipeline({u"s1"_s, 5000, 300, 800, 40, 1140, 0, u"realtime"_s, 42, 3, false});
         },
         u"zantoc_app_dictation_pipeline"_s,
         {{u"session_id"_s, u"s1"_s},
          {u"recording_ms"_s, 5000},
          {u"asr_finalize_ms"_s, 300},
          {u"llm_ms"_s, 800},
          {u"write_ms"_s, 40},
          {u"stop_to_write_ms"_s, 1140},
          {u"retry_count"_s, 0},
          {u"via"_s, u"realtime"_s},
          {u"char_count"_s, 42},
          {u"meaning_units"_s, 3},
          {u"llm_skipped"_s, false}}},
        {"first dictation",
         [] { trackFirstDictationSuccess(17); },
         u"zantoc_app_first_dictation_success"_s,
         {{u"seconds_since_launch"_s, 17}}},
        {"merge copy", [] { trackMergeCopyUsed(3); }, u"zantoc_app_merge_copy_used"_s, {{u"record_count"_s, 3}}},
        {"retranscribe",
         [] { trackRetranscribeUsed(u"history"_s); },
         u"zantoc_app_retranscribe_used"_s,
         {{u"source"_s, u"history"_s}}},
    };
}
} // namespace

class TestAnalyticsTracker : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;
    // The tests store and read the opt-out in this suite; the other one is there because install()
    // takes both.
    FakeSettingsSuite m_appGroup;
    FakeSettingsSuite m_standard;

private Q_SLOTS:
    // The suites are installed by address, so they are members that live as long as the test
    // object, not locals of this function.
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        SettingsSuites::install(&m_appGroup, &m_standard);
    }
    // Qt Test runs this before every test function and every data row. It matters for the order of
    // tests: optInCallsClientEvenWhenNeverOptedOut() leaves a stored opt-out behind, which would
    // silence the events of the tests after it.
    void init()
    {
        m_appGroup.values.clear();
        m_standard.values.clear();
    }

    // Pins the order of the start-up calls: the client is set up, then given its super properties,
    // and the stored opt-out is applied last.
    void setupRegistersSuperPropertiesThenStoredOptOut()
    {
        // Stored before setup() runs, because setup() is what passes the stored choice on to the
        // client.
        m_appGroup.values.insert(u"analytics.optedOut"_s, true);
        FakeAnalyticsClient client;
        AnalyticsTracker::setup();
        QCOMPARE(client.calls(), (QStringList{u"setup"_s, u"registerSuperProperties"_s, u"optOut"_s}));
        const QVariantMap super = client.superProperties();
        QCOMPARE(super.value(u"project"_s).toString(), u"zantoc_app"_s);
        QCOMPARE(super.value(u"channel"_s).toString(), u"production"_s);
        QCOMPARE(super.value(u"app_version"_s).toString(), u"0.1.0"_s);
        // The text depends on the machine running the test, so it is compared with the tracker's
        // own function, and only the "Linux " part is fixed.
        QCOMPARE(super.value(u"os_version"_s).toString(), AnalyticsTracker::osVersion());
        QVERIFY(super.value(u"os_version"_s).toString().contains(u"Linux "_s));

        AnalyticsTracker::trackLoginStarted();
        QVERIFY(client.events().isEmpty());
    }

    // A service may capture before the shell ran setup(): the stored opt-out still holds from the first event.
    void optOutHoldsFromFirstEventWithoutSetup()
    {
        m_appGroup.values.insert(u"analytics.optedOut"_s, true);
        FakeAnalyticsClient client;
        AnalyticsTracker::trackDictationStarted(u"s"_s, u"realtime"_s, QString());
        // The same list as after setup(), minus "setup" itself: the first tracked event makes the
        // tracker register the properties and apply the opt-out, and only then is the event
        // considered.
        QCOMPARE(client.calls(), (QStringList{u"registerSuperProperties"_s, u"optOut"_s}));
        QVERIFY(client.events().isEmpty());

        AnalyticsTracker::setOptedOut(false);
        // Compared as a QVariant holding a bool, because the stored type counts; see
        // nonBooleanOptOutCountsAsOptedIn().
        QCOMPARE(m_appGroup.values.value(u"analytics.optedOut"_s), QVariant(false));
        AnalyticsTracker::trackLoginStarted();
        // One event, not two: the dictation event tracked while opted out was dropped, not kept
        // for later.
        QCOMPARE(client.sent().size(), 1);
        QCOMPARE(client.calls().last(), u"capture:zantoc_app_login_started"_s);
    }

    // The choice is forwarded to the client even when it changes nothing in the tracker, since the
    // client may hold an opt-out state of its own.
    void optInCallsClientEvenWhenNeverOptedOut()
    {
        FakeAnalyticsClient client;
        AnalyticsTracker::setup();
        AnalyticsTracker::setOptedOut(false);
        QCOMPARE(client.calls().last(), u"optIn"_s);
        AnalyticsTracker::setOptedOut(true);
        QCOMPARE(client.calls().last(), u"optOut"_s);
        // Opting out does three things, checked in turn: it tells the client, it stores the
        // choice, and it stops later events.
        QCOMPARE(m_appGroup.values.value(u"analytics.optedOut"_s), QVariant(true));
        QVERIFY(AnalyticsTracker::isOptedOut());
        AnalyticsTracker::trackLaunched(false);
        QVERIFY(client.events().isEmpty());
    }

    // QVariant::toBool() turns the text "true" into true, so this passes only if the tracker looks
    // at the stored type and takes anything but a real bool as no choice.
    void nonBooleanOptOutCountsAsOptedIn()
    {
        m_appGroup.values.insert(u"analytics.optedOut"_s, u"true"_s);
        FakeAnalyticsClient client;
        AnalyticsTracker::setup();
        QVERIFY(!client.calls().contains(u"optOut"_s));
        AnalyticsTracker::trackLaunched(true);
        QCOMPARE(client.sent().size(), 1);
    }

    // The row carries just the index into eventCases(), which keeps the test column a plain int
    // rather than a type with closures in it.
    void eventsCarryFixedNamesAndKeys_data()
    {
        QTest::addColumn<int>("index");
        const auto cases = eventCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).row) << i;
    }
    void eventsCarryFixedNamesAndKeys()
    {
        QFETCH(int, index);
        // Copied by value: at() refers into a temporary list that is gone after this statement.
        const EventCase c = eventCases().at(index);
        FakeAnalyticsClient client;
        c.send();
        // Exactly one event per call, and the property maps are compared whole, so an extra key
        // fails as surely as a missing or renamed one.
        QCOMPARE(client.events().size(), 1);
        QCOMPARE(client.events().first().name, c.name);
        QCOMPARE(client.events().first().properties, c.properties);
    }

    // A missing domain leaves the user properties empty here, unlike the first-login event, which
    // reports "unknown". A placeholder would be stored on the user as if it were a domain.
    void identifyWithAndWithoutDomain()
    {
        FakeAnalyticsClient client;
        AnalyticsTracker::identify(u"user-1"_s, u"example.com"_s);
        AnalyticsTracker::identify(u"user-2"_s);
        AnalyticsTracker::reset();
        const auto ids = client.identifies();
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.at(0).distinctId, u"user-1"_s);
        QCOMPARE(ids.at(0).userProperties, (QVariantMap{{u"email_domain"_s, u"example.com"_s}}));
        QCOMPARE(ids.at(1).distinctId, u"user-2"_s);
        QVERIFY(ids.at(1).userProperties.isEmpty());
        QCOMPARE(client.calls().last(), u"reset"_s);
    }

    // The parser gets the os-release text and the kernel release as arguments, so these rows do
    // not depend on the machine. PRETTY_NAME is taken with double quotes, single quotes or none.
    void osVersionText_data()
    {
        QTest::addColumn<QByteArray>("osRelease");
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debian")
            << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"_ba
            << u"6.1.0-18-amd64"_s << u"Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"_s;
        QTest::newRow("unquoted") << "PRETTY_NAME=Arch\n"_ba << u"6.7.1"_s << u"Arch, Linux 6.7.1"_s;
        QTest::newRow("single quotes") << "PRETTY_NAME='Fedora 39'\n"_ba << u"6.5"_s << u"Fedora 39, Linux 6.5"_s;
        // Without a system name the separator goes too: the result is "Linux 6.1.0", not ", Linux
        // 6.1.0". In the next row the kernel is empty as well and becomes "unknown".
        QTest::newRow("no os-release") << QByteArray() << u"6.1.0"_s << u"Linux 6.1.0"_s;
        QTest::newRow("no kernel") << QByteArray() << QString() << u"Linux unknown"_s;
    }
    void osVersionText()
    {
        QFETCH(QByteArray, osRelease);
        QFETCH(QString, kernel);
        QFETCH(QString, expected);
        QCOMPARE(AnalyticsTracker::osVersionFrom(osRelease, kernel), expected);
    }

    void noClientNoBuildKeyDropsEverything()
    {
        AnalyticsTracker::installClient(nullptr);
        AnalyticsTracker::setup(); // the default build has no key or host: nothing is created
        QCOMPARE(AnalyticsTracker::client(), nullptr);
        // There is nothing to compare: the call must simply return when no client is installed.
        AnalyticsTracker::trackLoginStarted();
    }

    // The host must be a bare origin: a path or user info disqualifies it. Plain http is accepted
    // for a loopback address, as the next test needs, but not for a remote host, where events
    // would travel unencrypted.
    void httpSenderUsableConfig_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https") << u"phc_key"_s << u"https://eu.example.com"_s << true;
        QTest::newRow("loopback http") << u"phc_key"_s << u"http://127.0.0.1:9000"_s << true;
        QTest::newRow("remote http") << u"phc_key"_s << u"http://example.com"_s << false;
        QTest::newRow("no key") << QString() << u"https://eu.example.com"_s << false;
        QTest::newRow("no host") << u"phc_key"_s << QString() << false;
        QTest::newRow("path") << u"phc_key"_s << u"https://eu.example.com/x"_s << false;
        QTest::newRow("user info") << u"phc_key"_s << u"https://a:b@eu.example.com"_s << false;
        QTest::newRow("file") << u"phc_key"_s << u"file:///tmp/x"_s << false;
    }
    void httpSenderUsableConfig()
    {
        QFETCH(QString, key);
        QFETCH(QString, host);
        QFETCH(bool, usable);
        AnalyticsConfig config;
        config.projectKey = key;
        config.host = host;
        QCOMPARE(AnalyticsHttpClient::isUsable(config), usable);
    }

    // Follows events from the tracker to the posted JSON. The first batch is sent because it is
    // full, the second because the interval has passed.
    void httpSenderBatchesWithSuperPropertiesAndIdentity()
    {
        DevServer server;
        QVERIFY(server.listen());
        server.addRoute("POST", u"/batch/"_s, [](const QHttpServerRequest &request, QTcpSocket *socket) {
            DevServer::respond(request, socket, 200, R"({"status":1})");
        });
        // This clock stands still until advanced, so the first batch cannot be the work of the
        // flush interval; only the number of queued events can trigger it.
        FakeClock clock;
        QNetworkAccessManager network;
        AnalyticsHttpClient sender(&network, &clock);
        AnalyticsTracker::installClient(&sender);
        AnalyticsConfig config;
        config.projectKey = u"phc_test"_s;
        config.host = server.origin();
        // Set up directly, with the local server as host, because AnalyticsTracker::setup()
        // creates nothing in a build without key and host.
        sender.setup(config);

        // The identify call takes a place in the batch as well. With a batch size of 20, for
        // instance, it and 19 merge events (i from 0 to 18) fill the batch exactly.
        AnalyticsTracker::identify(u"user-9"_s, u"example.com"_s);
        for (int i = 0; i < AnalyticsHttpClient::batchSize - 1; ++i)
            AnalyticsTracker::trackMergeCopyUsed(i);
        // Created after the batch was filled, yet it misses nothing: the answer needs the event
        // loop, which first runs inside wait().
        QSignalSpy finished(&sender, &AnalyticsHttpClient::batchFinished);
        QVERIFY(finished.wait(10000));
        // The signal carries the HTTP status and then the number of events in the batch.
        QCOMPARE(finished.first().at(0).toInt(), 200);
        QCOMPARE(finished.first().at(1).toInt(), AnalyticsHttpClient::batchSize);

        const auto posted = server.requestsTo(u"/batch/"_s);
        QCOMPARE(posted.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posted.first().body).object();
        QCOMPARE(body.value(u"api_key"_s).toString(), u"phc_test"_s);
        const QJsonArray batch = body.value(u"batch"_s).toArray();
        QCOMPARE(batch.size(), AnalyticsHttpClient::batchSize);
        // Order is kept: the identify call made first is the first entry, and the events after it
        // carry its id "user-9".
        QCOMPARE(batch.at(0).toObject().value(u"event"_s).toString(), u"$identify"_s);
        const QJsonObject last = batch.last().toObject();
        QCOMPARE(last.value(u"event"_s).toString(), u"zantoc_app_merge_copy_used"_s);
        QCOMPARE(last.value(u"distinct_id"_s).toString(), u"user-9"_s);
        const QJsonObject props = last.value(u"properties"_s).toObject();
        // The loop stops at i = batchSize - 2, the record_count of the last event. The super
        // properties are merged into the same object.
        QCOMPARE(props.value(u"record_count"_s).toInt(), AnalyticsHttpClient::batchSize - 2);
        QCOMPARE(props.value(u"project"_s).toString(), u"zantoc_app"_s);
        QCOMPARE(props.value(u"channel"_s).toString(), u"production"_s);

        // A partial batch waits for the flush interval on the clock.
        AnalyticsTracker::trackLoginStarted();
        QTRY_COMPARE_WITH_TIMEOUT(sender.queuedCount(), 1, 5000);
        // Lets pending work run before the clock moves, so that a flush wait armed there is
        // counted from the time before the advance.
        QCoreApplication::processEvents();
        clock.advance(AnalyticsHttpClient::flushIntervalMs);
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requestsTo(u"/batch/"_s).size(), 2);
        // The tracker keeps the address of the local sender, so it must be uninstalled before the
        // sender goes out of scope.
        AnalyticsTracker::installClient(nullptr);
    }

    // Drives the sender without the tracker. A batch answered with 503 returns to the queue and
    // goes out again after the interval; opting out empties the queue.
    void httpSenderRequeuesServerErrorAndOptOutDropsQueue()
    {
        DevServer server;
        QVERIFY(server.listen());
        int answers = 0;
        server.addRoute("POST", u"/batch/"_s, [&answers](const QHttpServerRequest &request, QTcpSocket *socket) {
            // The counter is raised after the comparison: the first request gets 503, the later
            // ones 200.
            DevServer::respond(request, socket, answers++ == 0 ? 503 : 200, "{}");
        });
        FakeClock clock;
        QNetworkAccessManager network;
        AnalyticsHttpClient sender(&network, &clock);
        AnalyticsConfig config;
        config.projectKey = u"phc_test"_s;
        config.host = server.origin();
        sender.setup(config);
        QSignalSpy finished(&sender, &AnalyticsHttpClient::batchFinished);

        sender.capture(u"zantoc_app_login_started"_s, {});
        QTRY_COMPARE_WITH_TIMEOUT(sender.queuedCount(), 1, 5000);
        // Sends the single event at once, without a full batch and without moving the clock.
        sender.flush();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().at(0).toInt(), 503);
        // The event is back in the queue; had the sender dropped it on the error, the count would
        // be 0 and nothing would be left to retry.
        QCOMPARE(sender.queuedCount(), 1);
        clock.advance(AnalyticsHttpClient::flushIntervalMs);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
        QCOMPARE(finished.last().at(0).toInt(), 200);
        QCOMPARE(sender.queuedCount(), 0);

        sender.capture(u"zantoc_app_login_started"_s, {});
        QCOMPARE(sender.queuedCount(), 1);
        // Opting out discards what was already queued, not just what follows, so an event captured
        // before the choice is not sent after it.
        sender.optOut();
        QCOMPARE(sender.queuedCount(), 0);
        // While opted out, an event is refused on entry, so the queue stays empty.
        sender.capture(u"zantoc_app_login_started"_s, {});
        QCOMPARE(sender.queuedCount(), 0);
    }
};

// Runs with a QCoreApplication: the network code needs an event loop, but no display.
QTEST_GUILESS_MAIN(TestAnalyticsTracker)
#include "tst_analyticstracker.moc"
