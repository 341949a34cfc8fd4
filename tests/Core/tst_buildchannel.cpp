#include "BuildConfig.h"
#include "Core/BuildChannel.h"
#include "ProcessRun.h"
#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using BuildChannel::Channel;

class TestBuildChannel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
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
        QCOMPARE(QUrl(BuildChannel::apiServerOrigin(c)).path(), QString());
        const QString client = BuildChannel::signInClientId(c);
        QCOMPARE(client.size(), 21);
        QVERIFY(QRegularExpression(u"^[a-z0-9]{21}$"_s).match(client).hasMatch());
    }

    void identityOriginSharedClientDiffers()
    {
        QCOMPARE(BuildChannel::identityServiceOrigin(Channel::Production),
                 BuildChannel::identityServiceOrigin(Channel::Beta));
        QVERIFY(BuildChannel::signInClientId(Channel::Production) != BuildChannel::signInClientId(Channel::Beta));
    }

    void dataFolderIsOnlyComputed()
    {
        TestEnv env;
        const QString folder = BuildChannel::appDataFolder(Channel::Production);
        QCOMPARE(folder, env.path() + u"/data/Zantoc"_s);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(BuildChannel::appDataFolder(Channel::Beta), env.path() + u"/data/ZantocBeta"_s);
    }

    // A development build lets a test move its origins to loopback ports of its own; nothing else is taken.
    void developmentOriginsOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("taken");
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
        const QString api = BuildChannel::apiServerOrigin();
        const QString identity = BuildChannel::identityServiceOrigin();
        const QString other = u"http://127.0.0.1:40999"_s;
        QCOMPARE(BuildChannel::useDevelopmentOrigins(origin, other), taken);
        QCOMPARE(BuildChannel::apiServerOrigin(Channel::Beta),
                 taken ? origin : QString::fromUtf8(BuildConfig::apiOriginBeta));
        QCOMPARE(BuildChannel::identityServiceOrigin(), taken ? other : identity);
        QVERIFY(!BuildChannel::useDevelopmentOrigins(other, origin) || taken);
        QVERIFY(BuildChannel::useDevelopmentOrigins({}, {}));
        QCOMPARE(BuildChannel::apiServerOrigin(), api);
        QCOMPARE(BuildChannel::identityServiceOrigin(), identity);
    }

    // A release build takes its deployment values from the builder; configure refuses to go on while any is missing
    // and names every missing one in a single line. The build settings are configured alone, in a small project.
    void releaseConfigureNamesWhatIsMissing_data()
    {
        QTest::addColumn<QStringList>("unset");
        const QStringList all{u"ZANTOC_API_ORIGIN_PRODUCTION"_s,       u"ZANTOC_API_ORIGIN_BETA"_s,
                              u"ZANTOC_IDENTITY_ORIGIN"_s,             u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s,
                              u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s,       u"ZANTOC_WEBSITE_ORIGIN"_s};
        QTest::newRow("nothing set") << all;
        QTest::newRow("client ids missing")
            << QStringList{u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s, u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s};
        QTest::newRow("beta client id missing") << QStringList{u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s};
        QTest::newRow("website origin missing") << QStringList{u"ZANTOC_WEBSITE_ORIGIN"_s};
        QTest::newRow("everything set") << QStringList();
    }
    void releaseConfigureNamesWhatIsMissing()
    {
        QFETCH(QStringList, unset);
        const QString cmake = QStandardPaths::findExecutable(u"cmake"_s);
        QVERIFY(!cmake.isEmpty());
        QTemporaryDir project;
        QFile lists(project.path() + u"/CMakeLists.txt"_s);
        QVERIFY(lists.open(QIODevice::WriteOnly));
        lists.write("cmake_minimum_required(VERSION 3.25)\nproject(Probe VERSION 1.2.3 LANGUAGES NONE)\n"
                    "include(" ZANTOC_SOURCE_DIR "/cmake/BuildSettings.cmake)\n");
        lists.close();
        const QMap<QString, QString> values{{u"ZANTOC_API_ORIGIN_PRODUCTION"_s, u"https://api.example.test"_s},
                                            {u"ZANTOC_API_ORIGIN_BETA"_s, u"https://beta.example.test"_s},
                                            {u"ZANTOC_IDENTITY_ORIGIN"_s, u"https://id.example.test"_s},
                                            {u"ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION"_s, u"releaseclient00000001"_s},
                                            {u"ZANTOC_SIGNIN_CLIENT_ID_BETA"_s, u"releaseclientbeta0001"_s},
                                            {u"ZANTOC_WEBSITE_ORIGIN"_s, u"https://www.example.test"_s}};
        QStringList arguments{u"-S"_s, project.path(), u"-B"_s, project.path() + u"/build"_s,
                              u"-DZANTOC_CONFIGURATION=release"_s};
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!unset.contains(it.key()))
                arguments.append(u"-D"_s + it.key() + u'=' + it.value());
        }
        QProcess configure;
        QVERIFY(runToEnd(configure, cmake, arguments, 60000));
        const QString errors = QString::fromUtf8(configure.readAllStandardError());
        if (unset.isEmpty()) {
            QVERIFY2(configure.exitCode() == 0, qPrintable(errors));
            QFile header(project.path() + u"/build/generated/BuildConfig.h"_s);
            QVERIFY(header.open(QIODevice::ReadOnly));
            const QByteArray text = header.readAll();
            QVERIFY(text.contains("signInClientIdBeta[] = \"releaseclientbeta0001\";"));
            QVERIFY(text.contains("websiteOrigin[] = \"https://www.example.test\";"));
            return;
        }
        QVERIFY(configure.exitCode() != 0);
        const QStringList lines = errors.split(u'\n').filter(u"deployment value"_s);
        QCOMPARE(lines, QStringList{u"   A release build needs every deployment value; missing: "_s
                                    + unset.join(u", "_s) + u" (set each with -D<name>=<value>)"_s});
    }
};

QTEST_GUILESS_MAIN(TestBuildChannel)
#include "tst_buildchannel.moc"
