/*
 * Drives the hotwords page in windows and checks both what is drawn and what the rig's server
 * holds afterwards. The rig, the settings and the language manager live for the whole run, while
 * the fake clock is replaced for each test and handed to the rig's reset. Most tests open the page
 * with load(), which waits for the first fetch; the one about leaving the page opens the main view
 * and navigates. Clicks and keys start requests that are answered later, so results are polled
 * with QTRY macros. Every test ends by failing on warnings.
 */
#include "Core/ConfigStore.h"
#include "Core/LanguageManager.h"
#include "Core/NotificationCenter.h"
#include "FakeClock.h"
#include "HotwordsRoutes.h"
#include "HotwordsServerRig.h"
#include "Installed.h"
#include "Pages/Settings/HotwordsFile.h"
#include "Pages/Settings/HotwordsViewModel.h"
#include "QuickTestWindow.h"
#include "Shell/MainViewModel.h"
#include "Shell/Theme.h"
#include "Stores/HotwordsStore.h"
#include "Stores/ShortcutStore.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

// What initTestCase() creates serves every test and is released by hand in cleanupTestCase();
// m_clock alone belongs to a single test.
class TestHotwordsView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started once, then reset before and stopped after each test.
    std::unique_ptr<HotwordsServerRig> m_rig;
    // Installed as a raw pointer, so it has to be uninstalled before it is destroyed; cleanup()
    // keeps that order.
    std::unique_ptr<FakeClock> m_clock;
    // Its appGroup also backs the config and shortcut stores that the navigation test builds.
    std::unique_ptr<InstalledSettings> m_settings;
    std::unique_ptr<LanguageManager> m_language;

    // False when the type does not load, the fetch is still running after 10 s or no frame
    // arrives. Callers wrap it in QVERIFY, so a test stops there instead of clicking on a
    // half-built page.
    bool load(QuickTestWindow &view)
    {
        // Each window brings its own engine, so the shared language manager is pointed at this one
        // before the page is created.
        m_language->setEngine(view.engine());
        if (!view.loadType(u"HotwordsView"_s))
            return false;
        // The page fetches the list when it appears.
        return QTest::qWaitFor(
                   [&view] {
                       // Evaluated again and again while qWaitFor() runs the event loop, which is
                       // what lets the server's answer come in.
                       return !view.rootObject()
                                   ->property("viewModel")
                                   .value<QObject *>()
                                   ->property("isLoading")
                                   .toBool();
                   },
                   10000)
            && view.waitForFrame();
    }

    // Works when the page itself is the window's root object. Under the main view the page sits in
    // a loader, so that test reads the view model from the loader's item.
    static QObject *viewModel(QuickTestWindow &view)
    {
        return view.rootObject()->property("viewModel").value<QObject *>();
    }

    // The texts the tag chips draw, in the cloud's order.
    static QStringList tagTexts(QuickTestWindow &view)
    {
        QStringList texts;
        for (QQuickItem *tag :
             view.visibleItemsWhere([](QQuickItem *item) { return item->objectName().startsWith(u"tag_"_s); })) {
            // Every chip names its label tagText, so the label is picked by ancestry as well as by
            // name.
            const QList<QQuickItem *> labels = view.visibleItemsWhere([tag](QQuickItem *item) {
                return tag->isAncestorOf(item) && item->inherits("QQuickText") && item->objectName() == u"tagText"_s;
            });
            // A chip with no visible label, or with two, yields a marker text, so a comparison
            // fails there instead of seeing a shorter list.
            texts.append(labels.size() == 1 ? labels.first()->property("text").toString() : u"<no label>"_s);
        }
        return texts;
    }

    // Clicks the field first, because key events go to the item that has the focus.
    static void typeText(QuickTestWindow &view, const QString &text)
    {
        view.click(view.findItem(u"hotwordInput"_s));
        view.typeText(text);
    }

    // Opens the page's "More" menu and picks an entry.
    static void pickFromMenu(QuickTestWindow &view, const QString &entry)
    {
        view.click(view.findItem(u"menuButton"_s));
        // An entry is picked once the menu is fully open. A failure here returns from this helper
        // only; the calling test goes on and fails at its next check.
        QTRY_VERIFY(view.find(u"hotwordsMenu"_s)->property("opened").toBool());
        QQuickItem *item = qobject_cast<QQuickItem *>(view.find(entry));
        view.click(item);
    }

    // Returns the full path, or an empty string when the file cannot be opened. The QFile closes
    // as the function returns, so the bytes are on disk before the caller uses the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return file.fileName();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_rig = std::make_unique<HotwordsServerRig>();
        QVERIFY(m_rig->start());
        m_settings = std::make_unique<InstalledSettings>();
        m_language = std::make_unique<LanguageManager>();
        m_language->installBundleOverride();
        LanguageManager::install(m_language.get());
    }
    void cleanupTestCase()
    {
        m_language->setLanguage(QString());
        // Uninstalled before it is destroyed, so the installed pointer does not dangle.
        LanguageManager::install(nullptr);
        m_language.reset();
        m_settings.reset();
        m_rig.reset();
    }

    void init()
    {
        // The clock comes first because the rig's reset takes it. Tests also count on the reset
        // for an empty server: addAndDelete() expects the empty state before it has typed
        // anything.
        m_clock = std::make_unique<FakeClock>();
        Clock::install(m_clock.get());
        QVERIFY(m_rig->reset(m_clock.get()));
    }
    void cleanup()
    {
        // The rig holds on to work that may use the clock, so it stops before the clock is
        // uninstalled and destroyed.
        m_rig->stop();
        Clock::install(nullptr);
        m_clock.reset();
    }

    // The page with a few words and empty, in both languages and appearances.
    void pageInBothLanguagesAndAppearances()
    {
        // Five words of different lengths and scripts, so the chips are drawn with Latin and
        // Chinese text side by side.
        m_rig->seed({u"Kubernetes"_s, u"PostgreSQL"_s, u"\u8BED\u97F3\u8BC6\u522B"_s, u"gRPC"_s, u"Zantoc"_s});
        for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
            m_language->setLanguage(language);
            QuickTestWindow view(QSize(900, 600));
            QVERIFY(load(view));
            QCOMPARE(tagTexts(view).size(), 5);
            QCOMPARE(view.findItem(u"hotwordInput"_s)->property("placeholderText").toString().isEmpty(), false);
            for (const bool dark : {false, true}) {
                view.setDark(dark);
                QVERIFY(view.saveScreenshot(u"hotwords-"_s + language + (dark ? u"-dark"_s : u"-light"_s)));
            }
            // The theme is shared between windows, so without this the next window would start
            // dark.
            view.setDark(false);
            QVERIFY(view.failOnWarning());
        }
        m_rig->seed({});
        QVERIFY(m_rig->reset(m_clock.get()));
        for (const QString &language : {u"en"_s, u"zh-Hans"_s}) {
            m_language->setLanguage(language);
            QuickTestWindow view(QSize(900, 600));
            QVERIFY(load(view));
            QVERIFY(view.findItem(u"emptyState"_s)->isVisible());
            for (const bool dark : {false, true}) {
                view.setDark(dark);
                QVERIFY(view.saveScreenshot(u"hotwords-empty-"_s + language + (dark ? u"-dark"_s : u"-light"_s)));
            }
            view.setDark(false);
            QVERIFY(view.failOnWarning());
        }
        // Later tests compare English messages such as "Hotword limit reached", so the language
        // must not stay Chinese.
        m_language->setLanguage(u"en"_s);
    }

    // Covers both ways of adding, the Return key and the button, then deletion from a chip. The
    // server's list is compared right after the chips change, without a further wait, so a chip
    // must not appear or vanish before the server has done its part.
    void addAndDelete()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        QVERIFY(view.findItem(u"emptyState"_s)->isVisible());
        typeText(view, u"Kubernetes"_s);
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_COMPARE(tagTexts(view), QStringList{u"Kubernetes"_s});
        QCOMPARE(m_rig->serverTexts(), QStringList{u"Kubernetes"_s});
        QCOMPARE(view.findItem(u"hotwordInput"_s)->property("text").toString(), QString());

        // One input with a comma gives two words: the one chip already there plus two makes three.
        typeText(view, u"gRPC, PostgreSQL"_s);
        view.click(view.findItem(u"addButton"_s));
        QTRY_COMPARE(tagTexts(view).size(), 3);
        QVERIFY(view.findItem(u"successLine"_s)->isVisible());
        // The message counts this add alone, hence 2 while three chips show.
        QCOMPARE(viewModel(view)->property("successMessage").toString(), u"Added 2 hotword(s)"_s);
        QVERIFY(view.saveScreenshot(u"hotwords-added-light"_s));

        // The tag's own delete button removes it on the server.
        const QList<QQuickItem *> tags = view.visibleItemsWhere([](QQuickItem *item) {
            return item->objectName().startsWith(u"tag_"_s) && item->property("text").toString() == u"Kubernetes"_s
                && item->isVisible();
        });
        QCOMPARE(tags.size(), 1);
        QQuickItem *tag = tags.first();
        // Each chip has a delete button of the same name; ancestry singles out the one in the
        // Kubernetes chip.
        const QList<QQuickItem *> buttons = view.visibleItemsWhere(
            [tag](QQuickItem *item) { return item->objectName() == u"deleteButton"_s && tag->isAncestorOf(item); });
        QCOMPARE(buttons.size(), 1);
        view.click(buttons.first());
        QTRY_VERIFY(!tagTexts(view).contains(u"Kubernetes"_s));
        QVERIFY(!m_rig->serverTexts().contains(u"Kubernetes"_s));
        QCOMPARE(m_rig->serverTexts().size(), 2);
        QVERIFY(view.failOnWarning());
    }

    // Two refusals from different causes: the vocabulary limit, with the page's own wording, and a
    // scripted 500, whose text comes from the server.
    void serverErrorsShowTheirTexts()
    {
        m_rig->seed({u"a"_s});
        // One word stored and a limit of one, so the next add is refused.
        m_rig->state()->limit = 1;
        QuickTestWindow view;
        QVERIFY(load(view));
        typeText(view, u"b"_s);
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY(view.findItem(u"errorLine"_s)->isVisible());
        QCOMPARE(viewModel(view)->property("shownError").toString(), u"Hotword limit reached"_s);
        QVERIFY(view.saveScreenshot(u"hotwords-error-light"_s));
        view.setDark(true);
        QVERIFY(view.saveScreenshot(u"hotwords-error-dark"_s));
        view.setDark(false);
        // The line's 3 s run on the fake clock, so the test jumps there; the poll that follows
        // leaves the window time to hide the item.
        m_clock->advance(3000);
        QTRY_VERIFY(!view.findItem(u"errorLine"_s)->isVisible());

        // Raised again so that the second refusal can come from the scripted status and not from
        // the limit.
        m_rig->state()->limit = 1000;
        m_rig->server().setScenario(u"hotwords.add.status"_s, 500);
        typeText(view, u"c"_s);
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_COMPARE(viewModel(view)->property("shownError").toString(), u"scripted failure"_s);
        QVERIFY(view.findItem(u"errorLine"_s)->isVisible());
        QCOMPARE(m_rig->serverTexts(), QStringList{u"a"_s});
        QVERIFY(view.failOnWarning());
    }

    // The too-long message names the word as typed, even when the word holds a placeholder of the message.
    void tooLongMessageShowsTheWordAsTyped()
    {
        QuickTestWindow view(QSize(900, 600));
        QVERIFY(load(view));
        // The word has 4 + 70 = 74 characters, over the limit of 64. Its %1 and %2 would be
        // replaced if the message were filled in by a further arg() call after the word had been
        // inserted.
        const QString word = u"%1%2"_s + QString(70, u'x');
        typeText(view, word);
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY(view.findItem(u"errorLine"_s)->isVisible());
        // Joined with + and not with arg(), so the expected text cannot suffer the same
        // replacement.
        const QString expected = u"'"_s + word + u"' too long (max 64 characters)"_s;
        QCOMPARE(viewModel(view)->property("shownError").toString(), expected);
        // The view model's text could be right while the drawn one is not, so the text item is
        // looked up too, and exactly one must show it.
        const QList<QQuickItem *> shown = view.visibleItemsWhere([&expected](QQuickItem *item) {
            return item->inherits("QQuickText") && item->property("text").toString() == expected;
        });
        QCOMPARE(shown.size(), 1);
        QVERIFY(view.saveScreenshot(u"hotwords-too-long-placeholder"_s));
        QVERIFY(m_rig->serverTexts().isEmpty());
        QVERIFY(view.failOnWarning());
    }

    // Leaving the page while a multi-word add runs: the words not yet sent still reach the vocabulary.
    void addRunFinishesAfterLeavingThePage()
    {
        // The main view starts on the home page, which reads these.
        NotificationCenter notifications;
        // The stores and their guards are declared before the window, so the window is destroyed
        // first and its pages do not outlive what they read.
        Installed<NotificationCenter> installedNotifications(&notifications);
        ConfigStore config(&m_settings->appGroup);
        Installed<ConfigStore> installedConfig(&config);
        ShortcutStore shortcuts(&m_settings->appGroup);
        Installed<ShortcutStore> installedShortcuts(&shortcuts);
        // The last section is remembered in static state, so without this the start page would
        // depend on what ran earlier in the process.
        MainViewModel::resetLastSelectedSection();
        m_language->setEngine(nullptr);
        QuickTestWindow view;
        m_language->setEngine(view.engine());
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        // Looked up afresh on each call, since leaving the page destroys it and coming back
        // creates another. Null while the loader holds no item.
        const auto page = [&view]() -> QObject * {
            return view.find(u"hotwordsLoader"_s)->property("item").value<QObject *>();
        };
        view.click(view.findItem(u"sectionRow_hotwords"_s));
        QTRY_VERIFY(page());
        // A QPointer turns null when the view model is destroyed, which is how the test sees that
        // the page is really gone.
        QPointer<QObject> vm = page()->property("viewModel").value<QObject *>();
        QTRY_VERIFY(!vm->property("isLoading").toBool());

        const QStringList words{u"alpha"_s, u"beta"_s, u"gamma"_s, u"delta"_s, u"epsilon"_s};
        typeText(view, words.join(u", "_s));
        // Stays -1 unless the destroyed signal fires. The handler notes how many words the server
        // had at the moment the view model died.
        qsizetype sentWhenLeft = -1;
        connect(vm, &QObject::destroyed, this, [&] { sentWhenLeft = m_rig->serverTexts().size(); });
        QTest::keyClick(view.window(), Qt::Key_Return);
        QVERIFY(vm->property("isAdding").toBool());
        view.click(view.findItem(u"sectionRow_history"_s));
        QTRY_VERIFY(!vm);
        // From 0 to 4 words may have arrived by then. With all 5 the run would have ended before
        // the page was left, and the rest of the test would prove nothing.
        QVERIFY2(sentWhenLeft >= 0 && sentWhenLeft < words.size(), qPrintable(QString::number(sentWhenLeft)));

        // The words are sent in typed order and the server lists the newest first, so alpha ends
        // up last and epsilon first.
        QStringList newestFirst = words;
        std::reverse(newestFirst.begin(), newestFirst.end());
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->serverTexts(), newestFirst, 10000);

        // Back on the page, every word shows.
        view.click(view.findItem(u"sectionRow_hotwords"_s));
        QTRY_VERIFY(page());
        QTRY_VERIFY(!page()->property("viewModel").value<QObject *>()->property("isLoading").toBool());
        QVERIFY(view.waitForFrame());
        // Both lists are sorted because this check is about which words show, not about their
        // order.
        QStringList shown = tagTexts(view);
        shown.sort();
        QStringList expected = words;
        expected.sort();
        QCOMPARE(shown, expected);
        QVERIFY(view.saveScreenshot(u"hotwords-added-after-leaving"_s));
        QVERIFY(view.failOnWarning());
    }

    // Import a file through the page, export it to a file read back here, then clear after the confirmation.
    void importExportAndClear()
    {
        QuickTestWindow view;
        QVERIFY(load(view));
        // Four words come out of this: the header's "term" counts as a word, the quotes keep the
        // comma in "a, b", the CRLF ending is dropped, and the last line is Chinese in raw UTF-8.
        const QString fixture =
            writeFile(u"words.csv"_s, "term,note\n\"a, b\",x\nKubernetes,y\r\n\xE8\xAF\xAD\xE9\x9F\xB3\n");
        // The menu's entry opens the file dialog, drawn; the dialog's choice then reaches the page as below.
        QObject *importDialog = view.find(u"importDialog"_s);
        // Emits the entry's signal directly, without opening the menu.
        QMetaObject::invokeMethod(view.find(u"importEntry"_s), "triggered");
        QVERIFY(importDialog->property("visible").toBool());
        QVERIFY(view.waitForFrame());
        QVERIFY(view.saveScreenshot(u"hotwords-import-dialog"_s));
        QMetaObject::invokeMethod(importDialog, "reject");
        // Untyped QML functions take and return QVariant, so the URL has to be passed as one for
        // invokeMethod() to find the function.
        QMetaObject::invokeMethod(view.rootObject(), "handleImport", Q_ARG(QVariant, QUrl::fromLocalFile(fixture)));
        QTRY_COMPARE(tagTexts(view).size(), 4);
        for (const QString &text : {u"term"_s, u"a, b"_s, u"Kubernetes"_s, u"\u8BED\u97F3"_s})
            QVERIFY2(m_rig->serverTexts().contains(text), qPrintable(text));
        QVERIFY(view.findItem(u"successLine"_s)->isVisible());

        // Once the texts are fetched the page opens its save dialog with the suggested name (closed again before it
        // is drawn, as above).
        QObject *exportDialog = view.find(u"exportDialog"_s);
        bool dialogShown = false;
        QUrl suggested;
        auto *vm = qobject_cast<HotwordsViewModel *>(viewModel(view));
        QVERIFY(vm);
        // Slots run in the order they were connected. The page connected its own when it loaded,
        // so by the time this one runs the dialog is already open with its suggested name, and can
        // be read and closed.
        QObject::connect(vm, &HotwordsViewModel::exportReady, exportDialog, [&] {
            dialogShown = exportDialog->property("visible").toBool();
            suggested = exportDialog->property("selectedFile").toUrl();
            QMetaObject::invokeMethod(exportDialog, "reject");
        });
        pickFromMenu(view, u"exportEntry"_s);
        QTRY_VERIFY(dialogShown);
        QVERIFY2(suggested.fileName().startsWith(u"hotwords_"_s), qPrintable(suggested.toString()));
        const QString exported = m_dir.filePath(u"export.csv"_s);
        QVariant written;
        // The dialog was rejected, so the page's function is called with a path of the test's own;
        // its result comes back as a QVariant holding a bool.
        QMetaObject::invokeMethod(view.rootObject(), "exportTo", Q_RETURN_ARG(QVariant, written),
                                  Q_ARG(QVariant, QUrl::fromLocalFile(exported)));
        QVERIFY(written.toBool());
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The importer's own parser reads the file, so quoting is undone and "a, b" compares equal
        // to the server's word.
        QStringList readBack = HotwordsFile::parseImport(file.readAll()).values;
        QStringList onServer = m_rig->serverTexts();
        readBack.sort();
        onServer.sort();
        QCOMPARE(readBack, onServer);

        pickFromMenu(view, u"clearEntry"_s);
        QObject *clearDialog = view.find(u"clearDialog"_s);
        QTRY_VERIFY(clearDialog->property("opened").toBool());
        // The confirmation is drawn in the page's colours in both appearances.
        auto *dialogBackground = qobject_cast<QQuickItem *>(view.find(u"clearDialogBackground"_s));
        auto *confirm = qobject_cast<QQuickItem *>(view.find(u"clearConfirm"_s));
        auto *cancel = qobject_cast<QQuickItem *>(view.find(u"clearCancel"_s));
        for (const bool dark : {false, true}) {
            view.setDark(dark);
            QTest::qWait(200); // colour transitions
            QVERIFY(view.waitForFrame());
            const Theme *theme = Theme::shared();
            const auto near = [](const QColor &a, const QColor &b) { return QuickTestWindow::colorDistance(a, b) <= 8; };
            // The colours are sampled near an edge, because a point in the middle could hit the
            // glyphs of a text. A distance of up to 8 counts as the same colour.
            const QColor surface = view.colorAt(dialogBackground, QPointF(dialogBackground->width() / 2, 6));
            QVERIFY2(near(surface, theme->surface()),
                     qPrintable(u"dialog %1, surface %2"_s.arg(surface.name(), theme->surface().name())));
            const QColor danger = view.colorAt(confirm, QPointF(3, confirm->height() / 2));
            QVERIFY2(near(danger, theme->danger()), qPrintable(danger.name()));
            const QColor plain = view.colorAt(cancel, QPointF(4, cancel->height() / 2));
            QVERIFY2(near(plain, theme->background()), qPrintable(plain.name()));
            QVERIFY(view.saveScreenshot(dark ? u"hotwords-clear-confirmation-dark"_s
                                             : u"hotwords-clear-confirmation-light"_s));
        }
        view.setDark(false);
        view.click(qobject_cast<QQuickItem *>(view.find(u"clearConfirm"_s)));
        QTRY_VERIFY(view.findItem(u"emptyState"_s)->isVisible());
        QVERIFY(m_rig->serverTexts().isEmpty());
        QVERIFY(view.failOnWarning());
    }
};

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// here for the program to link.
ZANTOC_QUICK_TEST_MAIN(TestHotwordsView)
#include "tst_hotwordsview.moc"
