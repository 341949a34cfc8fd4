/*
 * Runs ContextProbes against a fake window source, accessibility tree and clock, so its limits can
 * be checked without a desktop. A typical test describes the frontmost window with frontmost(),
 * hangs further nodes below "win" or "focus", takes a budget from contextDeadline() and then asks
 * a probe. The fakes also keep count of reads, visited nodes and read start times, so a test can
 * show that the bus was left alone and not just that the answer was right. init() builds new
 * objects before each test function or data row, so no time, count or node carries over.
 */
#include "Desktop/ContextProbes.h"

#include "FakeAccessibilityTree.h"
#include "FakeActiveWindowSource.h"
#include "FakeClock.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Text = IAccessibilityTree::StringAttribute;
using Node = FakeAccessibilityTree::Node;

// The data tables below have columns of this type, because a missing string and an empty one are
// different cases for the probes.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestContextProbes : public QObject
{
    Q_OBJECT

    FakeClock *clock = nullptr;
    // Reports no window until frontmost() fills it in; nothingFrontmostGivesNothing() relies on
    // that starting state.
    FakeActiveWindowSource *windows = nullptr;
    FakeAccessibilityTree *tree = nullptr;
    // Works on the three objects above through plain pointers and does not own them, so it has to
    // be deleted first.
    ContextProbes *probes = nullptr;

    // Sets up both views of one application: the window as the window source reports it, and a
    // small tree in which "app" leads to "win" as its window and "focus" as its focused element.
    // Passing std::nullopt as the title means the title could not be had, which is not the same as
    // an empty title.
    void frontmost(const QString &wmClass, const std::optional<QString> &title = u"Window"_s)
    {
        ActiveWindowInfo info;
        info.windowId = 0x400001;
        info.wmClass = wmClass;
        info.title = title;
        info.pid = 4242;
        info.processName = u"someapp"_s;
        windows->window = info;
        // The process id ties the two fakes together. A test that changes the window's pid must
        // register the application under the new pid too, or the tree has nothing to find.
        tree->applications.insert(4242, u"app"_s);
        tree->add(u"app"_s, Node{{}, {u"win"_s}, u"win"_s, u"focus"_s});
        tree->add(u"win"_s);
        tree->add(u"focus"_s);
    }

    // A field the address search recognises.
    QString addressField(const QString &id, const QString &label, const std::optional<QString> &value)
    {
        Node node;
        node.strings.insert(Text::Role, u"entry"_s);
        node.strings.insert(Text::Label, label);
        // Without a value the attribute is left out altogether instead of being stored as an empty
        // string. The search test for a field without a value depends on this.
        if (value)
            node.strings.insert(Text::Value, *value);
        // Hands back the id, so that a call can stand directly inside a list of children.
        return tree->add(id, node);
    }

private Q_SLOTS:
    void init()
    {
        clock = new FakeClock;
        windows = new FakeActiveWindowSource;
        tree = new FakeAccessibilityTree(clock);
        probes = new ContextProbes(windows, tree, clock);
    }

    void cleanup()
    {
        // Reverse order of construction: the probes point to all three fakes, and the tree points
        // to the clock.
        delete probes;
        delete tree;
        delete windows;
        delete clock;
    }

    // The deadline is the current time plus the budget in whole milliseconds. At 500 ms, a budget
    // of 0.0019 s is 1.9 ms and gives 501; rounding would give 502.
    void deadlineIsTruncatedToMilliseconds()
    {
        clock->advance(500);
        QCOMPARE(probes->contextDeadline(1.0).deadlineMs, 1500);
        QCOMPARE(probes->contextDeadline(0.0019).deadlineMs, 501);
    }

    void nothingFrontmostGivesNothing()
    {
        // The budget is still unspent, so the missing window is the only reason for the empty
        // answers. The read count shows that the tree is not even asked.
        const AXBudget budget = probes->contextDeadline(1.0);
        QVERIFY(!probes->frontmostAppInfo());
        QVERIFY(!probes->focusedSelectedText(budget));
        QVERIFY(!probes->focusedWindowTitle(budget));
        QVERIFY(!probes->frontmostBrowserURL(budget));
        QCOMPARE(tree->reads, 0);
    }

    // The name comes from the process name and the identifier from the window class. When both are
    // empty the result still exists with its pid, so callers have to expect empty strings in it.
    void frontmostAppInfoComesFromTheWindow()
    {
        frontmost(u"Google-chrome"_s);
        QCOMPARE(probes->frontmostAppInfo(), (FrontmostAppInfo{u"someapp"_s, u"Google-chrome"_s, 4242}));
        windows->window->wmClass.clear();
        windows->window->processName.clear();
        QCOMPARE(probes->frontmostAppInfo(), (FrontmostAppInfo{QString(), QString(), 4242}));
    }

    // The clock stands exactly on the deadline here, 500 of 500 ms, and that already counts as
    // spent. frontmostAppInfo() takes no budget and therefore still answers.
    void spentBudgetAsksNobody()
    {
        frontmost(u"Google-chrome"_s);
        // Gives the focused element a selection, so the empty answer below comes from the spent
        // budget and not from a lack of text.
        tree->node(u"focus"_s).strings.insert(Text::SelectedText, u"picked"_s);
        const AXBudget budget = probes->contextDeadline(0.5);
        clock->advance(500);
        QVERIFY(!probes->focusedSelectedText(budget));
        QVERIFY(!probes->focusedWindowTitle(budget));
        QVERIFY(!probes->frontmostBrowserURL(budget));
        QCOMPARE(tree->reads, 0);
        QVERIFY(probes->frontmostAppInfo());
    }

    // For the test's own process the selection is withheld, while the title still arrives because
    // it is taken from the window source. Neither probe may read the tree.
    void ownWindowIsNotReadThroughTheBus()
    {
        frontmost(u"zantoc"_s, u"Zantoc"_s);
        windows->window->pid = QCoreApplication::applicationPid();
        // Registers the tree under the process's own pid and gives it a selection, so a probe that
        // did go to the tree would find "own" and fail the test.
        tree->applications.insert(windows->window->pid, u"app"_s);
        tree->node(u"focus"_s).strings.insert(Text::SelectedText, u"own"_s);
        QVERIFY(!probes->focusedSelectedText(probes->contextDeadline(1.0)));
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional(u"Zantoc"_s));
        QCOMPARE(tree->reads, 0);
    }

    void selectedText_data()
    {
        QTest::addColumn<std::optional<QString>>("selection");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("text") << std::optional(u"two\nlines ✓"_s) << std::optional(u"two\nlines ✓"_s);
        // An empty selection is reported as no selection, unlike an empty window title, which
        // windowTitle() expects to be kept.
        QTest::newRow("empty is none") << std::optional(QString()) << std::optional<QString>();
        QTest::newRow("unreadable") << std::optional<QString>() << std::optional<QString>();
    }

    void selectedText()
    {
        QFETCH(std::optional<QString>, selection);
        QFETCH(std::optional<QString>, expected);
        frontmost(u"kate"_s);
        // Leaving the attribute out plays the unreadable case; the "empty is none" row stores an
        // empty string instead.
        if (selection)
            tree->node(u"focus"_s).strings.insert(Text::SelectedText, *selection);
        QCOMPARE(probes->focusedSelectedText(probes->contextDeadline(1.0)), expected);
    }

    // Three cases that must stay apart: a title, an empty title kept as an empty string, and no
    // title at all.
    void windowTitle()
    {
        frontmost(u"kate"_s, u"notes.txt — Kate"_s);
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional(u"notes.txt — Kate"_s));
        frontmost(u"kate"_s, u""_s);
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional(QString()));
        frontmost(u"kate"_s, std::nullopt);
        QCOMPARE(probes->focusedWindowTitle(probes->contextDeadline(1.0)), std::optional<QString>());
    }

    // The expected URL and domain are separate columns because a field can hold text that is no
    // address. A row without a URL still expects the page title in the result.
    void addressFieldBrowser_data()
    {
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<std::optional<QString>>("domain");
        QTest::newRow("chrome") << u"Google-chrome"_s << u"Address and search bar"_s << u"https://example.org/a?b"_s
                                << std::optional(u"https://example.org/a?b"_s) << std::optional(u"example.org"_s);
        // Labels match in any letter case, while the window class must match exactly, as the last
        // row shows.
        QTest::newRow("label in capitals") << u"Brave-browser"_s << u"ADDRESS BAR"_s << u"https://brave.test/"_s
                                           << std::optional(u"https://brave.test/"_s) << std::optional(u"brave.test"_s);
        // The domain is the host alone: the port 8080 stays in the URL but not in the domain.
        QTest::newRow("url word") << u"Chromium"_s << u"Enter URL"_s << u"http://127.0.0.1:8080/x"_s
                                  << std::optional(u"http://127.0.0.1:8080/x"_s) << std::optional(u"127.0.0.1"_s);
        // What the user has typed so far is passed on as the URL even though no host can be taken
        // from it.
        QTest::newRow("not an address") << u"Microsoft-edge"_s << u"location"_s << u"plain words typed"_s
                                        << std::optional(u"plain words typed"_s) << std::optional<QString>();
        QTest::newRow("other label is no address field")
            << u"Google-chrome"_s << u"Search tabs"_s << u"https://example.org/"_s << std::optional<QString>()
            << std::optional<QString>();
        QTest::newRow("class compared exactly")
            << u"google-chrome"_s << u"Address and search bar"_s << u"https://example.org/"_s
            << std::optional<QString>() << std::optional<QString>();
    }

    void addressFieldBrowser()
    {
        QFETCH(QString, wmClass);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(std::optional<QString>, url);
        QFETCH(std::optional<QString>, domain);
        frontmost(wmClass, u"Page — Browser"_s);
        // Three nested nodes below the window put the field at depth 4, well inside the search
        // limit of 8.
        const QString toolbar = tree->chain(u"win"_s, 3, u"toolbar"_s);
        tree->node(toolbar).children.append(addressField(u"field"_s, label, value));
        QCOMPARE(probes->frontmostBrowserURL(probes->contextDeadline(1.0)),
                 (WebInfo{url, domain, u"Page — Browser"_s}));
    }

    void addressFieldWithoutValueDoesNotEndTheSearch()
    {
        frontmost(u"Google-chrome"_s);
        Node box;
        // The field without a value stands ahead of the branch with the good one, so a search in
        // child order meets it first and has to carry on past it.
        box.children = {addressField(u"empty"_s, u"address"_s, std::nullopt), u"after"_s};
        tree->add(u"box"_s, box);
        // A matching field is not searched below, even when it has children of its own.
        tree->node(u"empty"_s).children.append(addressField(u"inner"_s, u"address"_s, u"https://inner.test/"_s));
        tree->add(u"after"_s, Node{{}, {addressField(u"good"_s, u"Address"_s, u"https://good.test/"_s)}, {}, {}});
        tree->node(u"win"_s).children.append(u"box"_s);
        const auto info = probes->frontmostBrowserURL(probes->contextDeadline(1.0));
        QVERIFY(info);
        QCOMPARE(info->url, std::optional(u"https://good.test/"_s));
        // Had the search gone below "empty", it would have come upon the inner field and its
        // address.
        QVERIFY(!tree->visited.contains(u"empty"_s));
    }

    void documentBrowserUsesTheFocusedDocumentFirst()
    {
        frontmost(u"firefox-esr"_s, u"Example — Firefox"_s);
        tree->node(u"focus"_s).strings.insert(Text::Document, u"https://focus.test/page"_s);
        // The web area is in the tree from the start, so the first answer shows that the focused
        // document is preferred, not that it was the only one.
        const QString deep = tree->chain(u"win"_s, 4, u"frame"_s);
        tree->node(deep).strings.insert(Text::Role, u"document web"_s);
        tree->node(deep).strings.insert(Text::Document, u"https://tree.test/"_s);
        QCOMPARE(probes->frontmostBrowserURL(probes->contextDeadline(1.0)),
                 (WebInfo{u"https://focus.test/page"_s, u"focus.test"_s, u"Example — Firefox"_s}));
        QVERIFY(tree->visited.isEmpty());

        // With the focused element no longer naming a document, the same call has to fall back to
        // walking the tree.
        tree->node(u"focus"_s).strings.remove(Text::Document);
        QCOMPARE(probes->frontmostBrowserURL(probes->contextDeadline(1.0)),
                 (WebInfo{u"https://tree.test/"_s, u"tree.test"_s, u"Example — Firefox"_s}));
    }

    // A class that belongs to no known browser gets a result with only the title, without touching
    // the tree. With no title either, there is no result at all instead of an empty one.
    void otherApplicationsGiveOnlyTheTitle()
    {
        frontmost(u"kate"_s, u"notes.txt"_s);
        QCOMPARE(probes->frontmostBrowserURL(probes->contextDeadline(1.0)),
                 (WebInfo{std::nullopt, std::nullopt, u"notes.txt"_s}));
        QCOMPARE(tree->reads, 0);
        frontmost(QString(), std::nullopt);
        QVERIFY(!probes->frontmostBrowserURL(probes->contextDeadline(1.0)));
    }

    // Both limits are inclusive: an address field is found down to depth 8, a web area down to
    // depth 10.
    void searchDepthLimits_data()
    {
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("found");
        QTest::newRow("address field at 8") << u"Google-chrome"_s << 8 << true;
        QTest::newRow("address field at 9") << u"Google-chrome"_s << 9 << false;
        QTest::newRow("web area at 10") << u"firefox"_s << 10 << true;
        QTest::newRow("web area at 11") << u"firefox"_s << 11 << false;
    }

    void searchDepthLimits()
    {
        QFETCH(QString, wmClass);
        QFETCH(int, depth);
        QFETCH(bool, found);
        frontmost(wmClass);
        // The window is depth 0, so the target sits depth levels below it.
        const QString parent = tree->chain(u"win"_s, depth - 1, u"level"_s);
        Node target;
        // The role suits the search of the browser under test. The remaining attributes serve both
        // searches, so depth alone decides the outcome.
        target.strings.insert(Text::Role, wmClass == u"firefox"_s ? u"document web"_s : u"entry"_s);
        target.strings.insert(Text::Label, u"address"_s);
        target.strings.insert(Text::Value, u"https://deep.test/"_s);
        target.strings.insert(Text::Document, u"https://deep.test/"_s);
        tree->node(parent).children.append(tree->add(u"target"_s, target));
        const auto info = probes->frontmostBrowserURL(probes->contextDeadline(1.0));
        // A target that lies too deep still gives a result, because the window title is known.
        // Only the URL is missing.
        QVERIFY(info);
        QCOMPARE(info->url.has_value(), found);
    }

    // Calls the search directly to see its counter. The address field is the 401st child, behind
    // 400 leaves, so the cap is reached long before it.
    void searchVisitsAtMost150Elements()
    {
        frontmost(u"Google-chrome"_s);
        for (int i = 0; i < 400; ++i) {
            const QString id = u"leaf"_s + QString::number(i);
            tree->add(id);
            tree->node(u"win"_s).children.append(id);
        }
        tree->node(u"win"_s).children.append(addressField(u"late"_s, u"address"_s, u"https://late.test/"_s));
        AccessibleRef window = FakeAccessibilityTree::ref(u"win"_s);
        // The caller starts the count, and the search adds to it through the reference. It must
        // stop exactly at the cap, not one element past it.
        int counter = 0;
        QVERIFY(!probes->findAddressFieldValue(window, 0, probes->contextDeadline(1.0), counter));
        QCOMPARE(counter, ContextProbes::kMaxVisitedElements);
    }

    // A single 5000 ms read is longer than the whole 1000 ms budget. At 40 ms, reads can start at
    // 0, 40 and so on up to 960, which makes 25.
    void stalledApplicationStaysWithinTheBudget_data()
    {
        QTest::addColumn<qint64>("delayMs");
        QTest::newRow("every read times out") << qint64(5000);
        QTest::newRow("slow reads in a large tree") << qint64(40);
    }

    void stalledApplicationStaysWithinTheBudget()
    {
        QFETCH(qint64, delayMs);
        frontmost(u"firefox"_s);
        // 300 branches of 10 nodes make 3000 elements, far more than the slow reads can get
        // through in the budget.
        for (int i = 0; i < 300; ++i)
            tree->chain(u"win"_s, 10, u"branch"_s + QString::number(i) + u'-');
        tree->delayMs = delayMs;

        // The pipeline's order of probes under one budget.
        const qint64 start = clock->monotonicMs();
        const AXBudget budget = probes->contextDeadline(1.0);
        QVERIFY(probes->frontmostAppInfo());
        Q_UNUSED(probes->focusedSelectedText(budget));
        Q_UNUSED(probes->focusedWindowTitle(budget));
        Q_UNUSED(probes->frontmostBrowserURL(budget));

        // Without this check the loop below would also pass if no read had been made.
        QVERIFY(!tree->readStarts.isEmpty());
        for (qint64 at : std::as_const(tree->readStarts))
            QVERIFY2(at < budget.deadlineMs, "a read started after the deadline");
        // A read may start just before the deadline and then run to its own timeout, so the bound
        // is the budget plus one read timeout.
        QVERIFY(clock->monotonicMs() - start <= 1000 + ContextProbes::kReadTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(TestContextProbes)
#include "tst_contextprobes.moc"
