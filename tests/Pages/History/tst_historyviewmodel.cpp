/*
 * Drives the history page's view model against a real record store in a temporary directory, with
 * fakes standing in for the clock, clipboard, file reveal and analytics. init() gives each test an
 * empty store and a clock fixed at s_now; a test then seeds records, builds the view model with
 * page() and reads back its rows, toast, clipboard content and recorded events. Toast and mark
 * timing moves only when a test advances the fake clock, while the retranscription tests wait in
 * the real event loop. Fakes are installed as raw pointers, so each must be uninstalled or
 * replaced when it is destroyed.
 */
#include "FakeAnalyticsClient.h"
#include "FakeClipboardAccess.h"
#include "FakeClock.h"
#include "FakeFileReveal.h"
#include "Installed.h"
#include "Pages/History/CopiedMark.h"
#include "Pages/History/HistoryViewModel.h"
#include "Pages/History/RecordPresentation.h"
#include "RecordSeeder.h"
#include "RetranscriptionHarness.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTranslator>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;
namespace RP = RecordPresentation;

namespace {
// A fixed zone keeps the day borders the same on every machine. s_now is built from it, so this
// has to stay first: globals in one file are initialised in the order they are written.
const QTimeZone s_shanghai("Asia/Shanghai");
// 2026-03-10 09:00 in Shanghai.
const QDateTime s_now(QDate(2026, 3, 10), QTime(9, 0), s_shanghai);

// Keeps the list order, so comparing the result checks both which records are there and how they
// are sorted.
QStringList ids(const QList<TranscribeRecord *> &records)
{
    QStringList result;
    for (const TranscribeRecord *record : records)
        result.append(record->id());
    return result;
}
}

class TestHistoryViewModel : public QObject
{
    Q_OBJECT
    InstalledSettings m_settings; // the analytics calls read the stored opt-out there

    // m_env is made once for the run; the store, clock, directory and analytics are made anew for
    // each test. The clipboard and reveal fakes are plain members because they stay installed
    // across all tests.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TranscribeRecordStore> m_store;
    std::unique_ptr<FakeClock> m_clock;
    FakeClipboardAccess m_clipboard;
    FakeFileReveal m_reveal;
    std::unique_ptr<FakeAnalyticsClient> m_analytics;

    // Takes the store that m_store holds at the moment of the call, so a test that reopens the
    // store has to call this afterwards. The local view model in a test is gone before cleanup()
    // resets the store.
    std::unique_ptr<HistoryViewModel> page()
    {
        auto vm = std::make_unique<HistoryViewModel>(m_store.get());
        vm->records()->setTimeZone(s_shanghai);
        return vm;
    }
    // Leaving out raw stores no raw text at all, which is a different state from an empty string.
    TranscribeRecord *add(const QString &id, const QDateTime &createdAt, const QString &text,
                          std::optional<QString> raw = std::nullopt, const QString &audio = {})
    {
        return RecordSeeder::add(*m_store, {id, createdAt, text, std::move(raw), std::nullopt, 2.0, audio});
    }
    // The file lands in the test's own directory and disappears with it in cleanup().
    QString wav(const QString &name) { return RecordSeeder::writeWav(m_dir->filePath(name)); }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        IClipboardAccess::install(&m_clipboard);
        FileReveal::install(&m_reveal);
    }
    void cleanupTestCase()
    {
        // The fakes are members of this object, so the installed pointers are taken back before it
        // is destroyed.
        IClipboardAccess::install(nullptr);
        FileReveal::install(nullptr);
        Clock::install(nullptr);
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The path lies in the directory created just above, which must exist first.
        m_store = std::make_unique<TranscribeRecordStore>(m_dir->filePath(u"TranscribeRecords.store"_s));
        // 09:00 in Shanghai is handed over as 01:00 UTC on the same day.
        m_clock = std::make_unique<FakeClock>(s_now.toUTC());
        Clock::install(m_clock.get());
        // These two fakes outlive the tests, so whatever the previous test left in them is dropped
        // here.
        m_clipboard.content.clear();
        m_reveal.revealed.clear();
        m_analytics = std::make_unique<FakeAnalyticsClient>();
    }
    void cleanup()
    {
        // The order matters: the store goes before the directory that holds its file, and the
        // clock is uninstalled before it is destroyed.
        m_analytics.reset();
        m_store.reset();
        Clock::install(nullptr);
        m_clock.reset();
        m_dir.reset();
    }

    // Each row gives two instants and a zone. The zone column alone decides where days begin,
    // because the test passes now to the clock in UTC.
    void dayKeys_data()
    {
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("expected");
        const QTimeZone sh = s_shanghai;
        QTest::newRow("00:01 today") << QDateTime(QDate(2026, 3, 10), QTime(0, 1), sh) << s_now << "Asia/Shanghai"_ba
                                     << u"Today"_s;
        // Only 9 hours 1 minute before now, yet already yesterday: calendar days count, not
        // elapsed hours.
        QTest::newRow("23:59 yesterday") << QDateTime(QDate(2026, 3, 9), QTime(23, 59), sh) << s_now
                                         << "Asia/Shanghai"_ba << u"Yesterday"_s;
        QTest::newRow("three days ago") << QDateTime(QDate(2026, 3, 7), QTime(12, 0), sh) << s_now << "Asia/Shanghai"_ba
                                        << u"2026-03-07"_s;
        // This midnight is 15 hours ahead of now. A future day gets its plain date, not "Today".
        QTest::newRow("tomorrow is a date")
            << QDateTime(QDate(2026, 3, 11), QTime(0, 0), sh) << s_now << "Asia/Shanghai"_ba << u"2026-03-11"_s;
        // Seen from 00:30 on 1 January, 31 December 23:59 is 31 minutes ago and reads "Yesterday";
        // 30 December 23:59 is only 24 hours 31 minutes ago but is two calendar days back, so it
        // gets a date.
        const QDateTime newYear(QDate(2027, 1, 1), QTime(0, 30), sh);
        QTest::newRow("year end: yesterday")
            << QDateTime(QDate(2026, 12, 31), QTime(23, 59), sh) << newYear << "Asia/Shanghai"_ba << u"Yesterday"_s;
        QTest::newRow("year end: two days")
            << QDateTime(QDate(2026, 12, 30), QTime(23, 59), sh) << newYear << "Asia/Shanghai"_ba << u"2026-12-30"_s;
        // 2026-03-09 15:30 UTC is 23:30 the evening before in Shanghai, but the same day as now (21:00) in New York.
        const QDateTime utc(QDate(2026, 3, 9), QTime(15, 30), QTimeZone::utc());
        QTest::newRow("zone decides: Shanghai") << utc << s_now << "Asia/Shanghai"_ba << u"Yesterday"_s;
        // The same two instants as in the row above: in New York they are 11:30 and 21:00 on 9
        // March.
        QTest::newRow("zone decides: New York") << utc << s_now << "America/New_York"_ba << u"Today"_s;
    }
    void dayKeys()
    {
        QFETCH(QDateTime, createdAt);
        QFETCH(QDateTime, now);
        QFETCH(QByteArray, zone);
        QFETCH(QString, expected);
        // The assignment destroys the clock that init() installed, so the new one has to be
        // installed straight after, before anything asks for the time.
        m_clock = std::make_unique<FakeClock>(now.toUTC());
        Clock::install(m_clock.get());
        HistoryRecordModel model(nullptr);
        model.setTimeZone(QTimeZone(zone));
        QCOMPARE(model.groupKey(createdAt), expected);
    }

    void listGroupsNewestFirst()
    {
        // Seeded oldest first, so the expected order cannot simply be the order of insertion.
        add(u"old"_s, QDateTime(QDate(2026, 3, 7), QTime(10, 0), s_shanghai), u"a"_s);
        add(u"old2"_s, QDateTime(QDate(2026, 3, 7), QTime(11, 0), s_shanghai), u"b"_s);
        add(u"yday"_s, QDateTime(QDate(2026, 3, 9), QTime(23, 59), s_shanghai), u"c"_s);
        add(u"today"_s, QDateTime(QDate(2026, 3, 10), QTime(0, 1), s_shanghai), u"d"_s);
        auto vm = page();
        QCOMPARE(ids(vm->filteredRecords()), (QStringList{u"today"_s, u"yday"_s, u"old2"_s, u"old"_s}));
        QStringList keys;
        // Every row carries its own group key. The two records of 7 March repeat theirs in
        // neighbouring rows, which keeps a day in one block.
        for (int row = 0; row < vm->records()->rowCount(); ++row)
            keys.append(vm->records()->data(vm->records()->index(row), HistoryRecordModel::GroupKeyRole).toString());
        QCOMPARE(keys, (QStringList{u"Today"_s, u"Yesterday"_s, u"2026-03-07"_s, u"2026-03-07"_s}));
    }

    void capAndFailedRecords()
    {
        RecordSeeder::addMany(*m_store, 600, s_now);
        auto vm = page();
        // The total covers the whole store; the cap limits only the rows.
        QCOMPARE(vm->totalCount(), 600);
        QVERIFY(vm->isCapped());
        QCOMPARE(vm->records()->rowCount(), 500);
        // Ids count from the newest, so the 500 rows are r0 to r499.
        QCOMPARE(vm->filteredRecords().last()->id(), u"r499"_s);

        // Three of the newest 500 failed without audio: hidden, the list does not reach further back.
        for (const QString &id : {u"r1"_s, u"r2"_s, u"r3"_s})
            m_store->record(id)->setRawTranscribeContent(RP::asrErrorMarker);
        // 500 - 3 = 497: failed records are hidden after the cap is applied, so r500 to r502 do
        // not move up. The page already exists here and has to follow changes made to the records.
        QCOMPARE(vm->records()->rowCount(), 497);
        QVERIFY(vm->isCapped());
        QCOMPARE(vm->filteredRecords().last()->id(), u"r499"_s);

        // With audio it stays, with its retry; a record without raw text stays.
        m_store->record(u"r4"_s)->setAudioFilePath(wav(u"r4.wav"_s));
        // The audio path is already set when the marker arrives, so r4 never passes through the
        // hidden state.
        m_store->record(u"r4"_s)->setRawTranscribeContent(RP::asrErrorMarker);
        m_store->record(u"r5"_s)->setRawTranscribeContent(std::nullopt);
        QCOMPARE(vm->records()->rowCount(), 497);
        // The count alone would not tell which records were kept, so both are looked up by id.
        QVERIFY(vm->records()->rowOf(u"r4"_s) >= 0);
        QVERIFY(vm->records()->rowOf(u"r5"_s) >= 0);
    }

    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // Newest first, matching the ages of 10 to 70 seconds that search() gives the records.
        const QStringList all{u"en"_s, u"cjk"_s, u"raw"_s, u"nospace"_s, u"de"_s, u"ch"_s, u"fr"_s};
        QTest::newRow("empty") << QString() << all;
        QTest::newRow("capitals find lower case") << u"HELLO"_s << QStringList{u"en"_s};
        QTest::newRow("CJK") << u"会议"_s << QStringList{u"cjk"_s};
        // The word stands only in the raw text of "raw", whose displayed text is "translated
        // text"; raw text is not searched.
        QTest::newRow("raw text only: nothing") << u"spoken"_s << QStringList{};
        // "cjk" and "nospace" are the two records without a space, so they drop out.
        QTest::newRow("one space is a search")
            << u" "_s << QStringList{u"en"_s, u"raw"_s, u"de"_s, u"ch"_s, u"fr"_s};
        QTest::newRow("not trimmed") << u"hello "_s << QStringList{u"en"_s};
        // Taken as a wildcard, this would find all seven records.
        QTest::newRow("LIKE wildcards are plain") << u"%"_s << QStringList{};
        // Both sides are case-folded, which turns ß into ss: "straße" and "Strasse" both become
        // "strasse".
        QTest::newRow("ß finds ss and SS") << u"straße"_s << QStringList{u"de"_s, u"ch"_s};
        QTest::newRow("SS finds ß") << u"STRASSE"_s << QStringList{u"de"_s, u"ch"_s};
        QTest::newRow("capital ẞ finds ß") << u"GROẞ"_s << QStringList{u"de"_s};
        // The needle has É as one code point, the text has e followed by U+0301. They compare
        // equal only if both are brought to the same form.
        QTest::newRow("composed finds decomposed") << u"CAF\u00C9"_s << QStringList{u"fr"_s};
        QTest::newRow("decomposed finds composed") << u"zu\u0308rich"_s << QStringList{u"ch"_s};
        QTest::newRow("the accent still counts") << u"zurich"_s << QStringList{};
        // The stored text does contain the code units c, a, f, e, but the match would end between
        // the e and its combining accent.
        QTest::newRow("never half a letter") << u"cafe"_s << QStringList{};
        // Here the match takes in the accent and ends after the following space, so no letter is
        // cut.
        QTest::newRow("decomposed needle, decomposed text") << u"cafe\u0301 "_s << QStringList{u"fr"_s};
    }
    void search()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        add(u"fr"_s, s_now.addSecs(-70), u"un cafe\u0301 noir"_s); // é as e + combining acute
        add(u"ch"_s, s_now.addSecs(-60), u"Strasse in Z\u00FCrich"_s);
        add(u"de"_s, s_now.addSecs(-50), u"Die Straße ist groß"_s);
        add(u"nospace"_s, s_now.addSecs(-40), u"x"_s);
        add(u"raw"_s, s_now.addSecs(-30), u"translated text"_s, u"spoken words"_s);
        add(u"cjk"_s, s_now.addSecs(-20), u"明天的会议记录"_s);
        add(u"en"_s, s_now.addSecs(-10), u"say hello world"_s);
        auto vm = page();
        // Set after the page is built, so the filter has to act on a list that is already loaded.
        vm->setSearchText(search);
        QCOMPARE(ids(vm->filteredRecords()), expected);
    }

    void searchOnlyCoversTheNewest500()
    {
        RecordSeeder::addMany(*m_store, 600, s_now);
        // r550 is older than the 500 records the page covers, so its match stays unfound.
        m_store->record(u"r550"_s)->setTranscribeContent(u"needle"_s);
        auto vm = page();
        vm->setSearchText(u"needle"_s);
        QCOMPARE(vm->records()->rowCount(), 0);
        QCOMPARE(vm->totalCount(), 600);
    }

    void mergeOldestFirst()
    {
        add(u"a"_s, s_now.addSecs(-300), u"first"_s);
        add(u"b"_s, s_now.addSecs(-200), u"second"_s);
        add(u"c"_s, s_now.addSecs(-100), u"third"_s);
        add(u"d"_s, s_now.addSecs(-50), u""_s);
        auto vm = page();
        vm->toggleSelectionMode();
        // Selected out of time order on purpose: the merge has to sort by creation time, not by
        // the order of the clicks.
        for (const QString &id : {u"c"_s, u"a"_s, u"b"_s, u"d"_s})
            vm->toggleSelection(id);
        QCOMPARE(vm->selectedCount(), 4);
        vm->setSearchText(u"i"_s); // hides "second" and the empty one
        // Hiding a record does not deselect it; all four ids stay selected.
        QCOMPARE(vm->selectedCount(), 4);
        vm->mergeAndCopy();
        // Only records both selected and visible are merged: "first" from 300 seconds ago, then
        // "third" from 100 seconds ago. "second" is selected too but hidden by the search.
        QCOMPARE(m_clipboard.content.value(u"text/plain"_s), "first\nthird"_ba);
        // The message and the event count the selection, 4, not the two texts that reached the
        // clipboard.
        QCOMPARE(vm->toastMessage(), u"Merged 4 records and copied"_s);
        QVERIFY(vm->showToast());
        const auto events = m_analytics->eventsNamed(u"zantoc_app_merge_copy_used"_s);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().properties.value(u"record_count"_s).toInt(), 4);
        QVERIFY(!vm->isSelectionMode());
        QCOMPARE(vm->selectedCount(), 0);
    }

    void mergeEqualTimesKeepListOrderAndEmptyMergeDoesNothing()
    {
        const QDateTime same = s_now.addSecs(-60);
        add(u"x"_s, same, u"one"_s);
        add(u"y"_s, same, u"two"_s);
        add(u"e"_s, s_now.addSecs(-30), u""_s);
        auto vm = page();
        // The order of records with equal times is read from the list rather than assumed, since
        // the test does not fix it.
        const QStringList order = ids(vm->filteredRecords());
        vm->toggleSelectionMode();
        vm->toggleSelection(u"x"_s);
        vm->toggleSelection(u"y"_s);
        // The merge runs oldest first, against the list, but a tie keeps the list order. Simply
        // reversing the list would swap these two.
        QCOMPARE(vm->mergedText(), order.indexOf(u"x"_s) < order.indexOf(u"y"_s) ? u"one\ntwo"_s : u"two\none"_s);

        // This also leaves selection mode: the toggle that follows switches it on again, as the
        // check at the end confirms.
        vm->clearSelection();
        vm->toggleSelectionMode();
        vm->toggleSelection(u"e"_s);
        // Known content makes an untouched clipboard distinguishable from one overwritten with
        // empty text.
        m_clipboard.content.insert(u"text/plain"_s, "before"_ba);
        vm->mergeAndCopy();
        QCOMPARE(m_clipboard.content.value(u"text/plain"_s), "before"_ba);
        QVERIFY(!vm->showToast());
        QVERIFY(m_analytics->eventsNamed(u"zantoc_app_merge_copy_used"_s).isEmpty());
        // A merge that yields no text changes nothing, so the mode and the selection stay, unlike
        // after a successful merge.
        QVERIFY(vm->isSelectionMode());
        QCOMPARE(vm->selectedCount(), 1);
    }

    void selectionRules()
    {
        add(u"a"_s, s_now.addSecs(-60), u"a"_s);
        auto vm = page();
        QVERIFY(!vm->escapeKey()); // not consumed outside selection mode
        vm->toggleSelectionMode();
        vm->toggleSelection(u"a"_s);
        // Read through the model role as well, because the row has to show the change, not only
        // the count.
        QCOMPARE(vm->records()->data(vm->records()->index(0), HistoryRecordModel::IsSelectedRole).toBool(), true);
        vm->toggleSelectionMode(); // leaving empties the selection
        QCOMPARE(vm->selectedCount(), 0);
        QCOMPARE(vm->records()->data(vm->records()->index(0), HistoryRecordModel::IsSelectedRole).toBool(), false);
        vm->toggleSelectionMode();
        vm->toggleSelection(u"a"_s);
        // True means the key was used up, here by leaving selection mode and emptying the
        // selection.
        QVERIFY(vm->escapeKey());
        QVERIFY(!vm->isSelectionMode());
        QCOMPARE(vm->selectedCount(), 0);
    }

    void copyRecordAndToastTimers()
    {
        auto vm = page();
        vm->copyRecord(QString());
        QCOMPARE(m_clipboard.content.value(u"text/plain"_s), QByteArray());
        // value() also returns an empty array for a missing key, so this check is what proves that
        // the empty text was really written.
        QVERIFY(m_clipboard.content.contains(u"text/plain"_s));
        QCOMPARE(vm->toastMessage(), u"Copied to clipboard"_s);
        QVERIFY(vm->showToast());

        // Toasts at 0 s and 1.5 s: the second text shows until 2.0 s. A third at 2.5 s shows until 3.5 s.
        m_clock->advance(1500);
        // The new text replaces the old one but does not prolong it: 1500 + 499 = 1999 ms is still
        // visible, 2000 ms is not.
        vm->presentToast(u"second"_s);
        QCOMPARE(vm->toastMessage(), u"second"_s);
        m_clock->advance(499);
        QVERIFY(vm->showToast());
        m_clock->advance(1);
        QVERIFY(!vm->showToast());
        m_clock->advance(500);
        // Shown at 2500 ms and gone at 3500 ms, which is 2000 ms after the second toast. The times
        // fit one uncancelled 2000 ms timer per toast, each hiding whatever text is up when it
        // fires. The percent sign must come through unchanged.
        vm->presentToast(u"third 100%"_s);
        m_clock->advance(999);
        QVERIFY(vm->showToast());
        QCOMPARE(vm->toastMessage(), u"third 100%"_s);
        m_clock->advance(1);
        QVERIFY(!vm->showToast());
    }

    // Triggered at 0 and 600 ms with a duration of 1000 ms, the mark goes out at 600 + 400 = 1000
    // ms. The last step reaches 1600 ms, where the second trigger would have ended, and the mark
    // is still off.
    void copiedMarkResetsAfterTheFirstOfQuickCopies()
    {
        CopiedMark mark;
        mark.setDurationMs(1000);
        mark.trigger();
        m_clock->advance(600);
        mark.trigger();
        QVERIFY(mark.active());
        m_clock->advance(400);
        QVERIFY(!mark.active());
        m_clock->advance(600);
        QVERIFY(!mark.active());
    }

    void deleteKeepsTheAudioFile()
    {
        // Both records point at this one file, so it must survive the first delete for b's sake;
        // it also survives the second, when no record uses it any more.
        const QString audio = wav(u"keep.wav"_s);
        TranscribeRecord *a = add(u"a"_s, s_now.addSecs(-60), u"a"_s, u"a"_s, audio);
        TranscribeRecord *b = add(u"b"_s, s_now.addSecs(-30), u"b"_s, u"b"_s, audio);
        auto vm = page();
        QVERIFY(vm->deleteRecord(a));
        QCOMPARE(ids(vm->filteredRecords()), QStringList{u"b"_s});
        QCOMPARE(vm->totalCount(), 1);
        QVERIFY(QFile::exists(audio));

        vm->openDetail(b);
        QCOMPARE(vm->detailRecord(), b);
        vm->deleteFromDetail(b);
        // A successful delete from the detail closes the detail too.
        QCOMPARE(vm->detailRecord(), nullptr);
        QCOMPARE(vm->records()->rowCount(), 0);
        QVERIFY(QFile::exists(audio));
    }

    void failedDeleteIsShownAndTheCardStays()
    {
        add(u"a"_s, s_now.addSecs(-60), u"a"_s);
        const QString path = m_store->filePath();
        // The store is closed before a second connection changes its file. Its record pointers are
        // not used past this point.
        m_store.reset();
        // A unique connection name cannot clash with another connection in the process.
        const QString name = QUuid::createUuid().toString();
        {
            // A newer app version's file is opened read-only: a delete cannot succeed.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery(db).exec(u"PRAGMA user_version = 99"_s);
            db.close();
        }
        // Qt wants no QSqlDatabase or query of this connection alive at this call, which is why
        // both are confined to the block above.
        QSqlDatabase::removeDatabase(name);
        m_store = std::make_unique<TranscribeRecordStore>(path);
        QCOMPARE(m_store->state(), TranscribeRecordStore::State::ReadOnly);
        auto vm = page();
        // value(0) gives null for an empty list, so the next check fails cleanly instead of
        // reading past the end.
        TranscribeRecord *a = vm->filteredRecords().value(0);
        QVERIFY(a);
        vm->openDetail(a);
        vm->deleteFromDetail(a);
        QCOMPARE(vm->toastMessage(), u"Could not delete the record"_s);
        QCOMPARE(vm->records()->rowCount(), 1);
        // After a failed delete the detail stays open on the same record.
        QCOMPARE(vm->detailRecord(), a);
    }

    void revealAudio()
    {
        auto vm = page();
        const QString audio = wav(u"show.wav"_s);
        vm->revealAudio(audio);
        QCOMPARE(m_reveal.revealed, QStringList{audio});
        QVERIFY(!vm->showToast());
        vm->revealAudio(m_dir->filePath(u"gone.wav"_s));
        QCOMPARE(vm->toastMessage(), u"Audio file not found"_s);
        // Still 1: for a missing file the reveal is not attempted, only the toast appears.
        QCOMPARE(m_reveal.revealed.size(), 1);
    }

    void fileManagerTextInBothLanguages()
    {
        QTranslator zh;
        QVERIFY(zh.load(u":/i18n/zantoc_zh_Hans.qm"_s));
        // Translations are looked up by context, so the same source text needs its own entry for
        // the card and for the sheet.
        QCOMPARE(zh.translate("RecordCard", "Show in File Manager"), u"在文件管理器中显示"_s);
        QCOMPARE(zh.translate("RecordDetailSheet", "Show in File Manager"), u"在文件管理器中显示"_s);
        // The third argument is part of the lookup key and separates this "Translate" from other
        // uses of the word.
        QCOMPARE(zh.translate("RecordCard", "Translate", "Mode label"), u"翻译"_s);
        QCOMPARE(zh.translate("HistoryView", "Merged %d records and copied"), u"已合并 %d 条记录并复制"_s);
        // The translator is loaded but never installed, so the application-wide lookup still
        // returns the source text.
        QCOMPARE(QCoreApplication::translate("RecordCard", "Show in File Manager"), u"Show in File Manager"_s);
    }

    void retranscribeThroughTheServer()
    {
        RetranscriptionHarness harness(u"hello world"_s);
        QVERIFY(harness.isListening());
        TranscribeRecord *failed =
            add(u"f"_s, s_now.addSecs(-60), u"[ASR service error]"_s, RP::asrErrorMarker, wav(u"f.wav"_s));
        // The record has an audio path but no file is written there, which is the failure tested
        // first.
        TranscribeRecord *missing = add(u"m"_s, s_now.addSecs(-30), u"[ASR service error]"_s, RP::asrErrorMarker,
                                        m_dir->filePath(u"missing.wav"_s));
        auto vm = page();

        vm->retranscribe(missing);
        QTRY_VERIFY(!vm->retranscribingIds().contains(u"m"_s));
        QCOMPARE(vm->toastMessage(), u"Retranscribe failed: Audio file not found"_s);
        // A run that fails for want of its file sends no usage event.
        QVERIFY(m_analytics->eventsNamed(u"zantoc_app_retranscribe_used"_s).isEmpty());

        vm->openDetail(failed);
        vm->retranscribe(failed);
        // The running state is set within the call itself, before the event loop turns, so detail
        // and row show it at once.
        QVERIFY(vm->detailRetranscribing());
        QVERIFY(vm->records()
                    ->data(vm->records()->index(vm->records()->rowOf(u"f"_s)), HistoryRecordModel::IsRetranscribingRole)
                    .toBool());
        vm->retranscribe(failed); // refused while running, without a toast
        // This is still the message from the missing file; the refused second call has not
        // replaced it.
        QVERIFY(vm->toastMessage().startsWith(u"Retranscribe failed"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!vm->detailRetranscribing(), 20000);
        QCOMPARE(vm->toastMessage(), u"Retranscribed successfully"_s);
        QCOMPARE(failed->transcribeContent(), u"hello world"_s);
        // Both texts are rewritten. With the marker gone from the raw text, the record no longer
        // counts as failed.
        QCOMPARE(failed->rawTranscribeContent(), std::optional<QString>(u"hello world"_s));
        const auto events = m_analytics->eventsNamed(u"zantoc_app_retranscribe_used"_s);
        // One event for two calls, since the refused one is not counted.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().properties.value(u"source"_s).toString(), u"history"_s);
    }

    void deleteOrLeaveWhileRetranscribing()
    {
        RetranscriptionHarness harness(u"late words"_s);
        QVERIFY(harness.isListening());
        // The slow answer keeps the work running long enough for the record to be deleted, or the
        // page destroyed, in the middle of it.
        harness.server.setScenario(u"speech.mode"_s, u"slow"_s);
        harness.server.setScenario(u"speech.finalDelayMs"_s, 300);
        const QString audio = wav(u"race.wav"_s);
        TranscribeRecord *gone = add(u"gone"_s, s_now.addSecs(-60), u"old"_s, u"old"_s, audio);
        TranscribeRecord *kept = add(u"kept"_s, s_now.addSecs(-30), u"old"_s, u"old"_s, audio);

        auto vm = page();
        vm->retranscribe(gone);
        QVERIFY(vm->deleteRecord(gone));
        QTRY_VERIFY_WITH_TIMEOUT(!vm->retranscribingIds().contains(u"gone"_s), 20000);
        // Checked only after the work has ended, when a late result could have brought the record
        // back.
        QCOMPARE(m_store->record(u"gone"_s), nullptr); // nothing wrote it back

        // The page goes while its work runs: the record is still rewritten and the event still sent.
        const qsizetype events = m_analytics->eventsNamed(u"zantoc_app_retranscribe_used"_s).size();
        vm->retranscribe(kept);
        vm.reset();
        QTRY_COMPARE_WITH_TIMEOUT(kept->transcribeContent(), u"late words"_s, 20000);
        // Waits again, because the event may follow the text change instead of arriving with it.
        QTRY_COMPARE(m_analytics->eventsNamed(u"zantoc_app_retranscribe_used"_s).size(), events + 1);
    }
};

// Runs with a QCoreApplication only: no display is needed, but there is an event loop for the
// waiting macros.
QTEST_GUILESS_MAIN(TestHistoryViewModel)
#include "tst_historyviewmodel.moc"
