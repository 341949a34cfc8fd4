// The run command started while its ports are taken (as by a run that is still going): one line saying which ports
// and by what, a non-zero exit, and nothing installed, built or started before that.

#include "ProcessRun.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takenPortsAreNamedInOneLine_data()
    {
        QTest::addColumn<bool>("apiTaken");
        QTest::addColumn<bool>("providerTaken");
        QTest::newRow("both") << true << true;
        QTest::newRow("the sign-in provider's") << false << true;
        QTest::newRow("the API's") << true << false;
    }
    void takenPortsAreNamedInOneLine()
    {
        QFETCH(bool, apiTaken);
        QFETCH(bool, providerTaken);
        // Ports chosen now; the ones not to be taken are let go again.
        QTcpServer api;
        QTcpServer provider;
        QVERIFY(api.listen(QHostAddress::LocalHost));
        QVERIFY(provider.listen(QHostAddress::LocalHost));
        const quint16 apiPort = api.serverPort();
        const quint16 providerPort = provider.serverPort();
        if (!apiTaken)
            api.close();
        if (!providerTaken)
            provider.close();

        QTemporaryDir build;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, u":65000"_s);
        environment.insert(u"ZANTOC_DEV_API_PORT"_s, QString::number(apiPort));
        environment.insert(u"ZANTOC_DEV_OIDC_PORT"_s, QString::number(providerPort));
        environment.insert(u"ZANTOC_BUILD_DIR"_s, build.path() + u"/run"_s);
        QProcess run;
        run.setProcessEnvironment(environment);
        QVERIFY2(runToEnd(run, u"bash"_s, {QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/run.sh")}, 20000),
                 "the run command did not stop");
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(run.readAllStandardOutput(), QByteArray());

        const QString me = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + u" (pid "_s
            + QString::number(QCoreApplication::applicationPid()) + u')';
        QStringList taken;
        if (apiTaken)
            taken << u"port "_s + QString::number(apiPort) + u" by "_s + me;
        if (providerTaken)
            taken << u"port "_s + QString::number(providerPort) + u" by "_s + me;
        QCOMPARE(QString::fromUtf8(run.readAllStandardError()),
                 u"./scripts/run.sh: the development ports are taken: "_s + taken.join(u" and "_s)
                     + u"; is Zantoc already running from ./scripts/run.sh? Quit it first.\n"_s);
        QVERIFY(!QFileInfo::exists(build.path() + u"/run"_s)); // nothing configured or built
    }
};

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"
