/*
 * Checks how one running instance takes messages from later starts, over real local sockets inside
 * a single test process. A test lets a SingleInstance listen on a path, sends to it with forward()
 * or with raw bytes from sendRaw(), then runs the event loop through QSignalSpy::wait() until the
 * matching signal arrives. Rejected input emits no signal, so those tests read the log text and
 * send a good message afterwards as a marker. The test functions share the directory set up in
 * initTestCase(), which is why each uses its own socket name.
 */
#include "CrashLogText.h"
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

    // Needs m_env, so it works only once initTestCase() has run. Rows of one data-driven test get
    // the same path again; the instance of the previous row is destroyed before the next row
    // listens.
    QString path(const char *name) const { return m_env->runtimeDir() + u'/' + QLatin1String(name); }

    // Writes raw bytes as a misbehaving peer would, then closes.
    static void sendRaw(const QString &serverPath, const QByteArray &bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(serverPath);
        // QVERIFY returns from this helper only: after a failed connection the calling test still
        // runs on, with the failure already recorded.
        QVERIFY(socket.waitForConnected(5000));
        // With nothing to write, waitForBytesWritten() would report failure, so an empty array
        // just opens and closes the connection.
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
        // The first argument is the program's own name and never becomes the message. With nothing
        // after it the message is "reopen"; a URL in second place goes through unchanged.
        QCOMPARE(SingleInstance::messageForArguments({u"zantoc"_s}), u"reopen"_s);
        QCOMPARE(SingleInstance::messageForArguments({u"zantoc"_s, u"zantoc-mac://auth/callback?code=1"_s}),
                 u"zantoc-mac://auth/callback?code=1"_s);
        QCOMPARE(SingleInstance::messageForArguments({u"zantoc"_s, u"--quit"_s}), u"quit"_s);
        QVERIFY(SingleInstance::isQuit(SingleInstance::messageForArguments({u"zantoc"_s, u"--quit"_s})));
        QVERIFY(!SingleInstance::isQuit(SingleInstance::messageForArguments({u"zantoc"_s})));
    }

    void forwardsUrlAndReopenToRunningInstance()
    {
        SingleInstance running(path("a.socket"));
        QVERIFY(running.listen());
        // The spies are in place before anything is sent. wait() counts only signals emitted while
        // it runs, so each message has to arrive after forward() has returned.
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QSignalSpy reopens(&running, &SingleInstance::reopenRequested);
        QSignalSpy quits(&running, &SingleInstance::quitRequested);

        // The socket is the user's alone.
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(running.serverPath()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        // 0077 selects the permission bits of group and others. Mode 0600 leaves 0 and passes,
        // 0660 leaves 0060 and fails.
        QCOMPARE(int(st.st_mode & 0077), 0);

        SingleInstance second(path("a.socket"));
        // A live instance holds the path, so the second one must fail here and not take the file
        // over.
        QVERIFY(!second.listen());

        // The '&' signs and percent escapes must arrive character for character: %3A stays three
        // characters and is not decoded to a colon.
        const QString url = u"zantoc-mac://auth/callback?code=abc&state=def&iss=http%3A%2F%2F127.0.0.1%3A1%2Foidc"_s;
        QVERIFY(SingleInstance::forward(path("a.socket"), url));
        QVERIFY(urls.wait(10000));
        QCOMPARE(urls.first().first().toString(), url);

        QVERIFY(SingleInstance::forward(path("a.socket"), u"reopen"_s));
        QVERIFY(reopens.wait(10000));
        QVERIFY(SingleInstance::forward(path("a.socket"), u"quit"_s));
        QVERIFY(quits.wait(10000));
        // Counted after the last message, so a "reopen" or "quit" that was also reported as a URL
        // would show up here.
        QCOMPARE(urls.size(), 1);
        QCOMPARE(reopens.size(), 1);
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
        QTest::addColumn<QString>("logged");
        const QString tooLong = u"line dropped — longer than 4096 bytes"_s;
        const QString inside = u"line dropped — holds a line break or NUL before its end"_s;
        const QString badText = u"line dropped — empty, not UTF-8 or with control characters"_s;
        // With the limit at 4096 this sends 4106 letters and a newline. The next row leaves the
        // newline out, so the limit must also hold for a line that has not ended.
        QTest::newRow("over-long") << QByteArray(SingleInstance::maxLineBytes + 10, 'a') + '\n' << tooLong;
        QTest::newRow("over-long without newline") << QByteArray(SingleInstance::maxLineBytes + 10, 'a') << tooLong;
        QTest::newRow("invalid UTF-8") << "zantoc-mac://x\xff\xfe\n"_ba << badText;
        QTest::newRow("control character") << "zantoc-mac://x\x1b[2J\n"_ba << badText;
        QTest::newRow("empty line") << "\n"_ba << badText;
        // An empty "logged" column means the log must not grow: a peer that connects and leaves
        // without sending a byte is no error.
        QTest::newRow("nothing") << QByteArray() << QString();
        // Delivering the first line would pass on a URL cut short without a word about the rest.
        QTest::newRow("second line") << "zantoc-mac://first\nzantoc-mac://second\n"_ba << inside;
        QTest::newRow("second line without newline") << "zantoc-mac://first\nsecond"_ba << inside;
        QTest::newRow("empty second line") << "zantoc-mac://first\n\n"_ba << inside;
        // The length is given because the constructor would otherwise stop at the first NUL. 14
        // characters of URL, the NUL, 'y' and the newline make 17; in the next row 14 and the NUL
        // make 15.
        QTest::newRow("NUL inside") << QByteArray("zantoc-mac://x\0y\n", 17) << inside;
        QTest::newRow("NUL at the end") << QByteArray("zantoc-mac://x\0", 15) << inside;
    }
    void badLinesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        // The log keeps the text of earlier rows and tests, so only what lies past this length
        // belongs to the current row.
        const qsizetype logBefore = crashLogText().size();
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
        const QString newLog = crashLogText().mid(logBefore);
        if (logged.isEmpty())
            QVERIFY2(newLog.isEmpty(), qPrintable(newLog));
        else
            QVERIFY2(newLog.contains(u"[SingleInstance] "_s + logged + u'\n'), qPrintable(newLog));
    }

    // A line with "\r\n" at its end, as some tools write it, is still the one line.
    void crLfEndingIsAccepted()
    {
        SingleInstance running(path("d.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        // Both end characters must go: a '\r' left on the URL would fail the exact comparison
        // below.
        sendRaw(path("d.socket"), "zantoc-mac://auth/callback?code=1\r\n");
        QVERIFY(urls.wait(10000));
        QCOMPARE(urls.first().first().toString(), u"zantoc-mac://auth/callback?code=1"_s);
    }

    void staleSocketFileIsReplaced()
    {
        {
            SingleInstance crashed(path("e.socket"));
            QVERIFY(crashed.listen());
        }
        // QLocalServer removes its file on close; leave a dead socket file as a crash would.
        QFile stale(path("e.socket"));
        // Opening for writing is what creates the file. Nothing listens behind it, so the path is
        // taken but nobody answers there.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance running(path("e.socket"));
        QVERIFY(running.listen());
        // Success needs a working connection, which shows that the new instance now stands behind
        // the path.
        QVERIFY(SingleInstance::forward(path("e.socket"), u"reopen"_s));
    }

    // Were this false, the second start would take itself for the only instance and run next to the first.
    void refusedMessageCountsAsHandedOverButIsNotSent_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        // The prefix has 15 characters, so the message comes to 4111 bytes against a limit of
        // 4096.
        QTest::newRow("over-long") << u"zantoc-mac://x?"_s + QString(SingleInstance::maxLineBytes, u'a')
                                   << u"longer than 4096 bytes"_s;
        QTest::newRow("line break") << u"zantoc-mac://first\nzantoc-mac://second"_s << u"holds a line break or NUL"_s;
        QTest::newRow("line break at the end") << u"zantoc-mac://first\n"_s << u"holds a line break or NUL"_s;
        QTest::newRow("NUL") << u"zantoc-mac://x"_s + QChar(0) + u"y"_s << u"holds a line break or NUL"_s;
    }
    void refusedMessageCountsAsHandedOverButIsNotSent()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        SingleInstance running(path("f.socket"));
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QVERIFY(SingleInstance::forward(path("f.socket"), message));
        QVERIFY(crashLogText().contains(u"[SingleInstance] forward() — message not sent, "_s + logged + u'\n'));
        QVERIFY(SingleInstance::forward(path("f.socket"), u"zantoc-mac://ok"_s));
        QVERIFY(urls.wait(10000));
        // One URL in total means the refused message did not go out ahead of this one.
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), u"zantoc-mac://ok"_s);
    }

    void forwardWithoutRunningInstanceFails()
    {
        QVERIFY(!SingleInstance::forward(path("none.socket"), u"reopen"_s, 500));
        // An over-long message counts as handed over only if an instance is there. These 4097
        // letters have no receiver, so the result is false, as for any other message.
        QVERIFY(!SingleInstance::forward(path("none.socket"), QString(SingleInstance::maxLineBytes + 1, u'a'), 500));
    }
};

// The sockets need an event loop but no display, so an application object without a GUI is enough.
// The .moc include has to follow because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
