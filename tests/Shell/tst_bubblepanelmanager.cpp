/*
 * Checks when the bubble panel is shown, how often its manager updates, and the geometry of its
 * place and shape. Changes on a fake coordinator queue updates on the manager; an update applies
 * the visibility rule, creates the panel if it must show and has none, then shows or hides it.
 * Tests therefore poll for a change, or flush the queue when they need to prove that no update was
 * pending. The placement, mask and clamping tests call static functions with plain numbers and
 * need no manager. Some tests also read the manager's lines in the crash log.
 */
#include "CrashLogText.h"
#include "FakeDictationState.h"
#include "Shell/BubblePanelManager.h"
#include "TestEnv.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

using Screen = BubblePanelManager::Screen;
// Declares the type to Qt's meta-type system, since the placement data has a column holding a list
// of screens.
Q_DECLARE_METATYPE(BubblePanelManager::Screen)

/** A manager over a fake coordinator, with plain windows standing in for the bubble. */
struct ManagerFixture {
    // Declared before the manager, which keeps a pointer to it: members are built in this order
    // and destroyed in reverse.
    FakeDictationState coordinator;
    int created = 0;
    // The lambda captures this fixture's address to count the panels made, so the fixture must
    // stay where it was built.
    BubblePanelManager manager{&coordinator, [this] {
                                   ++created;
                                   return new QWindow;
                               }};

    void launch()
    {
        // The panel is made before the first update, so after a launch one panel has been created
        // and one update counted; the counts in the tests start from there.
        manager.setupPanel();
        manager.update();
    }
    // False both for a hidden panel and for no panel at all; tests that care about the difference
    // check the creation count.
    [[nodiscard]] bool shown() const { return manager.panel() && manager.panel()->isVisible(); }
    // Delivers the updates already queued for the manager: none is pending afterwards.
    void runQueuedUpdates() { QCoreApplication::sendPostedEvents(&manager, QEvent::MetaCall); }
};

class TestBubblePanelManager : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;

    // Joins the manager's log messages with bars, so that their order can be checked in one
    // comparison.
    static QString bubbleLines()
    {
        QStringList lines;
        for (const QString &line : crashLogText().split(u'\n'))
            if (line.contains(u"[BubblePanelManager]"_s))
                lines.append(line.mid(line.indexOf(u"[BubblePanelManager]"_s) + 21));
        return lines.join(u'|');
    }

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    // Idle is the one state here where the error flag decides; in the others the bubble shows
    // anyway.
    void visibilityRule_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("show");
        QTest::newRow("idle") << u"idle"_s << false << false;
        QTest::newRow("idle with an error") << u"idle"_s << true << true;
        QTest::newRow("recording") << u"recording"_s << false << true;
        QTest::newRow("finalizing") << u"finalizing"_s << false << true;
        QTest::newRow("committing with an error") << u"committing"_s << true << true;
    }
    void visibilityRule()
    {
        QFETCH(QString, state);
        QFETCH(bool, error);
        QFETCH(bool, show);
        QCOMPARE(BubblePanelManager::shouldShow(state, error), show);
    }

    void launchLogsTheIdleLineAndHides()
    {
        ManagerFixture f;
        f.launch();
        QCOMPARE(f.created, 1);
        QVERIFY(!f.shown());
        // Only the end of the log is compared, so lines from earlier activity do not matter: the
        // decision is logged first, then the hiding.
        QVERIFY2(bubbleLines().endsWith(u"state=idle bubbleError=false shouldShow=false|hidePanel"_s),
                 qPrintable(bubbleLines()));
    }

    void aDictationGivesOneUpdatePerChange()
    {
        ManagerFixture f;
        f.launch();
        QCOMPARE(f.manager.updateCount(), 1);
        // Starts at 1 for the launch; three active states and the return to idle bring it to 5.
        // Waiting for the count after each change keeps two changes from merging into one update.
        int expected = 1;
        for (const QString &state : {u"recording"_s, u"finalizing"_s, u"committing"_s}) {
            f.coordinator.setState(state);
            ++expected;
            QTRY_COMPARE(f.manager.updateCount(), expected);
            QVERIFY(f.shown());
        }
        f.coordinator.setState(u"idle"_s);
        ++expected;
        QTRY_COMPARE(f.manager.updateCount(), expected);
        QVERIFY(!f.shown());
        QCOMPARE(f.created, 1); // the panel is never closed, only hidden
        QVERIFY(crashLogText().contains(u"state=committing bubbleError=false shouldShow=true"_s));
    }

    void anErrorWhileIdleShowsAndHides()
    {
        ManagerFixture f;
        f.launch();
        f.coordinator.setShowBubbleError(true);
        QTRY_VERIFY(f.shown());
        QVERIFY(crashLogText().contains(u"state=idle bubbleError=true shouldShow=true"_s));
        f.coordinator.setShowBubbleError(false);
        QTRY_VERIFY(!f.shown());
        // One update for the launch, one for the error turning on and one for it turning off.
        QCOMPARE(f.manager.updateCount(), 3);
    }

    void changesInOneTurnCoalesce()
    {
        ManagerFixture f;
        f.launch();
        f.coordinator.setState(u"recording"_s);
        // The recording update must be delivered first, or it would merge with the two changes
        // below and the count would stay at 2.
        QTRY_COMPARE(f.manager.updateCount(), 2);
        // The state returns to idle and the error turns on in the same turn: one update sees both.
        f.coordinator.setState(u"idle"_s);
        f.coordinator.setShowBubbleError(true);
        QTRY_COMPARE(f.manager.updateCount(), 3);
        // Had the second change queued its own update, it would be delivered here and the count
        // would reach 4.
        f.runQueuedUpdates();
        QCOMPARE(f.manager.updateCount(), 3);
        QVERIFY(f.shown());
    }

    void anErrorWhileRecordingCausesNoUpdate()
    {
        ManagerFixture f;
        f.launch();
        f.coordinator.setState(u"recording"_s);
        QTRY_COMPARE(f.manager.updateCount(), 2);
        // Outside idle the error cannot change whether the bubble shows, so neither change queues
        // an update. Flushing the queue proves this without a timed wait.
        f.coordinator.setShowBubbleError(true);
        f.coordinator.setShowBubbleError(false);
        f.runQueuedUpdates();
        QCOMPARE(f.manager.updateCount(), 2);
        QVERIFY(f.shown());
    }

    void aPanelMadeWhenShowingFindsNone()
    {
        ManagerFixture f;
        // No setup ran, and an update that has nothing to show must not create a panel. The first
        // one that must show makes it.
        f.manager.update();
        QCOMPARE(f.created, 0);
        f.coordinator.setState(u"recording"_s);
        QTRY_VERIFY(f.shown());
        QCOMPARE(f.created, 1);
        QVERIFY(crashLogText().contains(u"creating new panel"_s));
    }

    void placement_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QList<Screen>>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QRectF>("frame");
        // The first rectangle is the whole screen, the second the area left free by bars; the
        // panel is placed within the second.
        const Screen single{{0, 0, 1280, 800}, {0, 0, 1280, 800}};
        // Centre x 640 - 84; bottom edge 0.2*800 - 48 = 112 above the bottom: y = 800 - 112 - 96.
        QTest::newRow("one screen") << QPoint(5, 5) << QList<Screen>{single} << 0 << QRectF(556, 592, 168, 96);
        // A panel at the top (y-down) of 50: the available area 1000 high from y = 0 with a 50-high bar below.
        const Screen barBelow{{0, 0, 1600, 1050}, {0, 0, 1600, 1000}};
        // Centre 800 - 84 = 716; the gap is 0.2*1000 - 48 = 152, so y = 752. Using the full height
        // of 1050 would give a different y.
        QTest::newRow("area above a bottom bar")
            << QPoint(10, 10) << QList<Screen>{barBelow} << 0 << QRectF(716, 1000 - 152 - 96, 168, 96);
        // A low area: 0.2*200 - 48 = -8 is clamped to the 10 margin above the bottom.
        const Screen low{{0, 0, 400, 200}, {0, 0, 400, 200}};
        QTest::newRow("low area keeps the margin")
            << QPoint(1, 1) << QList<Screen>{low} << 0 << QRectF(116, 94, 168, 96);
        // Lower than 106: the bottom margin wins over the top.
        const Screen tiny{{0, 0, 100, 80}, {0, 0, 100, 80}};
        // Centring gives x = 50 - 84 = -34, which is pulled to the left edge at 0; the panel then
        // sticks out on the right. For y, 80 - 10 - 96 = -26 is kept.
        QTest::newRow("narrow and tiny area") << QPoint(1, 1) << QList<Screen>{tiny} << 0 << QRectF(0, -26, 168, 96);
        const Screen left{{0, 0, 1280, 800}, {0, 30, 1280, 770}};
        const Screen right{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}};
        // The gap is 0.2*1040 - 48 = 160, so the panel lands at x = 2156, y = 784. The primary is
        // the other screen, which shows that the pointer decides.
        QTest::newRow("pointer on the second screen")
            << QPoint(2000, 500) << QList<Screen>{left, right} << 0
            << QRectF(1280 + 960 - 84, 1040 - (0.2 * 1040 - 48) - 96, 168, 96);
        // The primary is the second entry, so falling back to the first screen in the list would
        // fail here.
        QTest::newRow("pointer on no screen takes the primary")
            << QPoint(-500, -500) << QList<Screen>{left, right} << 1
            << QRectF(1280 + 960 - 84, 1040 - (0.2 * 1040 - 48) - 96, 168, 96);
    }
    void placement()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QList<Screen>, screens);
        QFETCH(int, primary);
        QFETCH(QRectF, frame);
        const std::optional<QRectF> placed = BubblePanelManager::placement(pointer, screens, primary);
        QVERIFY(placed);
        QCOMPARE(*placed, frame);
    }

    // With an empty list the primary index of -1 must not be used for a lookup; an empty result is
    // returned instead.
    void noScreenLeavesThePanelWhereItIs() { QVERIFY(!BubblePanelManager::placement({0, 0}, {}, -1)); }

    void roundedMask_data()
    {
        QTest::addColumn<int>("topRightRadius");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("inside");
        // Covers pixels x 30 to 137 and y 30 to 65. The radius of 18 is half the height, so the
        // round ends are half circles.
        const QRect capsule(30, 30, 108, 36);
        // Round corners: the rectangle's own corner pixels are cut, the middle and the straight edges kept.
        QTest::newRow("centre") << 18 << capsule.center() << true;
        QTest::newRow("left edge middle") << 18 << QPoint(30, 48) << true;
        QTest::newRow("top edge middle") << 18 << QPoint(84, 30) << true;
        QTest::newRow("top-left corner") << 18 << capsule.topLeft() << false;
        QTest::newRow("bottom-right corner") << 18 << capsule.bottomRight() << false;
        // The corner circle is centred near (120, 48); this pixel is about 23 away, beyond the
        // radius of 18, so it is cut.
        QTest::newRow("top-right corner, round") << 18 << QPoint(136, 31) << false;
        QTest::newRow("outside the bubble") << 18 << QPoint(5, 5) << false;
        // The translate badge's sharper corner keeps its pixels; the other corners stay round.
        QTest::newRow("top-right corner, sharp") << 4 << QPoint(136, 31) << true;
        QTest::newRow("bottom-left with a sharp top-right") << 4 << capsule.bottomLeft() << false;
        // A radius of 50 exceeds the height of 36; the mask must still hold the middle and span
        // the full rectangle.
        QTest::newRow("radius larger than the bubble") << 50 << capsule.center() << true;
    }

    void roundedMask()
    {
        QFETCH(int, topRightRadius);
        QFETCH(QPoint, point);
        QFETCH(bool, inside);
        const QRegion mask = BubblePanelManager::roundedMask(QRect(30, 30, 108, 36), 18, topRightRadius);
        QCOMPARE(mask.contains(point), inside);
        // Cutting corners must not shrink the extent: the mask still touches all four sides.
        QCOMPARE(mask.boundingRect(), QRect(30, 30, 108, 36));
    }

    void clamping()
    {
        const QRectF area(100, 50, 800, 600);
        QCOMPARE(BubblePanelManager::clampToVisibleFrame({0, 0, 168, 96}, area), QRectF(100, 50, 168, 96));
        // The panel is moved, not resized. Right: 900 - 168 = 732, flush with the edge. Bottom:
        // 650 - 10 - 96 = 544, as the 10 margin applies there but not at the other edges.
        QCOMPARE(BubblePanelManager::clampToVisibleFrame({850, 600, 168, 96}, area), QRectF(732, 544, 168, 96));
        QCOMPARE(BubblePanelManager::clampToVisibleFrame({300, 300, 168, 96}, area), QRectF(300, 300, 168, 96));
    }
};

QTEST_MAIN(TestBubblePanelManager)
#include "tst_bubblepanelmanager.moc"
