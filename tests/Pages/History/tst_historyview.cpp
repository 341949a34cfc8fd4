/*
 * Drives the history page in a test window over a record store in a temporary directory, and
 * checks what the user sees: groups, search, copying, the detail sheet, selection, retry, deletion
 * and shadows. Most tests build their own window through load(), find cards by record id and then
 * click, type or step animations. The store is filled once in initTestCase() and shared, so a
 * change to a record is still there for the tests that follow. Qt Test runs the slots in the order
 * of their declaration, and the expected counts and ids depend on that order.
 */
#include "FakeAnalyticsClient.h"
#include "FakeFileReveal.h"
#include "Core/LanguageManager.h"
#include "Installed.h"
#include "Pages/History/HistoryViewModel.h"
#include "Pages/History/RecordPresentation.h"
#include "Platform/ClipboardX11.h"
#include "Platform/Clock.h"
#include "ProcessGuard.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "RetranscriptionHarness.h"
#include "Shell/Theme.h"
#include "SteppedAnimationTime.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QEasingCurve>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Switches light or dark and lets the colour transitions of the page finish before anything is looked at.
void switchTheme(QuickTestWindow &view, bool dark)
{
    // Theme colours are read through a shared object, so expected colours must be fetched after
    // this call, as the delete alert test does inside its loop.
    view.setDark(dark);
    QVERIFY(view.waitForAnimations());
}

// Every item under root (visual children, depth first) that satisfies the test.
QList<QQuickItem *> itemsWhere(QQuickItem *root, const std::function<bool(QQuickItem *)> &test)
{
    // A child comes before its own descendants, and siblings keep the order of childItems().
    // Hidden items are walked too, so visibility is up to the test passed in. A null root gives an
    // empty list, which lets callers chain lookups without checking each one.
    QList<QQuickItem *> found;
    if (!root)
        return found;
    for (QQuickItem *child : root->childItems()) {
        if (test(child))
            found.append(child);
        found += itemsWhere(child, test);
    }
    return found;
}

// isVisible() is the effective visibility, so an item under a hidden parent is left out as well.
// An empty result therefore means either absent or hidden, but an item that is merely transparent
// still counts.
QList<QQuickItem *> named(QQuickItem *root, const QString &objectName)
{
    return itemsWhere(
        root, [&objectName](QQuickItem *item) { return item->objectName() == objectName && item->isVisible(); });
}

// The visible card showing the record with this id.
QQuickItem *cardOf(QQuickItem *root, const QString &id)
{
    const QList<QQuickItem *> cards = itemsWhere(root, [&id](QQuickItem *item) {
        // An item without a record property yields a null pointer here, so it drops out of the
        // search. The presenter check tells the card from other items that might carry a record.
        const QObject *record = item->property("record").value<QObject *>();
        return item->isVisible() && item->property("presenter").isValid() && record
            && record->property("id").toString() == id;
    });
    // value(0) gives null when nothing matched. That also happens for a record in the model whose
    // card the list has not created because it lies far outside the view.
    return cards.value(0);
}

// Gives null when the card is null, or when the part is absent or hidden, so a negated call checks
// that a part is not shown.
QQuickItem *inside(QQuickItem *card, const QString &objectName)
{
    return named(card, objectName).value(0);
}

// The X11 clipboard as another client sees it.
QString clipboardFromAnotherProcess()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    // The app owns the selection and must answer while xclip waits: keep the event loop running.
    QElapsedTimer timer;
    timer.start();
    // The state is Starting before it is Running, so the loop waits through both. If xclip cannot
    // be started, the state falls back to NotRunning and the function returns an empty string.
    while (xclip.state() != QProcess::NotRunning && timer.elapsed() < 5000)
        QTest::qWait(20);
    // After five seconds the process is ended and reaped before QProcess is destroyed. The marker
    // text then appears in the failed comparison, which tells a hang from a wrong clipboard
    // content.
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished();
        return u"<timeout>"_s;
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

}

// Three tests change the shared store for good: the retry test gives "failed" a text, the delete
// test removes "normal", and the fade test removes "missingWav". A new test that needs one of
// these records as seeded has to stand before them. The list update test uses a store of its own
// and leaves the shared one alone.
class TestHistoryView : public QObject
{
    Q_OBJECT
    InstalledSettings m_settings; // the analytics calls read the stored opt-out there
    SystemClock m_clock;
    // Members are destroyed in reverse order, so this goes before the clock it points to. The same
    // holds for the language manager below.
    Installed<Clock> m_installedClock{&m_clock};
    // The page header's identity button follows the language.
    LanguageManager m_language;
    Installed<LanguageManager> m_installedLanguage{&m_language};

    // Declared before the members that keep files in it, so the directory is removed after they
    // are gone.
    QTemporaryDir m_dir;
    std::unique_ptr<TranscribeRecordStore> m_store;
    std::unique_ptr<ClipboardX11> m_clipboard;
    // Not cleared between tests, so the size checked in the detail sheet test is the total of all
    // reveals so far.
    FakeFileReveal m_reveal;
    std::unique_ptr<FakeAnalyticsClient> m_analytics;
    std::unique_ptr<RetranscriptionHarness> m_retranscription;
    // Set by seed() and read by the delete test, which checks that the file outlives its record.
    QString m_keptWav;

    // Writes six records in three day groups. Five of them appear in the list and all six count in
    // the page badge, because "failedNoAudio" is hidden. The offsets in seconds fix the order
    // inside a group.
    void seed()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Starts from 00:05 and adds half of the time passed since then, at most an hour, so that
        // the records fall on today even shortly after midnight. At 14:05 half is 25200 s, capped
        // to 3600, which gives 01:05; at 00:25 half is 600 s, which gives 00:15.
        const QDateTime today =
            QDateTime(now.date(), QTime(0, 5)).addSecs(qMin<qint64>(3600, QTime(0, 5).secsTo(now.time()) / 2));
        const QDateTime yesterday = QDateTime(now.date().addDays(-1), QTime(21, 30));
        const QDateTime older = QDateTime(now.date().addDays(-4), QTime(10, 15));
        m_keptWav = RecordSeeder::writeWav(m_dir.filePath(u"recordings/normal.wav"_s));
        using RecordSeeder::add;
        // 30 seconds newer than "translated", so the two have a definite order. The merge test
        // relies on it.
        add(*m_store,
            {u"normal"_s, today.addSecs(60), u"Please send the quarterly report to the design team before Friday."_s,
             u"please send the quarterly report to the design team before friday"_s, u"dictation"_s, 6.4, m_keptWav});
        add(*m_store,
            {u"translated"_s, today.addSecs(30), u"The meeting moves to Thursday afternoon."_s, u"会议改到周四下午"_s,
             u"translate"_s, 3.2, RecordSeeder::writeWav(m_dir.filePath(u"recordings/t.wav"_s))});
        add(*m_store,
            {u"nospeech"_s, yesterday.addSecs(120), u"[No speech detected]"_s, u""_s, u"dictation"_s, 1.1,
             RecordSeeder::writeWav(m_dir.filePath(u"recordings/n.wav"_s))});
        // The recording exists, so this failure stays in the list and its card offers a retry.
        add(*m_store,
            {u"failed"_s, yesterday, u"[ASR service error]"_s, RecordPresentation::asrErrorMarker, u"dictation"_s, 2.5,
             RecordSeeder::writeWav(m_dir.filePath(u"recordings/f.wav"_s), QByteArray(16000, '\0'))});
        // The same failure with an empty audio path. This is the one record the list leaves out.
        add(*m_store,
            {u"failedNoAudio"_s,
             yesterday.addSecs(-60),
             u"[ASR service error]"_s,
             RecordPresentation::asrErrorMarker,
             u"dictation"_s,
             2.0,
             {}});
        // The path names a file that is never written, which covers a record whose audio is gone.
        // Its card must still be shown.
        add(*m_store,
            {u"missingWav"_s, older, u"An older note whose recording was removed from disk."_s, std::nullopt, u"ask"_s,
             12.0, m_dir.filePath(u"recordings/gone.wav"_s)});
    }

    // Returns a bool so that the caller's QVERIFY ends the test; a QVERIFY in here would only
    // leave this helper. The frame is awaited because cards and their positions are looked up
    // right after loading.
    bool load(QuickTestWindow &view)
    {
        if (!view.loadType(u"HistoryView"_s))
            return false;
        return view.waitForFrame();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The store has to be installed before the first view is loaded, since the page is given
        // no store by the tests.
        m_store = std::make_unique<TranscribeRecordStore>(m_dir.filePath(u"TranscribeRecords.store"_s));
        TranscribeRecordStore::install(m_store.get());
        seed();
        m_clipboard = std::make_unique<ClipboardX11>();
        IClipboardAccess::install(m_clipboard.get());
        FileReveal::install(&m_reveal);
        m_analytics = std::make_unique<FakeAnalyticsClient>();
        m_retranscription = std::make_unique<RetranscriptionHarness>(u"hello from the server"_s);
        QVERIFY(m_retranscription->isListening());
    }
    // Each installed pointer is cleared before its object is destroyed, so that nothing can reach
    // a deleted store or clipboard through it.
    void cleanupTestCase()
    {
        m_retranscription.reset();
        FileReveal::install(nullptr);
        IClipboardAccess::install(nullptr);
        m_clipboard.reset();
        TranscribeRecordStore::install(nullptr);
        m_store.reset();
    }

    void listShowsGroupsAndLooks()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *root = view.rootItem();
        QStringList headers;
        for (QQuickItem *header : named(root, u"groupHeader"_s))
            headers.append(header->property("text").toString());
        const QString olderDate = QDate::currentDate().addDays(-4).toString(u"yyyy-MM-dd"_s);
        // Compares the order as well as the texts. A day older than yesterday is headed by its
        // date, four days back as in seed().
        QCOMPARE(headers, (QStringList{u"Today"_s, u"Yesterday"_s, olderDate}));
        QCOMPARE(view.findItem(u"recordList"_s)->property("count").toInt(), 5); // the failure without audio is hidden
        // The badge counts the hidden failure too, hence one more than the list.
        QCOMPARE(view.findItem(u"pageBadge"_s)->property("text").toString(), u"6"_s);

        QQuickItem *failed = cardOf(root, u"failed"_s);
        QVERIFY(failed);
        QVERIFY(inside(failed, u"errorRow"_s));
        QVERIFY(inside(failed, u"retryButton"_s));
        // The error text is not offered for copying: a failed card has a retry button in place of
        // the copy button.
        QVERIFY(!inside(failed, u"copyButton"_s));
        QVERIFY(cardOf(root, u"missingWav"_s));
        QVERIFY(view.saveScreenshot(u"history-page-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"history-page-dark"_s));

        // A hovered card shows its actions.
        QQuickItem *normal = cardOf(root, u"normal"_s);
        QTest::mouseMove(view.window(), normal->mapToScene(QPointF(normal->width() / 2, 20)).toPoint());
        // Hover follows from an event the window has to process, so the test waits for the
        // property before it takes the picture.
        QTRY_VERIFY(normal->property("isHovered").toBool());
        view.waitForFrame();
        QVERIFY(view.saveScreenshot(u"history-card-hovered-dark"_s));
        switchTheme(view, false);
        QVERIFY(view.saveScreenshot(u"history-card-hovered-light"_s));
        QVERIFY(view.failOnWarning());
    }

    void searchFilters()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *field = view.findItem(u"searchField"_s);
        view.click(field);
        // The record says "Thursday", so a match in capitals shows that the search ignores case.
        view.typeText(u"THURSDAY"_s);
        QTRY_COMPARE(view.findItem(u"recordList"_s)->property("count").toInt(), 1);
        QVERIFY(cardOf(view.rootItem(), u"translated"_s));
        // Typed behind the text already there, so the query becomes "THURSDAYzzz", which no record
        // contains.
        view.typeText(u"zzz"_s);
        QTRY_VERIFY(view.findItem(u"emptyState"_s)->isVisible());
        QCOMPARE(view.findItem(u"emptyTitle"_s)->property("text").toString(), u"No results"_s);
        view.click(view.findItem(u"clearSearch"_s));
        QTRY_COMPARE(view.findItem(u"recordList"_s)->property("count").toInt(), 5);
        QVERIFY(view.failOnWarning());
    }

    // The focused search field glows faintly in the accent colour; without the focus it casts nothing.
    void searchFieldGlowsWhileFocused()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *box = view.findItem(u"searchBox"_s);
        QQuickItem *glow = view.findItem(u"searchGlow"_s);
        QVERIFY(box && glow);
        QVERIFY(!glow->isVisible());
        // One pixel above the box, outside its border, where only the glow can change the colour.
        const QPointF justAbove(box->width() / 2, -1);
        const QColor unfocused = view.colorAt(box, justAbove);
        QCOMPARE(unfocused.rgb(), Theme::shared()->background().rgb());
        view.click(view.findItem(u"searchField"_s));
        QVERIFY(view.waitForAnimations());
        QCOMPARE(glow->opacity(), 1.0);
        const QColor focused = view.colorAt(box, justAbove);
        const QColor accent = Theme::shared()->accent();
        QVERIFY2(QuickTestWindow::colorDistance(focused, unfocused) >= 3, qPrintable(focused.name()));
        // A change alone could be any shadow; the colour also has to move towards the accent.
        QVERIFY(QuickTestWindow::colorDistance(focused, accent) < QuickTestWindow::colorDistance(unfocused, accent));
        QVERIFY(view.saveScreenshot(u"history-search-focused-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"history-search-focused-dark"_s));
        QVERIFY(view.failOnWarning());
    }

    void clickCopiesToTheX11Clipboard()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *card = cardOf(view.rootItem(), u"normal"_s);
        view.clickAt(card, QPointF(card->width() - 60, card->height() - 12));
        QTRY_COMPARE(view.findItem(u"toastText"_s)->property("text").toString(), u"Copied to clipboard"_s);
        // Read by another process, the text must have been handed over through the X server and
        // not just kept inside the application.
        QCOMPARE(clipboardFromAnotherProcess(),
                 u"Please send the quarterly report to the design team before Friday."_s);
        QVERIFY(card->property("justCopied").toBool());
        QVERIFY(view.saveScreenshot(u"history-toast-light"_s));
        QVERIFY(view.failOnWarning());
    }

    // The toast drops in from the top while it fades in; with reduced motion it only fades in, in its place.
    void toastMovesUnlessMotionIsReduced_data()
    {
        QTest::addColumn<bool>("reducedMotion");
        QTest::newRow("moving") << false;
        QTest::newRow("reduced motion") << true;
    }

    void toastMovesUnlessMotionIsReduced()
    {
        QFETCH(bool, reducedMotion);
        QuickTestWindow view;
        QVERIFY(load(view));
        // Set before the click, so that the toast's whole entrance runs under this setting.
        view.setReducedMotion(reducedMotion);
        QQuickItem *toast = view.findItem(u"toast"_s);
        QQuickItem *card = cardOf(view.rootItem(), u"normal"_s);
        // Created before the click, so that the entrance cannot run ahead of the first frame the
        // loop looks at.
        SteppedAnimationTime time;
        view.clickAt(card, QPointF(card->width() - 60, card->height() - 12));
        // Frame by frame, 16 ms apart, while it shows, until it rests.
        QList<qreal> ys;
        // Ends when the toast is opaque and rests at y = 16. Otherwise it gives up after 312
        // steps, just under five seconds of animation time, and the checks below fail.
        for (int ms = 16; ms <= 5000 && (toast->opacity() < 1 || toast->y() != 16); ms += 16) {
            time.step(16);
            view.waitForFrame();
            // Positions are recorded only while something can be seen; where a fully transparent
            // toast stands does not matter.
            if (toast->opacity() > 0)
                ys << toast->y();
        }
        QCOMPARE(toast->opacity(), 1.0);
        QVERIFY(ys.size() > 5);
        QCOMPARE(ys.last(), 16.0);
        // Negative positions lie above the top edge of the toast's parent. The moving toast must
        // show at least three such frames, the reduced one fewer, and the next check holds it to y
        // = 16 in each recorded frame.
        QCOMPARE(std::count_if(ys.cbegin(), ys.cend(), [](qreal y) { return y < 0; }) >= 3, !reducedMotion);
        QCOMPARE(std::all_of(ys.cbegin(), ys.cend(), [](qreal y) { return y == 16; }), reducedMotion);
        QVERIFY(view.failOnWarning());
    }

    void detailSheetOpensAndCloses()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *card = cardOf(view.rootItem(), u"translated"_s);
        view.click(inside(card, u"detailButton"_s));
        // The sheet does not exist until it is opened, so the lookup itself is repeated until it
        // succeeds.
        QTRY_VERIFY(view.findItem(u"detailSheet"_s));
        QQuickItem *sheet = view.findItem(u"detailSheet"_s);
        // The fade runs on the sheet's parent, so its opacity tells when the sheet is fully shown.
        QTRY_COMPARE(sheet->parentItem()->opacity(), 1.0);
        // Counts characters, not bytes: the raw text has 8 Chinese characters, which take 24 bytes
        // in UTF-8.
        QCOMPARE(view.findItem(u"rawHeader"_s)->property("text").toString(), u"RAW ASR (8 CHARS)"_s);
        QVERIFY(view.findItem(u"rawSection"_s)->isVisible());
        QVERIFY(view.saveScreenshot(u"history-detail-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"history-detail-dark"_s));
        switchTheme(view, false);

        view.click(view.findItem(u"copyRaw"_s));
        QCOMPARE(clipboardFromAnotherProcess(), u"会议改到周四下午"_s);
        view.click(view.findItem(u"revealButton"_s));
        QCOMPARE(m_reveal.revealed.size(), 1);

        // A click on the card stays there; one on the backdrop closes the sheet.
        view.click(view.findItem(u"detailCard"_s));
        QVERIFY(view.findItem(u"detailSheet"_s));
        // A point near the corner of the backdrop, away from the card.
        view.clickAt(view.findItem(u"backdrop"_s), QPointF(10, 10));
        QTRY_VERIFY(!view.findItem(u"detailSheet"_s));
        QVERIFY(view.failOnWarning());
    }

    void selectionBar()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        view.click(view.findItem(u"selectButton"_s));
        QQuickItem *bar = view.findItem(u"selectionBar"_s);
        QVERIFY(!bar->isVisible());
        // In selection mode a click on a card selects it instead of copying it. The circle on the
        // next card must do the same.
        view.click(cardOf(view.rootItem(), u"normal"_s));
        view.click(inside(cardOf(view.rootItem(), u"translated"_s), u"selectCircle"_s));
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(view.findItem(u"selectedCountText"_s)->property("text").toString(), u"2 selected"_s);
        QTRY_COMPARE(bar->opacity(), 1.0);
        QVERIFY(view.saveScreenshot(u"history-selection-light"_s));
        switchTheme(view, true);
        QVERIFY(view.saveScreenshot(u"history-selection-dark"_s));
        switchTheme(view, false);
        view.click(view.findItem(u"mergeButton"_s));
        // The texts are joined from oldest to newest, not in the order of the clicks: "normal" was
        // clicked first but is the newer record, so it comes second.
        QCOMPARE(
            clipboardFromAnotherProcess(),
            u"The meeting moves to Thursday afternoon.\nPlease send the quarterly report to the design team before Friday."_s);
        // Merging also ends the selection, which takes the bar away.
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(m_analytics->eventsNamed(u"zantoc_app_merge_copy_used"_s).size(), 1);
        QVERIFY(view.failOnWarning());
    }

    void retryRetranscribesThroughTheServer()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *card = cardOf(view.rootItem(), u"failed"_s);
        view.click(inside(card, u"retryButton"_s));
        // The same card object is asked again, so the record has to be updated in place. The long
        // limit leaves time for the round trip to the test server.
        QTRY_VERIFY_WITH_TIMEOUT(!inside(card, u"errorRow"_s), 20000);
        // This is the reply given to the harness in initTestCase().
        QCOMPARE(inside(card, u"cardText"_s)->property("text").toString(), u"hello from the server"_s);
        QTRY_COMPARE(view.findItem(u"toastText"_s)->property("text").toString(), u"Retranscribed successfully"_s);
        QVERIFY(view.failOnWarning());
    }

    // Deletions and new records change the list in place: the cards on screen stay where they are, and a new record
    // takes the top of the list without moving the view to it.
    void listUpdatesInPlace()
    {
        QTemporaryDir dir;
        TranscribeRecordStore store(dir.filePath(u"TranscribeRecords.store"_s));
        TranscribeRecordStore::install(&store);
        // Runs on an early return from a failed check too. Locals go in reverse order: first the
        // view, then this guard puts the shared store back, and only then is the local store
        // destroyed.
        const auto reinstall = qScopeGuard([this] { TranscribeRecordStore::install(m_store.get()); });
        const QDateTime now = QDateTime::currentDateTime();
        // The newest of these is two minutes old, so a record added at "now" must come first. The
        // ids follow the list order, which is why row 20 is "r20".
        RecordSeeder::addMany(store, 40, now.addSecs(-120), 60);

        QuickTestWindow view;
        QVERIFY(load(view));
        QQuickItem *list = view.findItem(u"recordList"_s);
        auto *records = view.rootObject()
                            ->property("viewModel")
                            .value<QObject *>()
                            ->property("records")
                            .value<QAbstractItemModel *>();
        QVERIFY(records);
        // A reset would rebuild the cards and could lose the scroll position, so the model must
        // report rows removed and inserted instead. The count is checked after both changes.
        QSignalSpy resets(records, &QAbstractItemModel::modelReset);

        // Scrolled down to record 20.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 20), Q_ARG(int, 0 /* ListView.Beginning */));
        QVERIFY(view.waitForFrame());
        QQuickItem *anchorCard = cardOf(view.rootItem(), u"r20"_s);
        QVERIFY(anchorCard);
        const QPointF anchorAt = anchorCard->mapToScene(QPointF(0, 0));
        // Proves that the scrolling took effect: the card's top lies less than 80 pixels below the
        // top of the list.
        QVERIFY(anchorAt.y() < list->mapToScene(QPointF(0, 80)).y());
        QVERIFY(view.saveScreenshot(u"history-in-place-scrolled"_s));

        // A card in the middle of the view is deleted through its button and the confirmation.
        QQuickItem *middle = cardOf(view.rootItem(), u"r22"_s);
        QVERIFY(middle);
        QTest::mouseMove(view.window(), middle->mapToScene(QPointF(middle->width() / 2, 20)).toPoint());
        QTRY_VERIFY(middle->property("isHovered").toBool());
        view.click(inside(middle, u"deleteButton"_s));
        QObject *alert = view.find(u"deleteAlert"_s);
        QTRY_VERIFY(alert->property("opened").toBool());
        view.click(qobject_cast<QQuickItem *>(view.find(u"confirmDelete"_s)));
        QTRY_COMPARE(list->property("count").toInt(), 39);
        QTRY_VERIFY(!alert->property("visible").toBool());
        QVERIFY(view.waitForAnimations());
        QVERIFY(!cardOf(view.rootItem(), u"r22"_s));
        QVERIFY(cardOf(view.rootItem(), u"r20"_s));
        QCOMPARE(cardOf(view.rootItem(), u"r20"_s)->mapToScene(QPointF(0, 0)), anchorAt);
        QVERIFY(view.saveScreenshot(u"history-in-place-after-delete"_s));

        // A dictation commits a new record: the view stays, the record heads the list.
        RecordSeeder::add(store,
                          {u"fresh"_s,
                           now,
                           u"A brand new dictation at the top."_s,
                           u"a brand new dictation"_s,
                           u"dictation"_s,
                           2.0,
                           {}});
        QTRY_COMPARE(list->property("count").toInt(), 40);
        QVERIFY(view.waitForAnimations());
        QVERIFY(cardOf(view.rootItem(), u"r20"_s));
        // The new row went in above the visible part, so the list has to make up for its height to
        // keep this card at the same point.
        QCOMPARE(cardOf(view.rootItem(), u"r20"_s)->mapToScene(QPointF(0, 0)), anchorAt);
        // The model is asked directly, since the new card is outside the view at this moment.
        QCOMPARE(records->data(records->index(0, 0), TranscribeRecordModel::IdRole).toString(), u"fresh"_s);
        QVERIFY(view.saveScreenshot(u"history-in-place-after-commit"_s));
        QCOMPARE(resets.size(), 0);

        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QVERIFY(view.waitForFrame());
        QQuickItem *fresh = cardOf(view.rootItem(), u"fresh"_s);
        QVERIFY(fresh && fresh->isVisible());
        QVERIFY(fresh->mapToScene(QPointF(0, 0)).y() < list->mapToScene(QPointF(0, 120)).y());
        QVERIFY(view.saveScreenshot(u"history-in-place-new-record-on-top"_s));
        QVERIFY(view.failOnWarning());
    }

    void deleteRemovesTheRowAndKeepsTheWav()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        // Read at run time, so the test does not depend on how many records the earlier tests
        // left.
        const int before = view.findItem(u"recordList"_s)->property("count").toInt();
        QQuickItem *card = cardOf(view.rootItem(), u"normal"_s);
        view.click(inside(card, u"deleteButton"_s));
        QObject *alert = view.find(u"deleteAlert"_s);
        QTRY_VERIFY(alert->property("opened").toBool());
        // Drawn in the page's colours in both appearances.
        auto *background = qobject_cast<QQuickItem *>(view.find(u"deleteAlertBackground"_s));
        auto *confirm = qobject_cast<QQuickItem *>(view.find(u"confirmDelete"_s));
        QVERIFY(background && confirm);
        for (const bool dark : {false, true}) {
            switchTheme(view, dark);
            // Both colours are sampled close to an edge, to hit the plain fill and not the text.
            // The tolerance of 8 allows for small differences in rendering.
            const QColor surface = view.colorAt(background, QPointF(background->width() / 2, 6));
            QVERIFY2(QuickTestWindow::colorDistance(surface, Theme::shared()->surface()) <= 8, qPrintable(surface.name()));
            const QColor danger = view.colorAt(confirm, QPointF(3, confirm->height() / 2));
            QVERIFY2(QuickTestWindow::colorDistance(danger, Theme::shared()->danger()) <= 8, qPrintable(danger.name()));
            QVERIFY(view.saveScreenshot(dark ? u"history-delete-alert-dark"_s : u"history-delete-alert-light"_s));
        }
        switchTheme(view, false);
        view.click(confirm);
        QTRY_COMPARE(view.findItem(u"recordList"_s)->property("count").toInt(), before - 1);
        QVERIFY(!cardOf(view.rootItem(), u"normal"_s));
        // Deleting a record removes its entry only; the recording stays on disk.
        QVERIFY(QFile::exists(m_keptWav));
        QVERIFY(view.failOnWarning());
    }

    // The sheet fades out over 0.2 s (ease-out) when it closes, still showing its record (even one just deleted)
    // and taking no clicks.
    void detailSheetFadesOutWithItsRecord()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        // Looked up by its QML id because an animation is not a visual item.
        QObject *fade = QuickTestWindow::byId(view.findItem(u"sheetLoader"_s), u"sheetFade"_s);
        QVERIFY(fade);
        QCOMPARE(fade->property("duration").toInt(), 200);
        QCOMPARE(fade->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutQuad);
        QQuickItem *loader = view.findItem(u"sheetLoader"_s);

        // The order matters: closing leaves the record for the second round, while deleting
        // removes it for good.
        for (const bool deleting : {false, true}) {
            view.click(inside(cardOf(view.rootItem(), u"missingWav"_s), u"detailButton"_s));
            QTRY_VERIFY(view.findItem(u"detailSheet"_s));
            // The sheet must have finished opening before animation time is stopped below, or the
            // fade out would start from a half-open sheet.
            QVERIFY(view.waitForAnimations());
            const QString date = view.findItem(u"dateText"_s)->property("text").toString();
            const QString text = view.findItem(u"processedText"_s)->property("text").toString();
            QVERIFY(!date.isEmpty());
            QCOMPARE(text, u"An older note whose recording was removed from disk."_s);
            // Animation time moves only when the test steps it, so each stage of the fade is seen whatever the
            // machine's load.
            SteppedAnimationTime time;
            if (deleting) {
                view.click(view.findItem(u"deleteButton"_s));
                QTRY_VERIFY(view.find(u"deleteAlert"_s)->property("opened").toBool());
                // Emits the signal directly, without a mouse click, so the sheet is examined right
                // at the start of its fade.
                QVERIFY(QMetaObject::invokeMethod(view.find(u"confirmDelete"_s), "clicked"));
                // The record is already gone from the store here, so the texts checked below must
                // come from something the sheet still holds.
                QVERIFY(!m_store->record(u"missingWav"_s));
                // The deleted record object goes.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            } else {
                QVERIFY(QMetaObject::invokeMethod(view.findItem(u"closeButton"_s), "clicked"));
            }
            // Fading out: still there, with the same texts, and deaf to clicks.
            QVERIFY(view.findItem(u"detailSheet"_s));
            QVERIFY(!loader->isEnabled());
            QCOMPARE(view.findItem(u"dateText"_s)->property("text").toString(), date);
            QCOMPARE(view.findItem(u"processedText"_s)->property("text").toString(), text);
            // Frame by frame, 20 ms apart: it stays, with its texts, while it fades; it is gone after 0.2 s.
            int fading = 0;
            // Eight steps reach 160 of the 200 ms. With the ease-out curve the opacity is then
            // about 0.04, so the sheet must still be there.
            for (int ms = 20; ms <= 160; ms += 20) {
                time.step(20);
                view.waitForFrame();
                QVERIFY(view.findItem(u"detailSheet"_s));
                QCOMPARE(view.findItem(u"processedText"_s)->property("text").toString(), text);
                fading += loader->opacity() > 0 && loader->opacity() < 1;
            }
            // Five of the eight frames are enough, which leaves room for a frame that shows the
            // change one step late.
            QVERIFY(fading >= 5);
            // Brings the total to 240 ms, past the end of the fade, after which the sheet must be
            // unloaded.
            time.step(80);
            QTRY_VERIFY(!view.findItem(u"detailSheet"_s));
        }
        QVERIFY(!m_store->record(u"missingWav"_s));
        QVERIFY(view.failOnWarning());
    }

    // Each plate casts its shadow downwards, in both appearances.
    void shadowsFallBelowTheirPlates_data()
    {
        QTest::addColumn<QString>("qml");
        QTest::addColumn<QString>("plate");
        // How far the shadow is expected to fall, in pixels. The sampling points below are derived
        // from it.
        QTest::addColumn<int>("offset");
        QTest::newRow("toast") << u"ToastView { objectName: \"plate\"; x: 150; y: 150; message: \"Copied to clipboard\" }"_s
                               << u"plate"_s << 4;
        QTest::newRow("selection bar")
            << u"SelectionActionBar { objectName: \"plate\"; x: 100; y: 200; width: 700; selectedCount: 2 }"_s
            << u"plate"_s << 8;
        // The sheet fills the window, so the plate to measure is the card inside it.
        QTest::newRow("detail sheet") << u"RecordDetailSheet { anchors.fill: parent }"_s << u"detailCard"_s << 20;
    }

    void shadowsFallBelowTheirPlates()
    {
        QFETCH(QString, qml);
        QFETCH(QString, plate);
        QFETCH(int, offset);
        QuickTestWindow view(QSize(900, 1000));
        QVERIFY(view.loadQml(u"import QtQuick\nimport Zantoc\nRectangle { color: Theme.background\n"_s + qml
                             + u"\n}"_s));
        QQuickItem *item = view.findItem(plate);
        QVERIFY(item);
        for (const bool dark : {false, true}) {
            switchTheme(view, dark);
            // Just under the plate the shadow tints the window more than just above it; far below, not at all.
            const qreal x = item->width() / 2;
            // Samples at equal distances from both edges, so a shadow without an offset would tint
            // them alike. With an offset of 4 the points lie 3 pixels below and 3 above; with 20
            // they lie 11 away.
            const QColor below = view.colorAt(item, QPointF(x, item->height() + offset / 2 + 1));
            const QColor above = view.colorAt(item, QPointF(x, -offset / 2 - 1));
            // Beyond the reach of the shadow, this gives the plain background to compare with: 86
            // pixels below the plate for an offset of 4, and 150 for 20.
            const QColor far = view.colorAt(item, QPointF(x, item->height() + 4 * offset + 70));
            const int belowTint = QuickTestWindow::colorDistance(below, far);
            const int aboveTint = QuickTestWindow::colorDistance(above, far);
            const QString seen = below.name() + u" "_s + above.name() + u" "_s + far.name();
            // A dark shadow on the dark background is all but invisible: there it only must not stand above.
            QVERIFY2(dark ? belowTint >= aboveTint : belowTint > aboveTint && belowTint >= 3, qPrintable(seen));
            // The row name becomes part of the file name, for example "shadow-selection-bar-dark".
            QVERIFY(view.saveScreenshot(u"shadow-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')
                                        + (dark ? u"-dark"_s : u"-light"_s)));
        }
        QVERIFY(view.failOnWarning());
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// below, after the class is complete.
ZANTOC_QUICK_TEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
