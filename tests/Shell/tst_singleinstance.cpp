#include "Shell/SingleInstance.h"
#include "TestEnv.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace Qt::StringLiterals;

class TestSingleInstance : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;

    QString path(const char *name) const { return m_env->runtimeDir() + u'/' + QLatin1String(name); }

    // Writes raw bytes as a misbehaving peer would, then closes.
    static void sendRaw(const QString &serverPath, const QByteArray &bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(serverPath);
        QVERIFY(socket.waitForConnected(5000));
        if (!bytes.isEmpty()) {
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(5000));
        }
        socket.disconnectFromServer();
    }

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void defaultPathIsInRuntimeDir()
    {
        QCOMPARE(SingleInstance::defaultServerPath(), m_env->runtimeDir() + u"/zantoc-production.socket"_s);
        QCOMPARE(SingleInstance::messageForArguments({u"zantoc"_s}), u"reopen"_s);
        QCOMPARE(SingleInstance::messageForArguments({u"zantoc"_s, u"zantoc-mac://auth/callback?code=1"_s}),
                 u"zantoc-mac://auth/callback?code=1"_s);
    }

    void forwardsUrlAndReopenToRunningInstance()
    {
        SingleInstance running(path("a.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QSignalSpy reopens(&running, &SingleInstance::reopenRequested);

        // The socket is the user's alone.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(running.serverPath()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(int(st.st_mode & 0077), 0);

        SingleInstance second(path("a.socket"));
        QVERIFY(!second.listen());

        const QString url = u"zantoc-mac://auth/callback?code=abc&state=def&iss=http%3A%2F%2F127.0.0.1%3A1%2Foidc"_s;
        QVERIFY(SingleInstance::forward(path("a.socket"), url));
        QVERIFY(urls.wait(10000));
        QCOMPARE(urls.first().first().toString(), url);

        QVERIFY(SingleInstance::forward(path("a.socket"), u"reopen"_s));
        QVERIFY(reopens.wait(10000));
        QCOMPARE(urls.size(), 1);
    }

    void lineWithoutNewlineCountsWhenConnectionCloses()
    {
        SingleInstance running(path("b.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        sendRaw(path("b.socket"), "zantoc-mac://auth/callback?code=1");
        QVERIFY(urls.wait(10000));
        QCOMPARE(urls.first().first().toString(), u"zantoc-mac://auth/callback?code=1"_s);
    }

    void badLinesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("over-long") << QByteArray(SingleInstance::maxLineBytes + 10, 'a') + '\n';
        QTest::newRow("over-long without newline") << QByteArray(SingleInstance::maxLineBytes + 10, 'a');
        QTest::newRow("invalid UTF-8") << "zantoc-mac://x\xff\xfe\n"_ba;
        QTest::newRow("control character") << "zantoc-mac://x\x1b[2J\n"_ba;
        QTest::newRow("empty line") << "\n"_ba;
        QTest::newRow("nothing") << QByteArray();
    }
    void badLinesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        SingleInstance running(path("c.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QSignalSpy reopens(&running, &SingleInstance::reopenRequested);
        sendRaw(path("c.socket"), bytes);
        // A good line afterwards still arrives: the instance kept working, and nothing came before it.
        QVERIFY(SingleInstance::forward(path("c.socket"), u"zantoc-mac://ok"_s));
        QVERIFY(urls.wait(10000));
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), u"zantoc-mac://ok"_s);
        QCOMPARE(reopens.size(), 0);
    }

    void onlyFirstLinePerConnection()
    {
        SingleInstance running(path("d.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        sendRaw(path("d.socket"), "zantoc-mac://first\nzantoc-mac://second\n");
        QVERIFY(urls.wait(10000));
        QTest::qWait(50);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), u"zantoc-mac://first"_s);
    }

    void staleSocketFileIsReplaced()
    {
        {
            SingleInstance crashed(path("e.socket"));
            QVERIFY(crashed.listen());
        }
        // QLocalServer removes its file on close; leave a dead socket file as a crash would.
        QFile stale(path("e.socket"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance running(path("e.socket"));
        QVERIFY(running.listen());
        QVERIFY(SingleInstance::forward(path("e.socket"), u"reopen"_s));
    }

    // Were this false, the second start would take itself for the only instance and run next to the first.
    void overlongMessageCountsAsHandedOverButIsNotSent()
    {
        SingleInstance running(path("f.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        const QString overlong = u"zantoc-mac://x?"_s + QString(SingleInstance::maxLineBytes, u'a');
        QVERIFY(SingleInstance::forward(path("f.socket"), overlong));
        QVERIFY(SingleInstance::forward(path("f.socket"), u"zantoc-mac://ok"_s));
        QVERIFY(urls.wait(10000));
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), u"zantoc-mac://ok"_s);
    }

    void forwardWithoutRunningInstanceFails()
    {
        QVERIFY(!SingleInstance::forward(path("none.socket"), u"reopen"_s, 500));
        QVERIFY(!SingleInstance::forward(path("none.socket"), QString(SingleInstance::maxLineBytes + 1, u'a'), 500));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
