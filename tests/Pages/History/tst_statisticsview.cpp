/*
 * Loads the statistics page and the home page into a test window and checks texts, visibility,
 * geometry and drawn colours, saving screenshots on the way. initTestCase() seeds one store,
 * installs it with the shortcut store for the pages to find, and sets the language to English. The
 * tests share these objects, so a test that swaps the store or changes the language puts it back.
 * Input is sent as mouse events or as changes to the stores and the fake dictation state, and the
 * page has to follow.
 */
#include "FakeDictationState.h"
#include "FakeSettingsSuite.h"
#include "Core/LanguageManager.h"
#include "Installed.h"
#include "Platform/Clock.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "Shell/Theme.h"
#include "SteppedAnimationTime.h"
#include "Stores/ShortcutStore.h"
#include "Stores/TranscribeRecordStore.h"

#include <QScopeGuard>
#include <QEasingCurve>
#include <QTemporaryDir>

#include <algorithm>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Switches light or dark and lets the colour transitions of the page finish before anything is looked at.
void switchTheme(QuickTestWindow &view, bool dark)
{
    view.setDark(dark);
    // QVERIFY returns from this helper only: a failure is recorded, but the calling test carries
    // on with its next line.
    QVERIFY(view.waitForAnimations());
}
}

// The order of the fields matters. Members are destroyed in reverse, so each object declared
// before its user outlives it: the clock its Installed wrapper, the directory the store, and the
// settings the shortcut store.
class TestStatisticsView : public QObject
{
    Q_OBJECT
    SystemClock m_clock;
    Installed<Clock> m_installedClock{&m_clock};
    // Declared before m_language, so the settings are in place when the language manager is built.
    InstalledSettings m_suites; // the language manager reads the chosen language there
    // The page header's identity button follows the language.
    LanguageManager m_language;
    Installed<LanguageManager> m_installedLanguage{&m_language};

    QTemporaryDir m_dir;
    std::unique_ptr<TranscribeRecordStore> m_store;
    FakeSettingsSuite m_settings;
    std::unique_ptr<ShortcutStore> m_shortcuts;

    QString cardValue(QuickTestWindow &view, int index)
    {
        QQuickItem *card = view.findItem(u"statCard"_s + QString::number(index));
        return card ? card->property("value").toString() : u"<none>"_s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<TranscribeRecordStore>(m_dir.filePath(u"TranscribeRecords.store"_s));
        // The stores are installed before a test loads a page, since the pages are not handed them
        // as properties.
        TranscribeRecordStore::install(m_store.get());
        // The system clock is in use, so the records are placed relative to the real current time.
        const QDateTime now = QDateTime::currentDateTime();
        // Today: 90 s and 40 characters; three days ago: 10 min and 1200 characters; forty days ago: one more.
        RecordSeeder::add(*m_store,
                          {u"today"_s, now.addSecs(-5), QString(40, u'a'), std::nullopt, std::nullopt, 90, {}});
        RecordSeeder::add(*m_store,
                          {u"week"_s, now.addDays(-3), QString(1200, u'b'), std::nullopt, std::nullopt, 600, {}});
        RecordSeeder::add(*m_store,
                          {u"old"_s, now.addDays(-40), QString(10, u'c'), std::nullopt, std::nullopt, 30, {}});
        m_shortcuts = std::make_unique<ShortcutStore>(&m_settings);
        ShortcutStore::install(m_shortcuts.get());
        m_language.installBundleOverride();
        // The expected texts of the tests are in English, whatever the language of the machine.
        m_language.setLanguage(u"en"_s);
    }
    void cleanupTestCase()
    {
        // Both stores are uninstalled before the record store is deleted, so that the installed
        // pointer does not outlive it. The shortcut store goes later, with the other fields.
        ShortcutStore::install(nullptr);
        TranscribeRecordStore::install(nullptr);
        m_store.reset();
    }

    void periodsChangeTheCards()
    {
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        QVERIFY(view.waitForFrame());
        // 90 s from today's record alone; the older two must not show up here.
        QCOMPARE(cardValue(view, 0), u"1m 30s"_s);
        QCOMPARE(cardValue(view, 1), u"40"_s);
        QCOMPARE(cardValue(view, 4), u"1"_s);
        QVERIFY(view.findItem(u"chartCard"_s)->isVisible());
        QVERIFY(view.saveScreenshot(u"statistics-today-light"_s));

        view.click(view.findItem(u"tab_week"_s));
        // The page may need a moment after the click, so the count is waited for first and the
        // other cards are then read directly.
        QTRY_COMPARE(cardValue(view, 4), u"2"_s);
        QCOMPARE(cardValue(view, 1), u"1.2K"_s);
        // The week adds the record from three days ago: 90 + 600 = 690 s, or 11m 30s, and 40 +
        // 1200 = 1240 characters, or 1.2K.
        QCOMPARE(cardValue(view, 0), u"11m 30s"_s);
        view.click(view.findItem(u"tab_total"_s));
        QTRY_COMPARE(cardValue(view, 4), u"3"_s);
        // All three records last 90 + 600 + 30 = 720 s, and the time saved is 1.5 times that: 1080
        // s, or 18 minutes.
        QCOMPARE(cardValue(view, 2), u"18m 0s"_s);
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"statistics-all-time-dark"_s));
        QVERIFY(view.failOnWarning());
    }

    // The page stays shown while its store goes from no record to one (the chart card appears), back to none and
    // on to many. What the page lets go of is deleted before the next frame is laid out, as in a busy app whose event
    // loop runs deferred deletions before the window's update: a layout still holding a deleted item would crash.
    void followsTheStoreWhileShown()
    {
        QTemporaryDir dir;
        TranscribeRecordStore store(dir.filePath(u"TranscribeRecords.store"_s));
        TranscribeRecordStore::install(&store);
        // Puts the shared store back even when a failed check leaves the test early. Locals are
        // destroyed in reverse, so the view goes first, then this guard runs, and only then does
        // the local store go.
        const auto restore = qScopeGuard([this] { TranscribeRecordStore::install(m_store.get()); });
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        // The pointer is kept through the whole test, so the card has to be hidden and shown
        // again, not deleted and rebuilt.
        QQuickItem *chart = view.findItem(u"chartCard"_s);
        QVERIFY(chart && !chart->isVisible());
        QCOMPARE(cardValue(view, 4), u"0"_s);
        const auto settle = [&view] {
            // The null receiver runs the pending deletions of all objects at once, ahead of the
            // frame. If the order were turned round, the frame could be laid out while the old
            // items still exist and the test would miss its case.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return view.waitForFrame() && view.waitForAnimations();
        };

        const QDateTime now = QDateTime::currentDateTime();
        RecordSeeder::add(store, {u"first"_s, now.addSecs(-5), u"hello"_s, std::nullopt, std::nullopt, 3, {}});
        QVERIFY(settle());
        QVERIFY(chart->isVisible());
        QCOMPARE(cardValue(view, 4), u"1"_s);
        QCOMPARE(cardValue(view, 0), u"3s"_s);
        QVERIFY(view.saveScreenshot(u"statistics-live-first-record"_s));

        QVERIFY(store.remove(u"first"_s));
        QVERIFY(settle());
        // With the last record gone the card has to hide again, which shows that its visibility
        // follows the store both ways.
        QVERIFY(!chart->isVisible());
        QCOMPARE(cardValue(view, 4), u"0"_s);
        QVERIFY(view.saveScreenshot(u"statistics-live-last-deleted"_s));

        RecordSeeder::addMany(store, 200, now, 1800);
        QVERIFY(settle());
        QVERIFY(chart->isVisible());
        // The count is read under the all-time tab, so it must be 200 however the records are
        // spread over the days.
        view.click(view.findItem(u"tab_total"_s));
        QVERIFY(settle());
        QCOMPARE(cardValue(view, 4), u"200"_s);
        QVERIFY(view.saveScreenshot(u"statistics-live-many"_s));
        QVERIFY(view.failOnWarning());
    }

    void hoveringABarShowsItsFigures()
    {
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        QVERIFY(view.waitForFrame());
        // The number in the name is days ago, so this column holds the record of 600 s and 1200
        // characters, which gives 10.0m and 1.2K.
        QQuickItem *day = view.findItem(u"dayColumn3"_s);
        QVERIFY(day);
        QQuickItem *tooltip = nullptr;
        // When several items carry the name, the last one found is used; with none the pointer
        // stays null and the next check stops the test.
        for (QQuickItem *item : day->findChildren<QQuickItem *>(u"tooltip"_s))
            tooltip = item;
        QVERIFY(tooltip);
        // The pointer is parked in the lower left corner first, so that the tooltip starts hidden
        // and the next move really enters the column.
        QTest::mouseMove(view.window(), QPoint(5, view.window()->height() - 5));
        QTRY_VERIFY(!tooltip->isVisible());
        // The point is in the middle of the column, 40 above its lower end, turned into the
        // window's coordinates because the mouse event needs those.
        QTest::mouseMove(view.window(), day->mapToScene(QPointF(day->width() / 2, day->height() - 40)).toPoint());
        QTRY_VERIFY(tooltip->isVisible());
        QCOMPARE(tooltip->findChild<QQuickItem *>(u"tooltipMinutes"_s)->property("text").toString(), u"10.0m"_s);
        QCOMPARE(tooltip->findChild<QQuickItem *>(u"tooltipCharacters"_s)->property("text").toString(), u"1.2K"_s);
        view.waitForFrame();
        QVERIFY(view.saveScreenshot(u"statistics-hover-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"statistics-hover-dark"_s));

        // A day without records shows no figures.
        QQuickItem *empty = view.findItem(u"dayColumn5"_s);
        QTest::mouseMove(view.window(), empty->mapToScene(QPointF(empty->width() / 2, empty->height() - 40)).toPoint());
        // Nothing is expected to appear, so there is no condition to wait for. Letting the
        // animations end gives a wrong tooltip the time to show up.
        QVERIFY(view.waitForAnimations());
        const QList<QQuickItem *> tooltips = empty->findChildren<QQuickItem *>(u"tooltip"_s);
        // Without this check an empty list would let the loop below pass without having looked at
        // anything.
        QVERIFY(!tooltips.isEmpty());
        for (QQuickItem *item : tooltips)
            QVERIFY(!item->isVisible());
        QVERIFY(view.failOnWarning());
    }

    // The chart itself is 300 high inside its 16 of padding; bars round 5 at the top and 2 at the bottom.
    void chartGeometry()
    {
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        QVERIFY(view.waitForAnimations());
        QCOMPARE(view.findItem(u"weeklyChart"_s)->height(), 300.0);
        QCOMPARE(view.findItem(u"chartArea"_s)->height(), 332.0);
        // The scales keep their widths; the days take the rest.
        QCOMPARE(view.findItem(u"minutesScale"_s)->width(), 30.0);
        QCOMPARE(view.findItem(u"charactersScale"_s)->width(), 34.0);
        // What is left after both scales (30 and 34) and the two gaps of 8 beside the days.
        QCOMPARE(view.findItem(u"dayColumns"_s)->width(), view.findItem(u"weeklyChart"_s)->width() - 30 - 34 - 2 * 8);
        // Finds a bar by its days ago and its name; null when the column does not exist.
        const auto bar = [&view](const QString &day, const QString &name) {
            QQuickItem *column = view.findItem(u"dayColumn"_s + day);
            return column ? column->findChild<QQuickItem *>(name) : nullptr;
        };
        // Today: 1.5 of the week's 10 minutes, a 30-high bar in the full accent colour.
        QQuickItem *today = bar(u"0"_s, u"minutesBar"_s);
        QVERIFY(today);
        // 1.5 / 10 of the full height of 200.
        QCOMPARE(today->height(), 30.0);
        QCOMPARE(today->width(), 24.0);
        QCOMPARE(today->property("topRadius").toReal(), 5.0);
        QCOMPARE(today->property("bottomRadius").toReal(), 2.0);
        for (const bool dark : {false, true}) {
            switchTheme(view, dark);
            // Read after the switch, since the accent colour depends on the appearance.
            const QColor accent = Theme::shared()->accent();
            // Points are given in the bar's own coordinates, and the result is how far the drawn
            // colour lies from the accent: near 0 inside the bar, large where the background
            // shows.
            const auto at = [&](qreal x, qreal y) { return QuickTestWindow::colorDistance(view.colorAt(today, {x, y}), accent); };
            QVERIFY(at(12, 1) <= 8);                      // the top edge
            QVERIFY(at(0, 0) > 40);                       // the top corner is cut away
            // At one pixel per unit, the middle of this pixel is 4.95 from the centre of a corner
            // of radius 5, right on the edge, so the background mixes in. With a radius of 3 the
            // distance would be 2.1 and the pixel would be plain accent.
            QVERIFY2(at(1, 1) > 20, qPrintable(QString::number(at(1, 1)))); // ... by a radius of 5, not 3
            QVERIFY(at(1, today->height() - 2) <= 8);     // the bottom corner hardly
            QVERIFY(view.saveScreenshot(dark ? u"statistics-chart-dark"_s : u"statistics-chart-light"_s));
        }
        // A day without records: a 4-high stub, rounded less so both ends fit.
        QQuickItem *stub = bar(u"5"_s, u"charactersBar"_s);
        QCOMPARE(stub->height(), 4.0);
        // The usual 5 and 2 add up to 7, more than the 4 there is, so the radii have to shrink
        // with the bar.
        QVERIFY(stub->property("topRadius").toReal() + stub->property("bottomRadius").toReal() <= 4.0);
        QVERIFY(view.failOnWarning());
    }

    // The day's figures grow from 0.9 while they fade in (Theme.easeInOut), and shrink while they fade out; with
    // reduced motion they only fade.
    void tooltipGrowsWhileItFades_data()
    {
        QTest::addColumn<bool>("reducedMotion");
        QTest::newRow("moving") << false;
        QTest::newRow("reduced motion") << true;
    }

    void tooltipGrowsWhileItFades()
    {
        QFETCH(bool, reducedMotion);
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        view.setReducedMotion(reducedMotion);
        QVERIFY(view.waitForFrame());
        QQuickItem *day = view.findItem(u"dayColumn3"_s);
        QQuickItem *tooltip = day->findChild<QQuickItem *>(u"tooltip"_s);
        QVERIFY(tooltip);
        // Both animations need the same length and curve, or the tooltip would still be growing
        // after it had faded in. They are reached through their QML ids.
        for (const char *id : {"tooltipFade", "tooltipScale"}) {
            QObject *animation = QuickTestWindow::byId(tooltip, QString::fromLatin1(id));
            QVERIFY2(animation, id);
            QCOMPARE(animation->property("duration").toInt(), 130);
            QCOMPARE(animation->property("easing").value<QEasingCurve>().type(), QEasingCurve::InOutQuad);
        }
        // Away from the days (by a move the window sees even when the last test left the pointer there).
        QTest::mouseMove(view.window(), QPoint(6, view.window()->height() - 6));
        QTest::mouseMove(view.window(), QPoint(5, view.window()->height() - 5));
        QTRY_VERIFY(!tooltip->isVisible());
        // Created only after the tooltip has hidden, so the wait above runs before the time is
        // stepped by hand. From here on the samples depend on the number of steps, not on the
        // speed of the machine.
        SteppedAnimationTime time;
        // Entering comes first, as the fade-out can only be watched on a tooltip that is shown.
        for (const bool entering : {true, false}) {
            const QPoint to = entering ? day->mapToScene(QPointF(day->width() / 2, day->height() - 40)).toPoint()
                                       : QPoint(5, view.window()->height() - 5);
            QTest::mouseMove(view.window(), to);
            // Frame by frame, 10 ms apart.
            QList<qreal> scales;
            QList<qreal> opacities;
            // Twenty samples, at 10 to 200 ms; the one taken at time ms has the index ms / 10 - 1.
            for (int ms = 10; ms <= 200; ms += 10) {
                time.step(10);
                view.waitForFrame();
                scales << tooltip->scale();
                opacities << tooltip->opacity();
            }
            // Index 13 is the sample at 140 ms, the first one past the 130 ms of the animation.
            QCOMPARE(opacities.at(140 / 10 - 1), entering ? 1.0 : 0.0); // over after 0.13 s
            QCOMPARE(tooltip->isVisible(), entering);
            const auto between = [](const QList<qreal> &values, qreal low, qreal high) {
                // Both limits are left out, so only frames in the middle of a change are counted,
                // not the resting values at either end.
                return std::count_if(values.cbegin(), values.cend(), [&](qreal v) { return v > low && v < high; });
            };
            // A fade of 130 ms leaves up to 12 samples between its ends. Five are enough to show
            // that it is gradual and not a jump.
            QVERIFY(between(opacities, 0, 1) >= 5);
            QCOMPARE(between(scales, 0.9, 1) >= 5, !reducedMotion);
            // Covers what the line above leaves open: with reduced motion no sample may lie
            // anywhere between 0 and 1, not even below 0.9.
            QCOMPARE(between(scales, 0, 1) == 0, reducedMotion);
        }
        QVERIFY(view.failOnWarning());
    }

    // At the window's minimum width with the sidebar shown (760 - 221 for the page), the seven days share the chart's
    // width: no column spills over the next or pushes the characters scale out, each keeps its bars, and the labels
    // fit. The Chinese "Week" tab names the last seven days.
    void chartAtTheMinimumWindowWidth()
    {
        // Both languages are measured because the labels, and so their widths, differ.
        for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
            m_language.setLanguage(language);
            QuickTestWindow view(QSize(760 - 221, 900));
            QVERIFY(view.loadType(u"AnalyticsView"_s));
            QVERIFY(view.waitForAnimations());
            QQuickItem *chart = view.findItem(u"weeklyChart"_s);
            QQuickItem *scale = view.findItem(u"charactersScale"_s);
            // The items have different parents, so their rectangles are compared in scene
            // coordinates. The slack of 0.5 in the checks below allows for fractional positions.
            const QRectF chartArea = chart->mapRectToScene(chart->boundingRect());
            QVERIFY(scale->mapRectToScene(scale->boundingRect()).right() <= chartArea.right() + 0.5);
            // Starts below 0 so that the first column may begin at the very left of the scene.
            qreal previousRight = -1;
            // The columns run from left to right, six days ago to today, so each one must start at
            // or after the right edge of the one before.
            for (int n = 6; n >= 0; --n) {
                QQuickItem *column = view.findItem(u"dayColumn"_s + QString::number(n));
                QVERIFY(column);
                const QRectF box = column->mapRectToScene(column->boundingRect());
                QVERIFY2(box.left() >= previousRight, qPrintable(QString::number(n)));
                previousRight = box.right();
                for (const QString &name : {u"minutesBar"_s, u"charactersBar"_s, u"dayLabel"_s}) {
                    auto *item = column->findChild<QQuickItem *>(name);
                    QVERIFY(item);
                    const QRectF inner = item->mapRectToScene(item->boundingRect());
                    QVERIFY2(inner.left() >= box.left() - 0.5 && inner.right() <= box.right() + 0.5,
                             qPrintable(name + u" of day "_s + QString::number(n)));
                }
                auto *label = column->findChild<QQuickItem *>(u"dayLabel"_s);
                QVERIFY(label->property("contentWidth").toReal() <= column->width() + 0.5);
                // A shortened label can be narrow enough to pass the width check, so it must also
                // not have been cut.
                QVERIFY(!label->property("truncated").toBool());
            }
            // After the loop this is the right edge of today's column, the last one before the
            // characters scale.
            QVERIFY(previousRight <= scale->mapRectToScene(scale->boundingRect()).left());
            if (language == u"zh-Hans"_s)
                QCOMPARE(view.findItem(u"tab_week"_s)->property("title").toString(), u"近 7 天"_s);
            for (const bool dark : {false, true}) {
                switchTheme(view, dark);
                QVERIFY(view.saveScreenshot(u"statistics-narrow-"_s + language + (dark ? u"-dark"_s : u"-light"_s)));
            }
            QVERIFY(view.failOnWarning());
        }
        // The language manager is shared, and the home page test expects English texts.
        m_language.setLanguage(u"en"_s);
    }

    void homePageNamesTheHotkeyAndFollowsTheDictation()
    {
        // Declared before the view, so it outlives the page that holds a pointer to it as its
        // coordinator.
        FakeDictationState dictation;
        QuickTestWindow view;
        QVERIFY(view.loadType(u"HomeView"_s, {{u"coordinator"_s, QVariant::fromValue<QObject *>(&dictation)}}));
        QVERIFY(view.waitForFrame());
        // The expected text is built from the shortcut store itself, so the test does not depend
        // on which key is the default.
        const QString hotkey = ShortcutStore::keyLabels(m_shortcuts->actions().first().shortcuts.first()).join(u'+');
        QCOMPARE(view.findItem(u"stepTitle"_s)->property("text").toString(), u"Tap "_s + hotkey);
        QVERIFY(!view.findItem(u"liveStatus"_s)->isVisible());
        QVERIFY(!view.findItem(u"errorBox"_s)->isVisible());
        QVERIFY(view.saveScreenshot(u"home-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"home-dark"_s));
        // The wordmark is the app's image, 36 high, drawn in the accent colour of either appearance.
        QQuickItem *wordmark = view.findItem(u"wordmark"_s);
        QVERIFY(wordmark && wordmark->property("valid").toBool());
        QCOMPARE(wordmark->height(), 36.0);
        // A wide shape shows that the image kept its proportions and was not squeezed into a
        // square.
        QVERIFY(wordmark->width() > 2 * wordmark->height());
        for (const bool dark : {true, false}) {
            switchTheme(view, dark);
            // One picture is taken for the whole count instead of reading the window again for
            // each pixel.
            const QImage shot = view.window()->grabWindow();
            const QRect area = wordmark->mapRectToScene(wordmark->boundingRect()).toRect();
            // Counts the pixels within a distance of 2 from the accent; each comparison adds 0 or
            // 1. Softened edges do not count, so the test asks only for more than 100.
            int accent = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    accent += QuickTestWindow::colorDistance(shot.pixelColor(x, y), Theme::shared()->accent()) <= 2;
            QVERIFY2(accent > 100, qPrintable(QString::number(accent)));
        }
        // The loop ended in light, while the next screenshot is a dark one.
        switchTheme(view, true);
        // The page must follow the change while it is shown, and for this combination the title
        // says Hold instead of Tap. The new shortcut stays in the shared store, so a test added
        // after this one would meet it.
        m_shortcuts->setShortcuts(u"dictation"_s, {u"RightAlt+Space"_s});
        const QString newHotkey = ShortcutStore::keyLabels(u"RightAlt+Space"_s).join(u'+');
        QTRY_COMPARE(view.findItem(u"stepTitle"_s)->property("text").toString(), u"Hold "_s + newHotkey);

        dictation.setState(u"recording"_s);
        QTRY_VERIFY(view.findItem(u"liveStatus"_s)->isVisible());
        QCOMPARE(view.findItem(u"liveStatusText"_s)->property("text").toString(),
                 u"Recording\u2026 (press "_s + newHotkey + u" to stop)"_s);
        // The error arrives while the state is still recording, so the status and the error box
        // have to show side by side.
        dictation.setErrorMessage(u"The microphone stopped delivering audio"_s);
        QTRY_VERIFY(view.findItem(u"errorBox"_s)->isVisible());
        view.waitForFrame();
        QVERIFY(view.saveScreenshot(u"home-recording-error-dark"_s));
        dictation.setState(u"committing"_s);
        QTRY_COMPARE(view.findItem(u"liveStatusText"_s)->property("text").toString(), u"Processing\u2026"_s);
        switchTheme(view, false);
        QVERIFY(view.saveScreenshot(u"home-committing-light"_s));
        dictation.setState(u"idle"_s);
        QTRY_VERIFY(!view.findItem(u"liveStatus"_s)->isVisible());
        // Going idle hides the live status but not the error: the message was not cleared, and the
        // box follows the message, not the state.
        QVERIFY(view.findItem(u"errorBox"_s)->isVisible());
        QVERIFY(view.failOnWarning());
    }
};

ZANTOC_QUICK_TEST_MAIN(TestStatisticsView)
#include "tst_statisticsview.moc"
