/*
 * Checks how an application id selects a channel, what each channel yields, and how the CMake
 * build settings turn -D values into a generated header. The early tests call BuildChannel in
 * process; the later ones write a tiny CMake project into a temporary folder, run cmake on it, and
 * judge the exit code, the error output and the generated BuildConfig.h. Tests about used folders
 * depend on order: configure, possibly age the cache, then configure again in the same build
 * folder. Development origins are process-wide state, so the test that sets them also clears them.
 */
#include "BuildConfig.h"
#include "Core/BuildChannel.h"
#include "ProcessRun.h"
#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using BuildChannel::Channel;

// QtTest runs the private slots as tests and feeds each from the _data slot of the same name, once
// per row. Helpers stay in the plain private section below, so that they are not run as tests.
class TestBuildChannel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The rows pin a case-sensitive match at the very end of the id: "….beta" is beta, while
    // "….Beta" and "….beta.x" are not. Nothing has to stand before the suffix, so ".beta" alone
    // counts too.
    void channelRule_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("beta");
        QTest::newRow("beta suffix") << u"xyz.brismor-qd.zantoc-mac.beta"_s << true;
        QTest::newRow("capital B") << u"xyz.brismor-qd.zantoc-mac.Beta"_s << false;
        QTest::newRow("text after .beta") << u"xyz.brismor-qd.zantoc-mac.beta.x"_s << false;
        QTest::newRow("no suffix") << u"xyz.brismor-qd.zantoc-mac"_s << false;
        QTest::newRow("empty id") << QString() << false;
        QTest::newRow("bare .beta") << u".beta"_s << true;
    }
    void channelRule()
    {
        QFETCH(QString, appId);
        QFETCH(bool, beta);
        QCOMPARE(BuildChannel::channelFor(appId) == Channel::Beta, beta);
    }

    void perChannelValues_data()
    {
        // The channel is carried as an int and cast back in perChannelValues.
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("suite");
        QTest::addColumn<QString>("authLog");
        QTest::addColumn<QString>("crashLog");
        QTest::addColumn<QString>("title"); // the product name in titles, the permissions screen's among them
        QTest::newRow("production") << int(Channel::Production) << u"production"_s << u"zantoc-mac://auth/callback"_s
                                    << u"Zantoc"_s << u"group.xyz.brismor-qd.zantoc-production"_s
                                    << u"zantoc-production-auth.log"_s << u"zantoc-production-crash-debug.log"_s
                                    << u"Zantoc"_s;
        QTest::newRow("beta") << int(Channel::Beta) << u"beta"_s << u"zantoc-mac-beta://auth/callback"_s
                              << u"ZantocBeta"_s << u"group.xyz.brismor-qd.zantoc-beta"_s << u"zantoc-beta-auth.log"_s
                              << u"zantoc-beta-crash-debug.log"_s << u"Zantoc (Beta)"_s;
    }
    void perChannelValues()
    {
        QFETCH(int, channel);
        QFETCH(QString, text);
        QFETCH(QString, redirect);
        QFETCH(QString, folder);
        QFETCH(QString, suite);
        QFETCH(QString, authLog);
        QFETCH(QString, crashLog);
        QFETCH(QString, title);
        const auto c = Channel(channel);
        QCOMPARE(BuildChannel::text(c), text);
        QCOMPARE(BuildChannel::signInRedirectURI(c), redirect);
        QCOMPARE(BuildChannel::dataFolderName(c), folder);
        QCOMPARE(BuildChannel::appGroupSuiteName(c), suite);
        QCOMPARE(BuildChannel::authLogFileName(c), authLog);
        QCOMPARE(BuildChannel::crashLogFileName(c), crashLog);
        QCOMPARE(BuildChannel::displayName(c), title);
        // Origins are scheme://host[:port] with no path and no trailing slash.
        QVERIFY(!BuildChannel::apiServerOrigin(c).endsWith(u'/'));
        // The path is empty only if nothing follows the host and port. QString equality treats
        // null and empty alike, so comparing with QString() is enough.
        QCOMPARE(QUrl(BuildChannel::apiServerOrigin(c)).path(), QString());
        const QString client = BuildChannel::signInClientId(c);
        // The size is checked on its own because $ in the pattern below also matches before a
        // final newline, so 21 good characters plus a line break would pass the pattern alone.
        QCOMPARE(client.size(), 21);
        QVERIFY(QRegularExpression(u"^[a-z0-9]{21}$"_s).match(client).hasMatch());
    }

    // Both channels talk to one identity origin, so equal client ids would make them look like the
    // same client there.
    void identityOriginSharedClientDiffers()
    {
        QCOMPARE(BuildChannel::identityServiceOrigin(Channel::Production),
                 BuildChannel::identityServiceOrigin(Channel::Beta));
        QVERIFY(BuildChannel::signInClientId(Channel::Production) != BuildChannel::signInClientId(Channel::Beta));
    }

    void dataFolderIsOnlyComputed()
    {
        // Must exist before the folder is asked for, since the expected paths lie under
        // env.path().
        TestEnv env;
        const QString folder = BuildChannel::appDataFolder(Channel::Production);
        QCOMPARE(folder, env.path() + u"/data/Zantoc"_s);
        // Asking for the path must not create it; code that needs the folder has to make it.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(BuildChannel::appDataFolder(Channel::Beta), env.path() + u"/data/ZantocBeta"_s);
    }

    // A development build lets a test move its origins to loopback ports of its own; nothing else is taken.
    void developmentOriginsOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("taken");
        // An origin is taken when it is plain http on a literal 127.x address with an explicit
        // port and nothing more. Each refused row breaks one of these conditions, down to a single
        // trailing slash.
        QTest::newRow("loopback") << u"http://127.0.0.1:40123"_s << true;
        QTest::newRow("other loopback address") << u"http://127.0.0.2:40123"_s << true;
        QTest::newRow("no port") << u"http://127.0.0.1"_s << false;
        QTest::newRow("remote host") << u"http://192.0.2.7:40123"_s << false;
        QTest::newRow("host name") << u"http://example.test:40123"_s << false;
        QTest::newRow("https") << u"https://127.0.0.1:40123"_s << false;
        QTest::newRow("path") << u"http://127.0.0.1:40123/api"_s << false;
        QTest::newRow("trailing slash") << u"http://127.0.0.1:40123/"_s << false;
        QTest::newRow("user info") << u"http://u:p@127.0.0.1:40123"_s << false;
        QTest::newRow("query") << u"http://127.0.0.1:40123?x=1"_s << false;
    }
    void developmentOriginsOnlyOnLoopback()
    {
        QFETCH(QString, origin);
        QFETCH(bool, taken);
        // Both are read before anything is changed, so that the reset at the end can be compared
        // with them.
        const QString api = BuildChannel::apiServerOrigin();
        const QString identity = BuildChannel::identityServiceOrigin();
        // Acceptable in itself, so the result of the call below depends on the row's origin alone.
        const QString other = u"http://127.0.0.1:40999"_s;
        // The pair is taken or refused as a whole. For "remote host" the second origin is fine,
        // yet the identity origin checked below must stay as it was.
        QCOMPARE(BuildChannel::useDevelopmentOrigins(origin, other), taken);
        // A taken origin replaces the beta channel's built-in one; a refused one leaves
        // BuildConfig's value in force.
        QCOMPARE(BuildChannel::apiServerOrigin(Channel::Beta),
                 taken ? origin : QString::fromUtf8(BuildConfig::apiOriginBeta));
        QCOMPARE(BuildChannel::identityServiceOrigin(), taken ? other : identity);
        // With the arguments swapped, a bad origin must be refused in the identity position as
        // well. On a taken row this call may succeed and leave the swapped pair set, which the
        // next call clears.
        QVERIFY(!BuildChannel::useDevelopmentOrigins(other, origin) || taken);
        // A pair of null strings counts as success and restores the built-in origins. Without this
        // the row's ports would leak into later rows and tests.
        QVERIFY(BuildChannel::useDevelopmentOrigins({}, {}));
        QCOMPARE(BuildChannel::apiServerOrigin(), api);
        QCOMPARE(BuildChannel::identityServiceOrigin(), identity);
    }

    // A release build takes its deployment values from the builder; configure refuses to go on while any is missing
    // and names every missing one in a single line. The build settings are configured alone, in a small project.
    void releaseConfigureNamesWhatIsMissing_data()
    {
        QTest::addColumn<QStringList>("unset");
        QTest::newRow("nothing set") << deploymentNames();
        // Names in a row follow configure's own order, because missingLine joins them as given and
        // the whole line is compared.
        QTest::newRow("client ids missing")
            << QStringList{u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s, u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s};
        QTest::newRow("beta client id missing") << QStringList{u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s};
        QTest::newRow("website origin missing") << QStringList{u"ZANTOC_WEBSITE_ORIGIN"_s};
        QTest::newRow("everything set") << QStringList();
    }
    // Passes every deployment value except the row's unset ones. For "beta client id missing"
    // cmake gets five of the six, must exit with an error, and must print one line naming
    // ZANTOC_SIGNIN_CLIENT_ID_BETA.
    void releaseConfigureNamesWhatIsMissing()
    {
        QFETCH(QStringList, unset);
        SettingsProbe probe;
        QVERIFY(probe.isValid());
        QStringList arguments{u"-DZANTOC_CONFIGURATION=release"_s};
        const QMap<QString, QString> values = deploymentValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!unset.contains(it.key()))
                arguments.append(u"-D"_s + it.key() + u'=' + it.value());
        }
        // True only says that cmake ran to its end; whether it accepted the values is in exitCode,
        // which is checked separately.
        QVERIFY(probe.configure(arguments));
        if (unset.isEmpty()) {
            QVERIFY2(probe.exitCode == 0, qPrintable(probe.errors));
            const QByteArray text = probe.header();
            QVERIFY(text.contains("signInClientIdBeta[] = \"releaseclientbeta0001\";"));
            QVERIFY(text.contains("websiteOrigin[] = \"https://www.example.test\";"));
            return;
        }
        QVERIFY(probe.exitCode != 0);
        // Comparing the whole list, rather than searching it, also fails if configure prints the
        // message twice or one line per name.
        QCOMPARE(probe.deploymentLines(), QStringList{missingLine(unset)});
    }

    // The origins derived from the development ports follow every configure of a build folder, also one configured
    // by an earlier version, which kept them in the cache; values the builder gave stay as given.
    void reconfiguredFolderFollowsThePorts_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<bool>("earlierVersion");
        QTest::addColumn<QString>("beta");
        QTest::newRow("derived") << QStringList() << false << u"http://127.0.0.1:20003"_s;
        QTest::newRow("beta origin given") << QStringList{u"-DZANTOC_API_ORIGIN_BETA=https://beta.example.test"_s}
                                           << false << u"https://beta.example.test"_s;
        QTest::newRow("folder of an earlier version") << QStringList() << true << u"http://127.0.0.1:20003"_s;
        QTest::newRow("folder of an earlier version, beta origin given")
            << QStringList{u"-DZANTOC_API_ORIGIN_BETA=https://beta.example.test"_s} << true
            << u"https://beta.example.test"_s;
    }
    // Configures with ports 20001 and 20002, then with 20003 and 20004. The second call does not
    // repeat the given arguments, so a given beta origin has to survive through the cache, while a
    // derived one must move from port 20001 to 20003.
    void reconfiguredFolderFollowsThePorts()
    {
        QFETCH(QStringList, given);
        QFETCH(bool, earlierVersion);
        QFETCH(QString, beta);
        SettingsProbe probe;
        QVERIFY(probe.isValid());
        QVERIFY(
            probe.configure(given + QStringList{u"-DZANTOC_DEV_API_PORT=20001"_s, u"-DZANTOC_DEV_OIDC_PORT=20002"_s}));
        QVERIFY2(probe.exitCode == 0, qPrintable(probe.errors));
        // Uses the ports of the first configure, so the aged cache holds what that configure would
        // have stored; the next configure must then replace those values.
        if (earlierVersion)
            QVERIFY(probe.cacheAsAnEarlierVersionLeftIt(20001, 20002));
        QVERIFY(probe.configure({u"-DZANTOC_DEV_API_PORT=20003"_s, u"-DZANTOC_DEV_OIDC_PORT=20004"_s}));
        QVERIFY2(probe.exitCode == 0, qPrintable(probe.errors));
        const QByteArray text = probe.header();
        // The production and website origins derive from the API port and the identity origin from
        // the OIDC port; only beta varies by row. On failure the whole header is printed.
        QVERIFY2(text.contains("apiOriginProduction[] = \"http://127.0.0.1:20003\";"), text.constData());
        QVERIFY2(text.contains("apiOriginBeta[] = \"" + beta.toUtf8() + "\";"), text.constData());
        QVERIFY2(text.contains("identityOrigin[] = \"http://127.0.0.1:20004\";"), text.constData());
        QVERIFY2(text.contains("websiteOrigin[] = \"http://127.0.0.1:20003\";"), text.constData());
    }

    // A loopback origin the builder gave to an earlier version stays as given, in a development build (where the
    // values that version stored itself follow the ports) as in a release build.
    void loopbackOriginGivenToAnEarlierVersionIsKept_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<QString>("name");
        // The name of the constant in the generated header that must end up holding the origin.
        QTest::addColumn<QByteArray>("constant");
        QTest::addColumn<QString>("origin");
        // Ports 20009 and 20010 differ from all ports passed to configure, so a kept origin cannot
        // be mistaken for a derived one.
        QTest::newRow("development, beta origin") << u"development"_s << u"ZANTOC_API_ORIGIN_BETA"_s
                                                  << QByteArray("apiOriginBeta") << u"http://127.0.0.1:20009"_s;
        QTest::newRow("development, identity origin") << u"development"_s << u"ZANTOC_IDENTITY_ORIGIN"_s
                                                      << QByteArray("identityOrigin") << u"http://127.0.0.1:20010"_s;
        QTest::newRow("release, production origin") << u"release"_s << u"ZANTOC_API_ORIGIN_PRODUCTION"_s
                                                    << QByteArray("apiOriginProduction") << u"http://127.0.0.1:8443"_s;
    }
    void loopbackOriginGivenToAnEarlierVersionIsKept()
    {
        QFETCH(QString, configuration);
        QFETCH(QString, name);
        QFETCH(QByteArray, constant);
        QFETCH(QString, origin);
        SettingsProbe probe;
        QVERIFY(probe.isValid());
        QStringList arguments{u"-DZANTOC_CONFIGURATION="_s + configuration, u"-DZANTOC_DEV_API_PORT=20001"_s,
                              u"-DZANTOC_DEV_OIDC_PORT=20002"_s, u"-D"_s + name + u'=' + origin};
        // A release configure refuses to run with values missing, so the others are filled in. The
        // row's own name is skipped, as a second -D for it would compete with the origin under
        // test.
        if (configuration == u"release"_s) {
            const QMap<QString, QString> values = deploymentValues();
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (it.key() != name)
                    arguments.append(u"-D"_s + it.key() + u'=' + it.value());
            }
        }
        QVERIFY(probe.configure(arguments));
        QVERIFY2(probe.exitCode == 0, qPrintable(probe.errors));
        QVERIFY(probe.cacheAsAnEarlierVersionLeftIt(20001, 20002));
        // Neither the configuration nor the origin is passed again; both must come from the build
        // folder's cache.
        QVERIFY(probe.configure({u"-DZANTOC_DEV_API_PORT=20003"_s, u"-DZANTOC_DEV_OIDC_PORT=20004"_s}));
        QVERIFY2(probe.exitCode == 0, qPrintable(probe.errors));
        const QByteArray text = probe.header();
        QVERIFY2(text.contains(constant + "[] = \"" + origin.toUtf8() + "\";"), text.constData());
        // Only the development rows leave the website origin to be derived. It proves that the
        // ports did move while the given origin stayed; in the release row it was given as well.
        if (configuration == u"development"_s)
            QVERIFY2(text.contains("websiteOrigin[] = \"http://127.0.0.1:20003\";"), text.constData());
    }

    // A release configure in a folder that held a development build refuses missing values as a new folder does,
    // rather than keeping the loopback origins and the development client ids.
    void releaseInAUsedFolderRefusesAsANewOne_data()
    {
        QTest::addColumn<bool>("earlierVersion");
        QTest::newRow("folder of this version") << false;
        QTest::newRow("folder of an earlier version") << true;
    }
    void releaseInAUsedFolderRefusesAsANewOne()
    {
        QFETCH(bool, earlierVersion);
        SettingsProbe used;
        QVERIFY(used.isValid());
        // Without arguments this is a development configure, which succeeds although no deployment
        // value is given.
        QVERIFY(used.configure({}));
        QVERIFY2(used.exitCode == 0, qPrintable(used.errors));
        // No ports were passed to the first configure, so the stored origins get 18080 and 18081
        // here.
        if (earlierVersion)
            QVERIFY(used.cacheAsAnEarlierVersionLeftIt(18080, 18081));
        QVERIFY(used.configure({u"-DZANTOC_CONFIGURATION=release"_s}));
        QVERIFY(used.exitCode != 0);
        // All six names must be reported: a shorter list would mean that a development value left
        // in the cache was taken for one the builder gave.
        QCOMPARE(used.deploymentLines(), QStringList{missingLine(deploymentNames())});
    }

private:
    /** A small project holding only the build settings, configured (again) in one build folder. */
    struct SettingsProbe {
        // A constructor cannot report failure, so the outcome goes into ready and a test checks
        // isValid() before it configures. LANGUAGES NONE spares each run the search for compilers.
        SettingsProbe()
        {
            QFile lists(project.path() + u"/CMakeLists.txt"_s);
            // The file is closed, and so flushed, when lists goes out of scope, before any cmake
            // run reads it.
            ready = lists.open(QIODevice::WriteOnly)
                && lists.write("cmake_minimum_required(VERSION 3.25)\nproject(Probe VERSION 1.2.3 LANGUAGES NONE)\n"
                               "include(" ZANTOC_SOURCE_DIR "/cmake/BuildSettings.cmake)\n")
                    > 0;
        }
        [[nodiscard]] bool isValid() const { return ready && project.isValid(); }
        /** Runs configure; false when cmake could not run to its end (exitCode and errors hold the outcome). */
        bool configure(const QStringList &arguments)
        {
            QProcess process;
            // Source and build folder are the same on each call, so a later call finds the
            // CMakeCache.txt of the earlier one. That is what makes it a reconfigure.
            if (!runToEnd(process, QStandardPaths::findExecutable(u"cmake"_s),
                          QStringList{u"-S"_s, project.path(), u"-B"_s, project.path() + u"/build"_s} + arguments,
                          60000))
                return false;
            // Both fields describe the latest finished run; when this returns false they keep
            // their older values.
            exitCode = process.exitCode();
            errors = QString::fromUtf8(process.readAllStandardError());
            return true;
        }
        [[nodiscard]] QByteArray header() const
        {
            QFile file(project.path() + u"/build/generated/BuildConfig.h"_s);
            // An unreadable header gives an empty array, in which the callers' searches find
            // nothing and fail.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        /**
         * Rewrites the cache of a development configure as earlier versions left it: the development values stored in
         * the deployment values' entries, described without "(empty: ...)". Values given stay.
         */
        bool cacheAsAnEarlierVersionLeftIt(int apiPort, int providerPort)
        {
            const QString api = u"http://127.0.0.1:"_s + QString::number(apiPort);
            // Used only for entries whose cached value is empty. The loopback origins are built
            // from the ports passed in; the client ids are fixed.
            const QMap<QString, QString> stored{
                {u"ZANTOC_API_ORIGIN_PRODUCTION"_s, api},
                {u"ZANTOC_API_ORIGIN_BETA"_s, api},
                {u"ZANTOC_IDENTITY_ORIGIN"_s, u"http://127.0.0.1:"_s + QString::number(providerPort)},
                {u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s, u"zantocdevclient000001"_s},
                {u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s, u"zantocdevclientbeta01"_s},
                {u"ZANTOC_WEBSITE_ORIGIN"_s, api}};
            QFile cache(project.path() + u"/build/CMakeCache.txt"_s);
            if (!cache.open(QIODevice::ReadOnly))
                return false;
            QString text = QString::fromUtf8(cache.readAll());
            cache.close();
            static const QRegularExpression entry(u"//(.*) \\(empty: [^)]*\\)\n(ZANTOC_[A-Z_]+):STRING=(.*)\n"_s);
            QString aged;
            qsizetype done = 0;
            for (auto it = entry.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                // A non-empty value came from the builder and is kept; only an empty one is filled
                // in.
                const QString value = match.captured(3).isEmpty() ? stored.value(match.captured(2)) : match.captured(3);
                // Copies the untouched text since the previous match, then the rewritten entry;
                // done marks how far the original has been consumed.
                aged += text.mid(done, match.capturedStart() - done) + u"//"_s + match.captured(1) + u'\n'
                    + match.captured(2) + u":STRING="_s + value + u'\n';
                done = match.capturedEnd();
            }
            aged += text.mid(done);
            // If nothing matched, aged equals text and the result is false before the file is
            // opened for writing. A test therefore fails instead of going on with a cache that was
            // never aged.
            return aged != text && cache.open(QIODevice::WriteOnly) && cache.write(aged.toUtf8()) > 0;
        }
        // Lines are returned untrimmed, so missingLine has to include the leading spaces.
        [[nodiscard]] QStringList deploymentLines() const { return errors.split(u'\n').filter(u"deployment value"_s); }

        // Removed together with the probe, so each new probe starts without a cache.
        QTemporaryDir project;
        bool ready = false;
        // Stays -1 until a run has ended, so a non-zero value means a refusal only after
        // configure() returned true.
        int exitCode = -1;
        QString errors;
    };

    // Complete set for a release configure. The client ids keep to the form perChannelValues
    // demands, 21 lower-case letters and digits. The map iterates by sorted key, which does not
    // matter for -D arguments.
    static QMap<QString, QString> deploymentValues()
    {
        return {{u"ZANTOC_API_ORIGIN_PRODUCTION"_s, u"https://api.example.test"_s},
                {u"ZANTOC_API_ORIGIN_BETA"_s, u"https://beta.example.test"_s},
                {u"ZANTOC_IDENTITY_ORIGIN"_s, u"https://id.example.test"_s},
                {u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s, u"releaseclient00000001"_s},
                {u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s, u"releaseclientbeta0001"_s},
                {u"ZANTOC_WEBSITE_ORIGIN"_s, u"https://www.example.test"_s}};
    }
    /** In the order configure names them. */
    static QStringList deploymentNames()
    {
        // The order is that of the message, not of the alphabet: the keys of deploymentValues()
        // would put the beta API origin before the production one.
        return {u"ZANTOC_API_ORIGIN_PRODUCTION"_s,       u"ZANTOC_API_ORIGIN_BETA"_s,       u"ZANTOC_IDENTITY_ORIGIN"_s,
                u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s, u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s, u"ZANTOC_WEBSITE_ORIGIN"_s};
    }
    // Has to equal configure's message character for character, so a change of wording in the
    // build settings must be repeated here. Names are joined with a comma and a space.
    static QString missingLine(const QStringList &missing)
    {
        return u"   A release build needs every deployment value; missing: "_s + missing.join(u", "_s)
            + u" (set each with -D<name>=<value>)"_s;
    }
};

QTEST_GUILESS_MAIN(TestBuildChannel)
#include "tst_buildchannel.moc"
