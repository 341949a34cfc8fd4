// SIGTERM, SIGINT and SIGHUP sent to the process reach its event loop as received() instead of ending it; the
// dispositions the signals had before come back when the watcher goes.

#include "Platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

class TestTerminationSignals : public QObject
{
    Q_OBJECT

    static quintptr handlerOf(int number)
    {
        struct sigaction current {};
        ::sigaction(number, nullptr, &current);
        return reinterpret_cast<quintptr>(current.sa_handler);
    }

private Q_SLOTS:
    void signalReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << SIGTERM << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << SIGINT << QStringLiteral("SIGINT");
        QTest::newRow("SIGHUP") << SIGHUP << QStringLiteral("SIGHUP");
    }
    void signalReachesTheEventLoop()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        const auto before = handlerOf(number);
        {
            TerminationSignals watcher;
            QVERIFY(watcher.isWatching());
            QSignalSpy received(&watcher, &TerminationSignals::received);
            // Sent before the event loop looks: each is delivered once it does, none lost, none twice.
            QCOMPARE(::kill(::getpid(), number), 0);
            QCOMPARE(::kill(::getpid(), number), 0);
            QTRY_COMPARE(received.size(), 2);
            QTest::qWait(50);
            QCOMPARE(received.size(), 2);
            QCOMPARE(received.at(0).at(0).toInt(), number);
            QCOMPARE(TerminationSignals::name(number), name);
        }
        QCOMPARE(handlerOf(number), before);
    }

    // The handler writes to one pipe: a second watcher would take the signals from the first one.
    void oneWatcherAtATime()
    {
        TerminationSignals first;
        {
            TerminationSignals second;
            QVERIFY(!second.isWatching());
        }
        QVERIFY(first.isWatching());
        QSignalSpy received(&first, &TerminationSignals::received);
        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QTRY_COMPARE(received.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
