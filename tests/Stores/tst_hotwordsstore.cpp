/*
 * Checks the hotword store end to end: a real store object talks over HTTP to an in-process
 * development server, with time and tokens faked. initTestCase starts the server once, init puts
 * the shared fixture back to a known state before a test, and makeStore builds a store on the
 * shared data folder. A typical test presets the server's items or overrides one route's answer,
 * awaits a store coroutine with QCoro::waitFor, then compares the result, the store's list, the
 * recorded requests and the log. Building a second store on the same folder shows what really
 * reached the cache file.
 */
#include "Account/ApiSession.h"
#include "Core/BuildChannel.h"
#include "Core/TextRules.h"
#include "CrashLogText.h"
#include "DevServer.h"
#include "FakeClock.h"
#include "FakeTokenProvider.h"
#include "FileSizeLimit.h"
#include "HotwordsRoutes.h"
#include "Stores/HotwordsStore.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

#include <QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;

// Qt Test calls the private slots by name: initTestCase once, init before a test function and
// again for a data row, and a slot ending in _data to supply the rows of its namesake. The members
// outlive a single test, so state that a test changes must be put back in init.
class TestHotwordsStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<FakeClock> m_clock;
    // Built with a raw pointer to m_clock. It is declared after the clock, so it is destroyed
    // before it.
    std::unique_ptr<ApiSession> m_api;
    FakeTokenProvider m_tokens;
    // Read through a callback in makeStore, so changing it also affects stores that already exist.
    bool m_signedIn = true;
    QString m_dataFolder;

    QString cacheFile() const { return m_dataFolder + u"/Hotwords/hotwords.json"_s; }
    // The state from which the server's hotword routes answer. Tests write to it to preset the
    // list and read it back to see what a request changed on the server side.
    HotwordsRouteState *serverState() { return HotwordsRoutes::state(*m_server); }

    // An empty origin means the running development server; deleteFailures passes the address of a
    // closed port instead. Stores made in one test share the data folder, so a later one loads
    // what an earlier one saved.
    std::unique_ptr<HotwordsStore> makeStore(const QString &origin = {})
    {
        HotwordsStore::Dependencies deps;
        deps.apiOrigin = origin.isEmpty() ? m_server->origin() : origin;
        deps.dataFolder = m_dataFolder;
        deps.api = m_api.get();
        deps.isAuthenticated = [this] { return m_signedIn; };
        deps.clock = m_clock.get();
        return std::make_unique<HotwordsStore>(deps, false);
    }

    // Creates the parent folder first, because init has removed the whole data folder. The local
    // QFile closes on return, so the bytes are on disk before the caller builds a store.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // createdAt is the same for all items made here, so tests control order and equality through
    // id, text and updatedAt.
    static HotwordItem item(const QString &id, const QString &text, double updatedSeconds)
    {
        return HotwordItem{id, text, HotwordItem::fromReferenceSeconds(1.0),
                           HotwordItem::fromReferenceSeconds(updatedSeconds)};
    }

    // Replaces the server's list, giving the text "one" the id "srv-one". An empty list just
    // clears it. The local store is untouched until it fetches.
    void seed(const QStringList &texts)
    {
        serverState()->items.clear();
        for (const QString &text : texts)
            serverState()->addText(u"srv-"_s + text, text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_dataFolder = BuildChannel::appDataFolder();
        // init deletes this folder recursively, so it must lie inside the test environment. When
        // this check fails, Qt Test runs none of the test functions, and nothing is deleted.
        QVERIFY(m_dataFolder.startsWith(m_env->path()));
        m_server = std::make_unique<DevServer>();
        // Port 0 lets the system pick a free port; makeStore asks the server for the resulting
        // origin.
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    }

    void init()
    {
        // The session holds a raw pointer to the old clock, so it goes before the clock is
        // replaced.
        m_api.reset();
        m_clock = std::make_unique<FakeClock>();
        m_api = std::make_unique<ApiSession>(m_clock.get(), nullptr);
        // Assigning in place clears the refresh hook, the failure flag and the recorded triggers
        // left by the previous test, while the address given to the session stays the same.
        m_tokens = FakeTokenProvider();
        m_api->setTokenProvider(&m_tokens);
        m_signedIn = true;
        m_server->clearScenarios();
        m_server->clearRequests();
        // With just "good" accepted, a test gets a genuine 401 by storing another token, such as
        // "stale".
        m_server->setTokenValidator([](const QString &token) { return token == u"good"_s; });
        seed({});
        // Removes the cache file, so a test starts without one unless it writes its own.
        QDir(m_dataFolder).removeRecursively();
        m_tokens.storedToken = u"good"_s;
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces around and between") << u"  hello   world  "_s << u"hello world"_s;
        QTest::newRow("two tabs") << u"a\t\tb"_s << u"a b"_s;
        QTest::newRow("spaces only") << u"   "_s << QString();
        // The ideographic spaces at both ends are trimmed, and the two no-break spaces between the
        // letters become one ordinary space.
        QTest::newRow("no-break and ideographic spaces") << u"\u3000a\u00a0\u00a0b\u3000"_s << u"a b"_s;
        QTest::newRow("inner line break") << u"a\r\nb"_s << u"a b"_s;
        // Trimming the ends leaves line breaks alone, but collapsing turns them into a space.
        // "a\n" therefore keeps a trailing space, which a trim done after the collapse would have
        // removed.
        QTest::newRow("line break at the end is not trimmed") << u"a\n"_s << u"a "_s;
        QTest::newRow("vertical tab is not white space") << u"a\vb"_s << u"a\vb"_s;
        QTest::newRow("case and punctuation kept") << u"Ab, C."_s << u"Ab, C."_s;
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(HotwordsStore::normalize(input), expected);
    }

    // Length is counted in user-perceived characters, not UTF-16 units. The letter e with a
    // combining accent is two units but counts as 1, and the family emoji, three surrogate pairs
    // and two joiners, is eight units and also counts as 1. 64 and 65 are the two sides of the
    // limit that addLocalChecks exercises.
    void characterCountIsGraphemes()
    {
        QCOMPARE(characterCount(QString(64, QChar(0x8BCD))), 64);
        QCOMPARE(characterCount(QString(65, QChar(0x8BCD))), 65);
        QCOMPARE(characterCount(u"e\u0301"_s), 1);
        QCOMPARE(characterCount(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s), 1);
    }

    // Text is compared by canonical equivalence: the four-unit and the five-unit spelling of the
    // same accented word are equal. Case still matters, so the upper-case form differs.
    void itemEquality()
    {
        const HotwordItem composed = item(u"1"_s, u"caf\u00e9"_s, 2);
        HotwordItem decomposed = composed;
        decomposed.text = u"cafe\u0301"_s;
        QCOMPARE(composed, decomposed);
        HotwordItem upper = composed;
        upper.text = u"CAF\u00c9"_s;
        QVERIFY(composed != upper);
    }

    // A missing cache is logged and gives an empty list. Loading must not create the file.
    void missingCacheStartsEmpty()
    {
        auto store = makeStore();
        QVERIFY(store->hotwords().isEmpty());
        QVERIFY(crashLogText().contains(u"[HotwordsStore] loadLocalCache() failed (starting fresh) \u2014 error: "_s));
        QVERIFY(!QFile::exists(cacheFile()));
    }

    void cacheOrderAndRejection_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expectedIds");
        // The newest updatedAt comes first: 3, 2, 2, 1 gives b, c, d, a. c and d tie, so the sort
        // has to be stable to keep their file order. The unknown key "extra" does no harm.
        QTest::newRow("sorted by updatedAt, ties keep file order")
            << QByteArray(R"([{"id":"a","text":"a","createdAt":0,"updatedAt":1},)"
                          R"({"id":"b","text":"b","createdAt":0,"updatedAt":3},)"
                          R"({"id":"c","text":"c","createdAt":0,"updatedAt":2,"extra":true},)"
                          R"({"id":"d","text":"d","createdAt":0,"updatedAt":2}])")
            << QStringList{u"b"_s, u"c"_s, u"d"_s, u"a"_s};
        // One bad entry rejects the whole file: the well-formed "a" is dropped along with "b".
        QTest::newRow("one entry without updatedAt")
            << QByteArray(R"([{"id":"a","text":"a","createdAt":0,"updatedAt":1},{"id":"b","text":"b","createdAt":0}])")
            << QStringList();
        QTest::newRow("mistyped text") << QByteArray(R"([{"id":"a","text":5,"createdAt":0,"updatedAt":1}])")
                                       << QStringList();
        // The explicit length is needed because the first byte is zero, where a plain C string
        // would end.
        QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10) << QStringList();
        QTest::newRow("object, not array") << QByteArray(R"({"id":"a"})") << QStringList();
    }
    void cacheOrderAndRejection()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expectedIds);
        writeFile(cacheFile(), file);
        auto store = makeStore();
        QStringList ids;
        for (const HotwordItem &i : store->hotwords())
            ids.append(i.id);
        QCOMPARE(ids, expectedIds);
        QFile check(cacheFile());
        QVERIFY(check.open(QIODevice::ReadOnly));
        // Loading never rewrites the file, not even one it rejected; the bytes stay as they were
        // until something is saved.
        QCOMPARE(check.readAll(), file);
    }

    // Saves under one local time zone and loads under another, to show that the cache holds
    // instants rather than local times.
    void cacheRoundTripAcrossTimeZones()
    {
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // The C library picks up a changed TZ only after tzset, so the call follows each change of
        // the variable.
        tzset();
        QList<HotwordItem> items;
        {
            auto store = makeStore();
            // Half an hour before the clocks go forward in Berlin, in a zone that is neither of
            // the two used as local. The 125 ms part must survive too; an eighth of a second is
            // exact in binary.
            const QDateTime created = QDateTime(QDate(2026, 3, 29), QTime(1, 30, 0, 125), QTimeZone("Europe/Berlin"));
            // A is updated 1.5 s after B, so sorting newest first on load keeps this order and the
            // lists can be compared directly.
            items = {HotwordItem{u"A"_s, u"\u8bcd\u8bed"_s, created, created.addMSecs(1500)},
                     HotwordItem{u"B"_s, u"two words"_s, created, created}};
            store->setHotwords(items);
            store->saveLocalCache();
        }
        QFile file(cacheFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(array.size(), 2);
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        // The cache stores times as seconds since the start of 2001 in UTC, with the milliseconds
        // as a fraction. This differs from the server's JSON, which uses whole milliseconds since
        // 1970.
        QCOMPARE(array.at(1).toObject().value(u"createdAt"_s).toDouble(),
                 double(items.at(1).createdAt.toMSecsSinceEpoch() - reference.toMSecsSinceEpoch()) / 1000.0);
        QVERIFY(QFileInfo(cacheFile()).permissions().testFlag(QFileDevice::ReadOwner));
        QVERIFY(!QFileInfo(cacheFile()).permissions().testFlag(QFileDevice::ReadOther));
        // The mask 0x0777 keeps Qt's user, group and other bits and drops the separate owner bits
        // at 0x7000. What remains must be read, write and execute for the user alone.
        QCOMPARE(QFileInfo(QFileInfo(cacheFile()).absolutePath()).permissions() & 0x0777,
                 QFileDevice::Permissions(0x0700));

        qputenv("TZ", "America/New_York");
        tzset();
        auto reloaded = makeStore();
        QCOMPARE(reloaded->hotwords(), items);
        // A null value means TZ was not set at all, so it has to be removed again rather than set
        // to an empty string.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }

    // A cache write that fails part-way leaves the earlier cache whole, and nothing beside it.
    void failedCacheWriteKeepsTheEarlierCache()
    {
        // Already newest first, so the reload at the end can be compared without reordering.
        const QList<HotwordItem> earlier{item(u"a"_s, u"alpha"_s, 2), item(u"b"_s, u"beta"_s, 1)};
        auto store = makeStore();
        store->setHotwords(earlier);
        store->saveLocalCache();
        QFile file(cacheFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();

        // The third item makes the new contents differ from the saved ones, so a write that got
        // through would show in the comparison below.
        store->setHotwords(earlier + QList<HotwordItem>{item(u"c"_s, u"gamma"_s, 0)});
        {
            // The limit is held in its own block so that it ends before the checks. isSet is
            // verified first, because without a limit the save would simply succeed and the test
            // would prove nothing.
            const FileSizeLimit full(8);
            QVERIFY(full.isSet());
            store->saveLocalCache();
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), whole);
        // Hidden and system entries are listed as well, so that a leftover temporary file could
        // not go unnoticed.
        QCOMPARE(QDir(QFileInfo(cacheFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{u"hotwords.json"_s});
        QCOMPARE(makeStore()->hotwords(), earlier);
    }

    // Setting an equal list emits nothing. Equality covers the times: moving one updatedAt by a
    // single millisecond is enough for a second signal.
    void notifiesOnlyOnChange()
    {
        auto store = makeStore();
        QSignalSpy spy(store.get(), &HotwordsStore::hotwordsChanged);
        const QList<HotwordItem> items{item(u"a"_s, u"a"_s, 1), item(u"b"_s, u"b"_s, 2)};
        store->setHotwords(items);
        QCOMPARE(spy.count(), 1);
        store->setHotwords(items);
        QCOMPARE(spy.count(), 1);
        QList<HotwordItem> changed = items;
        changed[1].updatedAt = changed[1].updatedAt.addMSecs(1);
        store->setHotwords(changed);
        QCOMPARE(spy.count(), 2);
    }

    // The sign-in check comes before the loading flag is raised, so observers see no flicker of
    // isLoading.
    void fetchNotSignedInSendsNothing()
    {
        m_signedIn = false;
        auto store = makeStore();
        QSignalSpy loading(store.get(), &HotwordsStore::isLoadingChanged);
        QCoro::waitFor(store->fetch());
        QCOMPARE(loading.count(), 0);
        QVERIFY(m_server->requests().isEmpty());
    }

    void fetchReplacesListAndRewritesCorruptCache()
    {
        writeFile(cacheFile(), "not json");
        // The server sends the older item first, on purpose, so that server order and sorted order
        // can be told apart.
        serverState()->items = {
            QJsonObject{{u"id"_s, u"x"_s}, {u"text"_s, u"older"_s}, {u"createdAt"_s, 500}, {u"updatedAt"_s, 500}},
            QJsonObject{{u"id"_s, u"y"_s}, {u"text"_s, u"newer"_s}, {u"createdAt"_s, 2000}, {u"updatedAt"_s, 3000}}};
        auto store = makeStore();
        QVERIFY(store->hotwords().isEmpty());
        QSignalSpy loading(store.get(), &HotwordsStore::isLoadingChanged);
        QCoro::waitFor(store->fetch());
        // Two changes: the flag goes up when the fetch starts and down when it ends.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!store->isLoading());
        QCOMPARE(store->hotwords().size(), 2);
        QCOMPARE(store->hotwords().at(0).id, u"x"_s); // server order, not sorted
        // Server times are milliseconds since 1970, so 500 is half a second after the epoch.
        QCOMPARE(store->hotwords().at(0).createdAt, QDateTime::fromMSecsSinceEpoch(500, QTimeZone::utc()));
        QCOMPARE(m_server->requests().at(0).header("Authorization"), QByteArray("Bearer good"));
        QVERIFY(crashLogText().contains(u"fetch() ok, count=2"_s));
        // The cache now holds the server list, and a new store reads it (sorted by updatedAt).
        auto reloaded = makeStore();
        QCOMPARE(reloaded->hotwords().size(), 2);
        // "y" was updated at 3000 and "x" at 500, so the order turns round once the list goes
        // through the cache.
        QCOMPARE(reloaded->hotwords().at(0).id, u"y"_s);
    }

    // Two kinds of failure are told apart. A status other than 200 sets the visible error, even
    // 204. A 200 whose body cannot be parsed is only logged; "<unchanged>" marks those rows.
    void fetchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QString>("expectedLog");
        QTest::newRow("204") << 204 << QByteArray() << u"Failed to load hotwords (HTTP 204)"_s
                             << u"fetch() HTTP 204 body="_s;
        QTest::newRow("500 with error") << 500 << QByteArray(R"({"error":"db down"})") << u"db down"_s
                                        << u"fetch() HTTP 500 body={\"error\":\"db down\"}"_s;
        // An empty error text from the server is used as it is. hasError is still true then, so it
        // cannot be derived from the text being non-empty.
        QTest::newRow("400 empty error text")
            << 400 << QByteArray(R"({"error":""})") << QString() << u"fetch() HTTP 400"_s;
        QTest::newRow("200 without total")
            << 200 << QByteArray(R"({"items":[]})") << u"<unchanged>"_s << u"fetch() failed \u2014 error: "_s;
        // Times must be whole milliseconds: 1.5 makes the whole answer invalid.
        QTest::newRow("200 item with fractional time")
            << 200 << QByteArray(R"({"items":[{"id":"a","text":"a","createdAt":1.5,"updatedAt":2}],"total":1})")
            << u"<unchanged>"_s << u"fetch() failed \u2014 error: "_s;
    }
    void fetchFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedLog);
        // The first fetch fills the store with one item; the failing second fetch must leave that
        // item in place.
        seed({u"kept"_s});
        auto store = makeStore();
        QCoro::waitFor(store->fetch());
        QCOMPARE(store->hotwords().size(), 1);
        m_server->setScenario(u"hotwords.list.status"_s, status);
        m_server->setScenario(u"hotwords.list.body"_s, body);
        QCoro::waitFor(store->fetch());
        QCOMPARE(store->hotwords().size(), 1);
        if (expectedError == u"<unchanged>"_s) {
            QVERIFY(!store->hasError());
        } else {
            QVERIFY(store->hasError());
            QCOMPARE(store->errorText(), expectedError);
        }
        QVERIFY2(crashLogText().contains(expectedLog), qPrintable(crashLogText()));
        QVERIFY(!store->isLoading());
    }

    // An error clears itself 3 s after it was set, but a timer belonging to an older error must
    // not remove a newer one. The first error is set at 0 ms and the second at 1000 ms. At 3000 ms
    // the second still stands, as it does at 3999, and at 4000 it goes.
    void errorAutoClearKeepsNewerText()
    {
        auto store = makeStore();
        m_server->setScenario(u"hotwords.list.status"_s, 500);
        m_server->setScenario(u"hotwords.list.body"_s, QByteArray(R"({"error":"first"})"));
        QCoro::waitFor(store->fetch());
        QCOMPARE(store->errorText(), u"first"_s);
        m_clock->advance(1000);
        m_server->setScenario(u"hotwords.list.body"_s, QByteArray(R"({"error":"second"})"));
        QCoro::waitFor(store->fetch());
        QCOMPARE(store->errorText(), u"second"_s);
        m_clock->advance(2000); // 3 s after the first
        QCOMPARE(store->errorText(), u"second"_s);
        m_clock->advance(999);
        QVERIFY(store->hasError());
        m_clock->advance(1); // 3 s after the second
        QVERIFY(!store->hasError());
        // A successful fetch clears at once.
        m_server->setScenario(u"hotwords.list.status"_s, {});
        QCoro::waitFor(store->fetch());
        QCoro::waitFor(store->fetch());
        QVERIFY(!store->hasError());
    }

    // The user counts as signed in here, but no token is stored, so the failure arises while the
    // request is being prepared. fetch only logs it, whereas add hands the message back to its
    // caller.
    void noStoredTokenSendsNothing()
    {
        m_tokens.storedToken.reset();
        auto store = makeStore();
        QCoro::waitFor(store->fetch());
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(crashLogText().contains(u"fetch() failed \u2014 error: User authentication is required."_s));
        const auto result = QCoro::waitFor(store->add(u"word"_s));
        QCOMPARE(result.kind, HotwordsStore::AddResult::Kind::NetworkError);
        QCOMPARE(result.message, u"User authentication is required."_s);
    }

    void addLocalChecks()
    {
        auto store = makeStore();
        store->setHotwords({item(u"a"_s, u"Word"_s, 1)});
        QCOMPARE(QCoro::waitFor(store->add(u"   "_s)).kind, HotwordsStore::AddResult::Kind::Empty);
        QCOMPARE(QCoro::waitFor(store->add(QString(65, QChar(0x8BCD)))).kind, HotwordsStore::AddResult::Kind::TooLong);
        // The duplicate check runs on the normalized text, so the surrounding spaces and the tab
        // do not hide the match with "Word". It is case-sensitive, which is why " word " is sent
        // below.
        QCOMPARE(QCoro::waitFor(store->add(u"  Word \t"_s)).kind, HotwordsStore::AddResult::Kind::Duplicate);
        QVERIFY(m_server->requests().isEmpty());

        const auto result = QCoro::waitFor(store->add(u" word "_s)); // other case: sent
        QCOMPARE(result.kind, HotwordsStore::AddResult::Kind::Ok);
        QCOMPARE(result.item.text, u"word"_s);
        // The id is made on the client: an upper-case version 4 UUID, with a 4 opening the third
        // group and 8, 9, A or B the fourth.
        QVERIFY(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"_s)
                    .match(result.item.id)
                    .hasMatch());
        // Both times come from the injected clock, not from the server's answer.
        QCOMPARE(result.item.createdAt, m_clock->now());
        QCOMPARE(result.item.updatedAt, m_clock->now());
        QCOMPARE(store->hotwords().first(), result.item);
        const RecordedRequest request = m_server->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Only the id and the normalized text are sent, wrapped in an "items" array; the times
        // stay local.
        QCOMPARE(
            QJsonDocument::fromJson(request.body).object(),
            (QJsonObject{{u"items"_s, QJsonArray{QJsonObject{{u"id"_s, result.item.id}, {u"text"_s, u"word"_s}}}}}));
        QCOMPARE(makeStore()->hotwords().first(), result.item); // cached
        QCOMPARE(QCoro::waitFor(store->add(QString(64, QChar(0x8BCD)))).kind, HotwordsStore::AddResult::Kind::Ok);
    }

    void addServerAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedKind");
        QTest::addColumn<QString>("expectedMessage");
        using K = HotwordsStore::AddResult::Kind;
        // For 429 the message is fixed and the server's own text is ignored, unlike the 400 row,
        // where that text is passed on.
        QTest::newRow("429 with error text")
            << 429 << QByteArray(R"({"error":"full"})") << int(K::NetworkError) << u"Hotword limit reached"_s;
        QTest::newRow("500 empty") << 500 << QByteArray() << int(K::NetworkError) << u"Server error (500)"_s;
        QTest::newRow("400 with error") << 400 << QByteArray(R"({"error":"bad word"})") << int(K::NetworkError)
                                        << u"bad word"_s;
        // A 200 can still mean refusal: a non-empty "duplicates" array gives Duplicate, while an
        // empty one counts as success.
        QTest::newRow("200 duplicates") << 200 << QByteArray(R"({"duplicates":["w"]})") << int(K::Duplicate)
                                        << QString();
        QTest::newRow("200 empty duplicates") << 200 << QByteArray(R"({"duplicates":[]})") << int(K::Ok) << QString();
        // A success status is enough. An empty or unreadable body still adds the word, here and in
        // the 201 row.
        QTest::newRow("200 empty body") << 200 << QByteArray() << int(K::Ok) << QString();
        QTest::newRow("201 not JSON") << 201 << QByteArray("ok") << int(K::Ok) << QString();
    }
    void addServerAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedKind);
        QFETCH(QString, expectedMessage);
        auto store = makeStore();
        m_server->setScenario(u"hotwords.add.status"_s, status);
        m_server->setScenario(u"hotwords.add.body"_s, body);
        const auto result = QCoro::waitFor(store->add(u"w"_s));
        QCOMPARE(int(result.kind), expectedKind);
        QCOMPARE(result.message, expectedMessage);
        // The word joins the local list only when the result is Ok. Failures travel in the result
        // and do not set the store's error state.
        QCOMPARE(store->hotwords().size(), expectedKind == int(HotwordsStore::AddResult::Kind::Ok) ? 1 : 0);
        QVERIFY(!store->hasError());
    }

    // The id must arrive as a single path segment. Left as it is, the slash in "a/b?c#d" would
    // start a new segment, the question mark a query and the hash a fragment. The percent sign
    // itself becomes %25.
    void deleteEncodesIdAsOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("rawPath");
        QTest::newRow("plain") << u"0F3A-11"_s << u"/api/v1/hotwords/0F3A-11"_s;
        QTest::newRow("slash and query") << u"a/b?c#d"_s << u"/api/v1/hotwords/a%2Fb%3Fc%23d"_s;
        QTest::newRow("space and percent") << u"x y%"_s << u"/api/v1/hotwords/x%20y%25"_s;
    }
    void deleteEncodesIdAsOneSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, rawPath);
        serverState()->items = {
            QJsonObject{{u"id"_s, id}, {u"text"_s, u"t"_s}, {u"createdAt"_s, 1}, {u"updatedAt"_s, 1}},
            QJsonObject{{u"id"_s, u"other"_s}, {u"text"_s, u"u"_s}, {u"createdAt"_s, 1}, {u"updatedAt"_s, 1}}};
        auto store = makeStore();
        QCoro::waitFor(store->fetch());
        QCOMPARE(store->hotwords().size(), 2);
        QCoro::waitFor(store->deleteHotword(id));
        QCOMPARE(m_server->requests().last().path, rawPath);
        QCOMPARE(store->hotwords().size(), 1);
        QCOMPARE(store->hotwords().first().id, u"other"_s);
        // The server found the item, so the encoded id decodes back to the original. The second
        // item shows that nothing else was deleted.
        QCOMPARE(serverState()->items.size(), 1);
        QCOMPARE(makeStore()->hotwords().size(), 1);
    }

    void deleteFailures()
    {
        auto store = makeStore();
        store->setHotwords({item(u"gone"_s, u"t"_s, 1)});
        // The id exists only locally. A 404 keeps the local item and raises no error.
        QCoro::waitFor(store->deleteHotword(u"gone"_s)); // 404 from the server
        QCOMPARE(store->hotwords().size(), 1);
        QVERIFY(!store->hasError());

        // A refused connection: port of a server that has just closed.
        QTcpServer closed;
        // Listening first and then closing yields a port number on which nothing is listening any
        // more.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString origin = u"http://127.0.0.1:%1"_s.arg(closed.serverPort());
        closed.close();
        auto offline = makeStore(origin);
        offline->setHotwords({item(u"gone"_s, u"t"_s, 1)});
        QCoro::waitFor(offline->deleteHotword(u"gone"_s));
        QCOMPARE(offline->errorText(), u"Failed to delete: Could not connect to the server."_s);
        QCOMPARE(offline->hotwords().size(), 1);
        // Errors from deleting clear after the same 3 s as those from fetching.
        m_clock->advance(3000);
        QVERIFY(!offline->hasError());

        // Dot segments would be resolved on the way out and hit another endpoint: nothing is sent.
        m_server->clearRequests();
        // Reuses the first store, whose origin works, so the empty request list shows that the id
        // was refused before sending.
        store->setHotwords({item(u".."_s, u"t"_s, 1)});
        QCoro::waitFor(store->deleteHotword(u".."_s));
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(store->errorText(), u"Failed to delete: Bad URL."_s);
        QCOMPARE(store->hotwords().size(), 1);
    }

    // The status is a QVariant so that the first row can leave it unset and let the real route
    // answer. That row reports 3, the server's count, although the store holds 2. When the answer
    // has no count, as with "{}", the local count of 2 is reported instead.
    void clearAll_data()
    {
        QTest::addColumn<QVariant>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<QString>("error");
        QTest::newRow("server count") << QVariant() << QByteArray() << true << 3 << QString();
        QTest::newRow("200 empty object") << QVariant(200) << QByteArray("{}") << true << 2 << QString();
        QTest::newRow("500 no text") << QVariant(500) << QByteArray("oops") << false << 0
                                     << u"Server error (HTTP 500)"_s;
        QTest::newRow("403 with text") << QVariant(403) << QByteArray(R"({"error":"no"})") << false << 0 << u"no"_s;
    }
    void clearAll()
    {
        QFETCH(QVariant, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(int, deleted);
        QFETCH(QString, error);
        seed({u"a"_s, u"b"_s, u"c"_s});
        auto store = makeStore();
        store->setHotwords({item(u"a"_s, u"a"_s, 1), item(u"b"_s, u"b"_s, 1)});
        m_server->setScenario(u"hotwords.clear.status"_s, status);
        m_server->setScenario(u"hotwords.clear.body"_s, body);
        const auto result = QCoro::waitFor(store->clearAll());
        QCOMPARE(result.success, success);
        QCOMPARE(result.deleted, deleted);
        QCOMPARE(result.error.value_or(QString()), error);
        // The local list is emptied only on success; after a failure both items stay.
        QCOMPARE(store->hotwords().isEmpty(), success);
        QCOMPARE(m_server->requests().last().path, u"/api/v1/hotwords/all"_s);
    }

    void importTexts()
    {
        auto store = makeStore();
        // Nothing valid: no request.
        auto result = QCoro::waitFor(store->importTexts({u"  "_s, QString(65, u'x'), QString()}));
        // All three texts fall out before sending: one is blank, one is over 64 characters and one
        // is empty.
        QCOMPARE(result.failed, 3);
        QCOMPARE(result.errorMessage.value_or(QString()), u"No valid hotwords found in file"_s);
        QVERIFY(m_server->requests().isEmpty());

        // Imported words: the CR of a CRLF line goes, the list is fetched again.
        seed({u"old"_s});
        result = QCoro::waitFor(store->importTexts({u"alpha\r"_s, u" beta  gamma "_s, u"old"_s, QString(65, u'x')}));
        // alpha and "beta gamma" are new, and "old" is already on the server, hence skipped. The
        // 65-character text is dropped beforehand and does not appear in failed, unlike in the
        // case above where nothing valid was left.
        QCOMPARE(result.added, 2);
        QCOMPARE(result.skipped, 1);
        QCOMPARE(result.failed, 0);
        QVERIFY(!result.errorMessage);
        const auto imports = m_server->requestsTo(u"/api/v1/hotwords/import"_s);
        // Import sends plain strings, not the id and text objects that add uses.
        QCOMPARE(QJsonDocument::fromJson(imports.last().body).object().value(u"items"_s).toArray(),
                 (QJsonArray{u"alpha"_s, u"beta gamma"_s, u"old"_s}));
        // The store was empty, so three texts, including "old", can only come from the fetch that
        // follows an import with added words.
        QCOMPARE(store->hotwordTexts().size(), 3);
        QVERIFY(store->hotwordTexts().contains(u"alpha"_s));
        QVERIFY(crashLogText().contains(u"import response status=200 body={\"imported\":2,\"skipped\":1}"_s));
    }

    void importAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("error");
        QTest::newRow("only skipped: no fetch")
            << 200 << QByteArray(R"({"imported":0,"skipped":2})") << 0 << 2 << 0 << QString();
        // Without a readable object the outcome is unknown, so both texts that were sent count as
        // failed, even though the status is 200.
        QTest::newRow("200 not JSON") << 200 << QByteArray("done") << 0 << 0 << 2 << u"Server error (HTTP 200)"_s;
        QTest::newRow("400 with text") << 400 << QByteArray(R"({"error":"too many"})") << 0 << 0 << 2 << u"too many"_s;
        // The body is a valid object, so this is no error; a count that is a string or a fraction
        // reads as 0.
        QTest::newRow("mistyped counts") << 200 << QByteArray(R"({"imported":"2","skipped":1.5})") << 0 << 0 << 0
                                         << QString();
    }
    void importAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, added);
        QFETCH(int, skipped);
        QFETCH(int, failed);
        QFETCH(QString, error);
        auto store = makeStore();
        m_server->setScenario(u"hotwords.import.status"_s, status);
        m_server->setScenario(u"hotwords.import.body"_s, body);
        const auto result = QCoro::waitFor(store->importTexts({u"a"_s, u"b"_s}));
        QCOMPARE(result.added, added);
        QCOMPARE(result.skipped, skipped);
        QCOMPARE(result.failed, failed);
        QCOMPARE(result.errorMessage.value_or(QString()), error);
        // requestsTo matches the whole path, so the import request does not count here. With
        // nothing added, the list is not fetched again.
        QVERIFY(m_server->requestsTo(u"/api/v1/hotwords"_s).isEmpty()); // no fetch
    }

    // The server's list is preferred and arrives newest first. The local texts are the fallback
    // for a status other than 200, here 201 with a good body, and for a list with one entry that
    // is not a string.
    void exportTexts()
    {
        seed({u"one"_s, u"two"_s});
        auto store = makeStore();
        store->setHotwords({item(u"l"_s, u"local"_s, 1)});
        QCOMPARE(QCoro::waitFor(store->exportTexts()), (QStringList{u"two"_s, u"one"_s}));
        m_server->setScenario(u"hotwords.export.status"_s, 201);
        m_server->setScenario(u"hotwords.export.body"_s, QByteArray(R"({"items":["srv"]})"));
        QCOMPARE(QCoro::waitFor(store->exportTexts()), QStringList{u"local"_s});
        m_server->setScenario(u"hotwords.export.status"_s, 200);
        m_server->setScenario(u"hotwords.export.body"_s, QByteArray(R"({"items":["srv",1]})"));
        QCOMPARE(QCoro::waitFor(store->exportTexts()), QStringList{u"local"_s});
    }

    // A 401 leads to one token refresh and one repeat of the request with the new token. The
    // caller sees just the second answer.
    void unauthorizedRefreshesOnce()
    {
        seed({u"w"_s});
        m_tokens.storedToken = u"stale"_s;
        m_tokens.onRefresh = [this] { m_tokens.storedToken = u"good"_s; };
        auto store = makeStore();
        QCoro::waitFor(store->fetch());
        QCOMPARE(m_tokens.refreshTriggers, QStringList{u"reactive_401"_s});
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).header("Authorization"), QByteArray("Bearer stale"));
        QCOMPARE(requests.at(1).header("Authorization"), QByteArray("Bearer good"));
        QCOMPARE(store->hotwordTexts(), QStringList{u"w"_s});
        QVERIFY(crashLogText().contains(u"GET /api/v1/hotwords got 401, refreshing token..."_s));
    }

    // The refreshed token is rejected as well. The second 401 is taken as the final answer: no
    // further refresh, two requests in all, and the server's text becomes the message.
    void secondUnauthorizedCounts()
    {
        m_tokens.storedToken = u"stale"_s;
        m_tokens.onRefresh = [this] { m_tokens.storedToken = u"still-stale"_s; };
        auto store = makeStore();
        const auto result = QCoro::waitFor(store->add(u"w"_s));
        QCOMPARE(m_tokens.refreshTriggers.size(), 1);
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(result.kind, HotwordsStore::AddResult::Kind::NetworkError);
        QCOMPARE(result.message, u"unauthorized"_s);
    }

    // The stored token is good, but the server is told to answer 401 once. As the refresh fails,
    // there is no repeat, and the text of that first answer becomes the visible error; the refresh
    // failure itself goes to the log.
    void failedRefreshReturnsFirstAnswer()
    {
        m_server->setScenario(u"hotwords.unauthorizedOnce"_s, true);
        m_server->setScenario(u"hotwords.list.status"_s, {});
        m_tokens.failRefresh = true;
        auto store = makeStore();
        QCoro::waitFor(store->fetch());
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(store->errorText(), u"token expired"_s);
        QVERIFY(crashLogText().contains(
            u"token refresh failed \u2014 error: Token refresh rejected (must re-authenticate)"_s));
    }
};

// Runs the tests with a QCoreApplication: the network code and coroutines need an event loop, but
// no display. The moc file is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestHotwordsStore)
#include "tst_hotwordsstore.moc"
