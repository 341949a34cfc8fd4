#include "BuildConfig.h"
#include "Core/BuildChannel.h"
#include "TestEnv.h"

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
        QTest::newRow("production") << int(Channel::Production) << u"production"_s << u"zantoc-mac://auth/callback"_s
                                    << u"Zantoc"_s << u"group.xyz.brismor-qd.zantoc-production"_s
                                    << u"zantoc-production-auth.log"_s << u"zantoc-production-crash-debug.log"_s;
        QTest::newRow("beta") << int(Channel::Beta) << u"beta"_s << u"zantoc-mac-beta://auth/callback"_s
                              << u"ZantocBeta"_s << u"group.xyz.brismor-qd.zantoc-beta"_s << u"zantoc-beta-auth.log"_s
                              << u"zantoc-beta-crash-debug.log"_s;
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
        const auto c = Channel(channel);
        QCOMPARE(BuildChannel::text(c), text);
        QCOMPARE(BuildChannel::signInRedirectURI(c), redirect);
        QCOMPARE(BuildChannel::dataFolderName(c), folder);
        QCOMPARE(BuildChannel::appGroupSuiteName(c), suite);
        QCOMPARE(BuildChannel::authLogFileName(c), authLog);
        QCOMPARE(BuildChannel::crashLogFileName(c), crashLog);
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
};

QTEST_GUILESS_MAIN(TestBuildChannel)
#include "tst_buildchannel.moc"
