/*
 * Exercises AuthTokenStore against real files on disk, inside an environment that is built once
 * and shared by the whole run. Before each test function or data row, the data folder and the log
 * file are deleted, so a test starts with no saved tokens. The tests put bytes or obstacles in
 * place, call the store, then look at the outcome through the store itself, the permission bits,
 * the files left behind and the log text.
 */
#include "Account/AuthTokenStore.h"

#include "Account/AuthLog.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestAuthTokenStore : public QObject
{
    Q_OBJECT

private:
    // Held in an optional so that the environment is built in initTestCase() and not in the
    // constructor; init() dereferences it and so depends on that order.
    std::optional<TestEnv> m_env;
    QString m_folder;
    QString m_path;

    // A failed QVERIFY returns from this helper only, so the calling test carries on although it
    // is already marked as failed. The file is closed when the helper returns, so the store then
    // sees all the bytes.
    void writeRaw(const QByteArray &bytes)
    {
        QDir().mkpath(m_folder);
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A log that cannot be opened reads as empty text, which would satisfy any "does not contain"
    // check; the tests therefore also look for a line that must be present.
    QString authLog() const
    {
        QFile file(AuthLog::fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Masks off the file type bits so the result compares directly with values such as 0600. A
    // failed stat gives -1, which matches no mode.
    static int mode(const QString &path)
    {
        struct stat st {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return int(st.st_mode & 0777);
    }

private Q_SLOTS:
    void initTestCase() { m_env.emplace(); }

    void init()
    {
        m_folder = m_env->path() + u"/data/Zantoc"_s;
        m_path = m_folder + u"/auth-tokens.json"_s;
        // This also clears the regular file that failedWriteIsReportedAsFailure() leaves where the
        // folder belongs.
        QDir(m_env->path() + u"/data"_s).removeRecursively();
        QFile::remove(AuthLog::fileURL());
        AuthLog::resetForTesting();
    }

    void defaultLocationFollowsTheDataFolder()
    {
        QCOMPARE(AuthTokenStore::defaultFilePath(), m_path);
        QCOMPARE(AuthTokenStore().filePath(), m_path);
        QVERIFY(!QFileInfo::exists(m_folder)); // computing the location creates nothing
    }

    void readAll_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("expectedSize");

        QTest::newRow("missing") << QByteArray() << false << 0;
        QTest::newRow("not json") << QByteArray("{\"access_token\": ") << true << 0;
        QTest::newRow("array") << QByteArray("[\"a\"]") << true << 0;
        // One value that is not a string discards the whole map: the valid access_token is dropped
        // too, so the size is 0 and not 1.
        QTest::newRow("number value") << QByteArray(R"({"access_token":"a","token_expiry":5})") << true << 0;
        QTest::newRow("null value") << QByteArray(R"({"access_token":null})") << true << 0;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0;
        // An unknown key and an empty value both count as entries, hence 2.
        QTest::newRow("strings") << QByteArray(R"({"access_token":"a","x-other":""})") << true << 2;
    }

    void readAll()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, present);
        QFETCH(int, expectedSize);
        if (present)
            writeRaw(contents);
        QCOMPARE(AuthTokenStore(m_path).readAll().size(), expectedSize);
    }

    void firstSaveCreatesOwnerOnlyFolderAndFile()
    {
        const AuthTokenStore store(m_path);
        // The 250 ms must vanish from the stored expiry: 10:00:00.250 plus 3600 s is written as
        // 11:00:00Z.
        const QDateTime now(QDate(2026, 3, 1), QTime(10, 0, 0, 250), Qt::UTC);
        QVERIFY(store.saveTokensToFile(u"id.token.value"_s, u"refresh-1"_s, 3600, u"a@b.test"_s, u"user-1"_s, now));

        QCOMPARE(mode(m_folder), 0700);
        QCOMPARE(mode(m_path), 0600);
        QVERIFY(!QFileInfo::exists(m_path + u".tmp"_s));

        const AuthTokenStore::TokenMap map = store.readAll();
        QCOMPARE(map.value(u"access_token"_s), u"id.token.value"_s);
        QCOMPARE(map.value(u"refresh_token"_s), u"refresh-1"_s);
        QCOMPARE(map.value(u"token_expiry"_s), u"2026-03-01T11:00:00Z"_s);
        QCOMPARE(map.value(u"email"_s), u"a@b.test"_s);
        QCOMPARE(map.value(u"user_id"_s), u"user-1"_s);
        QCOMPARE(map.size(), 5);

        const QString log = authLog();
        QVERIFY(log.contains(u"saveTokensToFile() — saved"_s));
        // Token values must never reach the log, even when the save succeeds.
        QVERIFY(!log.contains(u"id.token.value"_s));
        QVERIFY(!log.contains(u"refresh-1"_s));
    }

    void saveMergesIntoExistingFile()
    {
        writeRaw(R"({"access_token":"old","refresh_token":"r0","email":"keep@b.test","user_id":"u0","x-future":"v"})");
        const AuthTokenStore store(m_path);
        // Passing nullopt keeps the stored email and user_id, and the unknown x-future key
        // survives as well. The expiry crosses midnight: 23:59:30 plus 60 s falls on the next day
        // at 00:00:30.
        QVERIFY(store.saveTokensToFile(u"new"_s, u"r1"_s, 60, std::nullopt, std::nullopt,
                                       QDateTime(QDate(2026, 3, 1), QTime(23, 59, 30), Qt::UTC)));
        const AuthTokenStore::TokenMap map = store.readAll();
        QCOMPARE(map.value(u"access_token"_s), u"new"_s);
        QCOMPARE(map.value(u"refresh_token"_s), u"r1"_s);
        QCOMPARE(map.value(u"token_expiry"_s), u"2026-03-02T00:00:30Z"_s);
        QCOMPARE(map.value(u"email"_s), u"keep@b.test"_s);
        QCOMPARE(map.value(u"user_id"_s), u"u0"_s);
        QCOMPARE(map.value(u"x-future"_s), u"v"_s);
    }

    void unreadableFileIsReplacedBySavedKeysOnly()
    {
        writeRaw("not json at all");
        const AuthTokenStore store(m_path);
        QVERIFY(
            store.saveTokensToFile(u"t"_s, QString(), 10, std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc()));
        const AuthTokenStore::TokenMap map = store.readAll();
        // The comparison depends on order, so the expected keys are listed alphabetically. A null
        // refresh token still writes its key, unlike a nullopt email or user id, which adds none.
        QCOMPARE(map.keys(), (QStringList{u"access_token"_s, u"refresh_token"_s, u"token_expiry"_s}));
        QCOMPARE(map.value(u"refresh_token"_s), QString());
        // The file is a compact JSON object of strings.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(file.readAll()).isObject());
    }

    void writeAllReplacesWholeMapAndFixesStaleTemporaryFile()
    {
        writeRaw(R"({"access_token":"a","email":"e"})");
        // A temporary file left behind by a crashed write, readable by others.
        QFile stale(m_path + u".tmp"_s);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("garbage");
        stale.close();
        // Gives the leftover file mode 0604, so the later check for 0600 shows that its wider
        // access does not carry over to the token file.
        QFile::setPermissions(stale.fileName(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

        const AuthTokenStore store(m_path);
        QVERIFY(store.writeAll({{u"access_token"_s, u"b"_s}}));
        // Unlike saveTokensToFile(), writeAll() does not merge, so the earlier email entry is
        // gone.
        QCOMPARE(store.readAll(), (AuthTokenStore::TokenMap{{u"access_token"_s, u"b"_s}}));
        QCOMPARE(mode(m_path), 0600);
        QVERIFY(!QFileInfo::exists(stale.fileName()));
    }

    void failedWriteIsReportedAsFailure()
    {
        // The data folder's place is taken by a regular file: nothing can be created below it.
        QDir().mkpath(m_env->path() + u"/data"_s);
        QFile blocker(m_folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const AuthTokenStore store(m_path);
        QVERIFY(
            !store.saveTokensToFile(u"t"_s, u"r"_s, 10, std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc()));
        const QString log = authLog();
        QVERIFY(log.contains(u"AuthTokenStore.writeAll — error: "_s));
        QVERIFY(log.contains(u"saveTokensToFile() — save failed"_s));
        QVERIFY(!log.contains(u"saveTokensToFile() — saved"_s));
        QVERIFY(store.readAll().isEmpty());
    }

    void clearAllWithAndWithoutFile()
    {
        const AuthTokenStore store(m_path);
        // Clearing with no file present still logs the removal line. The log is not reset within a
        // test, so the second call brings the count to 2.
        store.clearAll();
        QCOMPARE(authLog().count(u"AuthTokenStore.clearAll() — token file removed"_s), 1);
        writeRaw(R"({"access_token":"a"})");
        store.clearAll();
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(authLog().count(u"AuthTokenStore.clearAll() — token file removed"_s), 2);
    }

    void parseExpiry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // Both valid rows name this instant: 10:15:42 at +01:00 is 09:15:42 UTC. An invalid
        // QDateTime marks the rows where parsing must yield nothing.
        const QDateTime nineFifteen(QDate(2026, 3, 1), QTime(9, 15, 42), Qt::UTC);
        QTest::newRow("utc") << u"2026-03-01T09:15:42Z"_s << nineFifteen;
        QTest::newRow("offset") << u"2026-03-01T10:15:42+01:00"_s << nineFifteen;
        QTest::newRow("no zone") << u"2026-03-01T09:15:42"_s << QDateTime();
        QTest::newRow("fraction") << u"2026-03-01T09:15:42.5Z"_s << QDateTime();
        QTest::newRow("date only") << u"2026-03-01"_s << QDateTime();
        QTest::newRow("bad month") << u"2026-13-01T09:15:42Z"_s << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
        QTest::newRow("garbage") << u"tomorrow"_s << QDateTime();
    }

    void parseExpiry()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = AuthTokenStore::parseExpiry(text);
        // Checked before dereferencing, so a rejected text ends the test here or skips the value
        // comparison. QDateTime equality compares instants, which lets the offset row match a UTC
        // value.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAuthTokenStore)
#include "tst_authtokenstore.moc"
