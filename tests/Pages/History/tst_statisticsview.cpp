#include "FakeDictationState.h"
#include "FakeSettingsSuite.h"
#include "Core/LanguageManager.h"
#include "Installed.h"
#include "Platform/Clock.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "Stores/ShortcutStore.h"
#include "Stores/TranscribeRecordStore.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Switches light or dark and lets the colour transitions of the page finish before anything is looked at.
void switchTheme(QuickTestWindow &view, bool dark)
{
    view.setDark(dark);
    QVERIFY(view.waitForAnimations());
}
}

class TestStatisticsView : public QObject
{
    Q_OBJECT
    SystemClock m_clock;
    Installed<Clock> m_installedClock{&m_clock};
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
        TranscribeRecordStore::install(m_store.get());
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
    }
    void cleanupTestCase()
    {
        ShortcutStore::install(nullptr);
        TranscribeRecordStore::install(nullptr);
        m_store.reset();
    }

    void periodsChangeTheCards()
    {
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        QVERIFY(view.waitForFrame());
        QCOMPARE(cardValue(view, 0), u"1m 30s"_s);
        QCOMPARE(cardValue(view, 1), u"40"_s);
        QCOMPARE(cardValue(view, 4), u"1"_s);
        QVERIFY(view.findItem(u"chartCard"_s)->isVisible());
        QVERIFY(view.saveScreenshot(u"statistics-today-light"_s));

        view.click(view.findItem(u"tab_week"_s));
        QTRY_COMPARE(cardValue(view, 4), u"2"_s);
        QCOMPARE(cardValue(view, 1), u"1.2K"_s);
        QCOMPARE(cardValue(view, 0), u"11m 30s"_s);
        view.click(view.findItem(u"tab_total"_s));
        QTRY_COMPARE(cardValue(view, 4), u"3"_s);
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
        const auto restore = qScopeGuard([this] { TranscribeRecordStore::install(m_store.get()); });
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        QQuickItem *chart = view.findItem(u"chartCard"_s);
        QVERIFY(chart && !chart->isVisible());
        QCOMPARE(cardValue(view, 4), u"0"_s);
        const auto settle = [&view] {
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
        QVERIFY(!chart->isVisible());
        QCOMPARE(cardValue(view, 4), u"0"_s);
        QVERIFY(view.saveScreenshot(u"statistics-live-last-deleted"_s));

        RecordSeeder::addMany(store, 200, now, 1800);
        QVERIFY(settle());
        QVERIFY(chart->isVisible());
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
        QQuickItem *day = view.findItem(u"dayColumn3"_s);
        QVERIFY(day);
        QQuickItem *tooltip = nullptr;
        for (QQuickItem *item : day->findChildren<QQuickItem *>(u"tooltip"_s))
            tooltip = item;
        QVERIFY(tooltip);
        QTest::mouseMove(view.window(), QPoint(5, view.window()->height() - 5));
        QTRY_VERIFY(!tooltip->isVisible());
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
        QVERIFY(view.waitForAnimations());
        for (QQuickItem *item : empty->findChildren<QQuickItem *>(u"tooltip"_s))
            QVERIFY(!item->isVisible());
        QVERIFY(view.failOnWarning());
    }

    void homePageNamesTheHotkeyAndFollowsTheDictation()
    {
        FakeDictationState dictation;
        QuickTestWindow view;
        QVERIFY(view.loadType(u"HomeView"_s, {{u"coordinator"_s, QVariant::fromValue<QObject *>(&dictation)}}));
        QVERIFY(view.waitForFrame());
        const QString hotkey = ShortcutStore::keyLabels(m_shortcuts->actions().first().shortcuts.first()).join(u'+');
        QCOMPARE(view.findItem(u"stepTitle"_s)->property("text").toString(), u"Tap "_s + hotkey);
        QVERIFY(!view.findItem(u"liveStatus"_s)->isVisible());
        QVERIFY(!view.findItem(u"errorBox"_s)->isVisible());
        QVERIFY(view.saveScreenshot(u"home-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"home-dark"_s));
        m_shortcuts->setShortcuts(u"dictation"_s, {u"RightAlt+Space"_s});
        const QString newHotkey = ShortcutStore::keyLabels(u"RightAlt+Space"_s).join(u'+');
        QTRY_COMPARE(view.findItem(u"stepTitle"_s)->property("text").toString(), u"Hold "_s + newHotkey);

        dictation.setState(u"recording"_s);
        QTRY_VERIFY(view.findItem(u"liveStatus"_s)->isVisible());
        QCOMPARE(view.findItem(u"liveStatusText"_s)->property("text").toString(),
                 u"Recording\u2026 (press "_s + newHotkey + u" to stop)"_s);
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
        QVERIFY(view.findItem(u"errorBox"_s)->isVisible());
        QVERIFY(view.failOnWarning());
    }
};

ZANTOC_QUICK_TEST_MAIN(TestStatisticsView)
#include "tst_statisticsview.moc"
