// Figures that fall exactly halfway between two shown values round to the even one on the pages, as C's printf
// formats do: a 2.5 s recording reads "2s", 1250 characters "1.2K", and the scale of a 10,000-character day has a
// "2K" tick (2500). Seen in real windows: the history card, the statistics cards, the chart's scale and its hover
// figures.

#include "Core/LanguageManager.h"
#include "FakeSettingsSuite.h"
#include "Installed.h"
#include "Platform/Clock.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "Stores/TranscribeRecordStore.h"

#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The texts of the visible items under root whose objectName is name, in tree order.
QStringList textsNamed(QQuickItem *root, const QString &name)
{
    QStringList texts;
    if (!root)
        return texts;
    for (QQuickItem *child : root->childItems()) {
        if (child->isVisible() && child->objectName() == name)
            texts << child->property("text").toString();
        texts += textsNamed(child, name);
    }
    return texts;
}

// The texts of the visible text items under root, in tree order.
QStringList shownTexts(QQuickItem *root)
{
    QStringList texts;
    if (!root)
        return texts;
    for (QQuickItem *child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (const QVariant text = child->property("text"); text.isValid() && !text.toString().isEmpty())
            texts << text.toString();
        texts += shownTexts(child);
    }
    return texts;
}

}

class TestTiedFigures : public QObject
{
    Q_OBJECT
    SystemClock m_clock;
    Installed<Clock> m_installedClock{&m_clock};
    InstalledSettings m_suites;
    LanguageManager m_language;
    Installed<LanguageManager> m_installedLanguage{&m_language};

    QTemporaryDir m_dir;
    std::unique_ptr<TranscribeRecordStore> m_store;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<TranscribeRecordStore>(m_dir.filePath(u"TranscribeRecords.store"_s));
        TranscribeRecordStore::install(m_store.get());
        const QDateTime now = QDateTime::currentDateTime();
        // Today: 2.5 s and 1250 characters, the only record of the day. Three days ago: 10,000 characters in 240 s,
        // the week's largest day.
        RecordSeeder::add(*m_store, {u"tie"_s, now.addSecs(-5), QString(1250, u'a'), std::nullopt, std::nullopt, 2.5,
                                     {}});
        RecordSeeder::add(*m_store, {u"large"_s, now.addDays(-3), QString(10000, u'b'), std::nullopt, std::nullopt,
                                     240, {}});
    }
    void cleanupTestCase()
    {
        TranscribeRecordStore::install(nullptr);
        m_store.reset();
    }

    void statisticsPage()
    {
        QuickTestWindow view;
        QVERIFY(view.loadType(u"AnalyticsView"_s));
        QVERIFY(view.waitForFrame());
        const auto card = [&](int index) { return view.findItem(u"statCard"_s + QString::number(index)); };
        // Today's period: the tied record alone.
        QCOMPARE(card(0)->property("value").toString(), u"2s"_s);
        QCOMPARE(card(1)->property("value").toString(), u"1.2K"_s);
        // The characters scale of a 10,000 maximum: 10,000, 7,500, 5,000, 2,500 and 0.
        QQuickItem *scale = view.findItem(u"charactersScale"_s);
        QVERIFY(scale);
        QCOMPARE(shownTexts(scale), (QStringList{u"10K"_s, u"8K"_s, u"5K"_s, u"2K"_s, u"0"_s}));
        QVERIFY(view.saveScreenshot(u"tied-figures-statistics"_s));

        // Both records: 11,250 characters.
        view.click(view.findItem(u"tab_week"_s));
        QTRY_COMPARE(card(4)->property("value").toString(), u"2"_s);
        QCOMPARE(card(1)->property("value").toString(), u"11.2K"_s);

        // Today's column: its hover figures.
        QQuickItem *today = view.findItem(u"dayColumn0"_s);
        QVERIFY(today);
        QTest::mouseMove(view.window(), today->mapToScene(QPointF(today->width() / 2, today->height() - 40)).toPoint());
        QTRY_COMPARE(textsNamed(today, u"tooltipCharacters"_s), QStringList{u"1.2K"_s});
        QVERIFY(view.waitForAnimations());
        QVERIFY(view.saveScreenshot(u"tied-figures-hover"_s));
        QVERIFY(view.failOnWarning());
    }

    void historyCard()
    {
        QuickTestWindow view;
        QVERIFY(view.loadType(u"HistoryView"_s));
        QVERIFY(view.waitForFrame());
        QTRY_VERIFY(shownTexts(view.rootItem()).contains(u"1250 chars"_s));
        const QStringList texts = shownTexts(view.rootItem());
        QVERIFY2(texts.contains(u"2s"_s), qPrintable(texts.join(u" | "_s)));
        QVERIFY(!texts.contains(u"3s"_s));
        QVERIFY(view.saveScreenshot(u"tied-figures-history"_s));
        QVERIFY(view.failOnWarning());
    }
};

ZANTOC_QUICK_TEST_MAIN(TestTiedFigures)
#include "tst_tiedfigures.moc"
