/*
 * Records timer firings to a file while real timers run, then reads the file back and compares its
 * lines with the time stamps cut off. Tracing is started before the timers and stopped before the
 * file is read; one timer then runs again to show that the line count stays put. A path that
 * cannot be opened must leave tracing off.
 */
#include "Platform/Clock.h"
#include "Platform/TimerTrace.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
/** The trace's lines without their time stamps. */
QStringList traced(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Cuts up to the first space: "17 QTimer x" becomes "QTimer x". A line without a space is
        // kept whole, since indexOf gives -1 and the cut starts at 0.
        if (!line.isEmpty())
            lines << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
    }
    return lines;
}
} // namespace

class TestTimerTrace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void namesEachTimerThatFiresUntilStopped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"trace.txt"_s);
        QVERIFY(TimerTrace::start(path));
        QVERIFY(TimerTrace::active());

        QObject owner;
        QTimer repeating(&owner);
        repeating.setObjectName(u"poll"_s);
        repeating.setInterval(5);
        QSignalSpy ticks(&repeating, &QTimer::timeout);
        repeating.start();
        QTRY_VERIFY(ticks.size() >= 2);
        repeating.stop();

        // The app's clock names its timers after the object that asked.
        SystemClock clock;
        // Never started, so it adds no line itself; only its class name shows up, in "Clock:
        // QTimer".
        QTimer context; // any object of a known class
        bool fired = false;
        clock.schedule(1, &context, [&] { fired = true; });
        QTRY_VERIFY(fired);

        TimerTrace::stop();
        QVERIFY(!TimerTrace::active());
        const QStringList lines = traced(path);
        // At least two, because the timer may tick more often before it is stopped.
        QVERIFY2(lines.count(u"QTimer \"poll\" parent QObject interval 5 repeat"_s) >= 2, qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(u"QTimer \"Clock: QTimer\" parent - interval 1 single"_s), qPrintable(lines.join(u'\n')));

        // Stopped: nothing more is written.
        ticks.clear();
        repeating.start();
        QTRY_VERIFY(ticks.size() >= 1);
        repeating.stop();
        QCOMPARE(traced(path).size(), lines.size());
    }

    void refusesAFileItCannotOpen()
    {
        QVERIFY(!TimerTrace::start(u"/nonexistent-folder/trace.txt"_s));
        QVERIFY(!TimerTrace::active());
    }
};

QTEST_GUILESS_MAIN(TestTimerTrace)
#include "tst_timertrace.moc"
