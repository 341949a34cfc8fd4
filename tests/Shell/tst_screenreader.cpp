// Every screen of the app as a screen reader meets it: the app assembled by its composition root, on a private
// desktop (X server, session and accessibility buses, sound server, API server), each page read through the
// accessibility bus and compared with what the window draws. No text shown without an object that reads it, every
// control named and answering a screen reader's press. A screenshot per row, light and dark.

#include "Account/AuthTokenStore.h"
#include "Core/BuildChannel.h"
#include "Core/ConfigStore.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "Dictation/RecordingCoordinator.h"
#include "FakeDictationState.h"
#include "HotwordsRoutes.h"
#include "Platform/Clock.h"
#include "PulseFixture.h"
#include "QmlWarningGuard.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "ScreenReader.h"
#include "Shell/AppContext.h"
#include "Shell/BubblePanelManager.h"
#include "Shell/SidebarSection.h"
#include "Shell/Theme.h"
#include "Shell/TrayController.h"
#include "Stores/TranscribeRecordStore.h"

#include <QApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What the app needs to show a screen: somebody signed in, a microphone.
struct AppState {
    bool signedIn = true;
    bool microphone = true;
    // runApp compares its optional state with the wanted one through this; an empty optional
    // equals no state, so a stopped app is started again.
    friend bool operator==(const AppState &, const AppState &) = default;
};

// Searches the visual tree breadth first from the content item, so of several visible items with
// the same name the one nearest the root wins, and among equals the first in child order. Hidden
// matches are passed over, which lets callers wait with QTRY_VERIFY until an item is really shown.
// The window must not be null.
QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> queue{window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem *item = queue.takeFirst();
        if (item->objectName() == name && item->isVisible())
            return item;
        // Visual children, not QObject children: an open pop-up's content hangs in the window's
        // overlay and is found as well, whoever owns it.
        queue.append(item->childItems());
    }
    return nullptr;
}

} // namespace

// Reads the screens of one running app, which the tests share and runApp restarts when a row needs
// another AppState. For each row show() brings a screen up and leaves the window in m_shown and a
// scroll view's name in m_scroll; check() or checkScrolled() then reads it and collects the names
// in m_heard, and cleanup() closes what the row opened. The helpers assert with QVERIFY, which
// returns from the helper alone, so a caller that must not go on asks QTest::currentTestFailed()
// afterwards.
class TestScreenReader : public QObject
{
    Q_OBJECT

    ScreenReader m_reader;
    PulseFixture m_pulse;
    QString m_microphone; // the sound server's address
    DevServer m_server;
    QmlWarningGuard m_warnings;

    // Empty while no app runs, and after a start that failed before the main window was loaded.
    std::optional<AppState> m_state;
    std::unique_ptr<AppContext> m_app;
    // Declared after the context, so that it is destroyed first, the order stopApp keeps too.
    std::unique_ptr<QQmlApplicationEngine> m_engine;

    // Null before the engine has loaded a root object, and when the first root object is not a
    // Quick window.
    QQuickWindow *mainWindow() const
    {
        return m_engine && !m_engine->rootObjects().isEmpty()
            ? qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst())
            : nullptr;
    }

    void stopApp()
    {
        // The engine goes first, with the window and pages it built, while the context that loaded
        // them still exists.
        m_engine.reset();
        m_app.reset();
        // Forgetting the state makes the next runApp start afresh, whatever state it is asked for.
        m_state.reset();
    }

    // The app as it starts for a user in that state; kept when it already runs so.
    bool runApp(AppState state)
    {
        if (m_state == state)
            return true;
        // The old app must be gone before the token file and PULSE_SERVER change under it; the new
        // one is created after both are set.
        stopApp();
        const AuthTokenStore tokens;
        // Clearing first gives the signed-out state, and drops what an earlier state stored before
        // new tokens are saved.
        tokens.clearAll();
        if (state.signedIn
            && !tokens.saveTokensToFile(u"reader-bearer"_s, u"reader-refresh"_s, 3600, u"reader@zantoc.test"_s,
                                        u"user-reader"_s, QDateTime::currentDateTimeUtc()))
            return false;
        // Without a sound server there is no microphone to record from.
        qputenv("PULSE_SERVER", state.microphone ? m_microphone.toUtf8() : QByteArray("unix:/nonexistent/native"));
        m_app = std::make_unique<AppContext>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        // A failure here leaves m_state empty, so the next call tears the half-started app down
        // and tries again.
        if (!m_app->loadMainWindow(*m_engine) || !mainWindow())
            return false;
        m_state = state;
        return QTest::qWaitForWindowExposed(mainWindow());
    }

    // Navigates by notification rather than by touching the window, so the app's own handling
    // switches the page. It does not wait for the page: callers look for one of its items
    // afterwards.
    static void showSection(SidebarSection section)
    {
        NotificationCenter::shared()->post(NotificationCenter::navigateToSection(),
                                           SidebarSections::notificationInfo(section));
    }

    // Reads the window and fails with the whole report when anything is missing.
    void check(QQuickWindow *window, const QString &where)
    {
        // The reading is compared with what the window draws, so both must be of a settled window,
        // not of a page halfway through a transition.
        QVERIFY(QuickTestWindow::waitForAnimations(window));
        const ScreenReader::Reading reading = m_reader.read(window);
        // Names are collected before the assertions and add up over the scroll positions of a row;
        // everyShownTextIsRead looks its expected names up in them.
        for (const DesktopDriver::Node &node : reading.nodes) {
            if (node.path != node.window) // the window's own name is its title
                m_heard.insert(node.name);
        }
        // The full report goes to the log, because the failure message below holds just the joined
        // problems.
        if (!reading.problems().isEmpty())
            qWarning().noquote() << where + u":\n"_s + reading.report();
        QVERIFY2(reading.problems().isEmpty(), qPrintable(where + u": "_s + reading.problems().join(u"; "_s)));
        // A window that exposes nothing but itself could otherwise pass with no problems found;
        // more than one node means that something inside it was read.
        QVERIFY2(reading.nodes.size() > 1, qPrintable(where + u": nothing to read"_s));
    }

    // Saves the window in both appearances and ends in Light, as the app and its theme are shared
    // with the rows that follow.
    void screenshots(QQuickWindow *window, const QString &name)
    {
        for (const bool dark : {false, true}) {
            Theme::shared()->setAppearance(dark ? u"Dark"_s : u"Light"_s);
            QVERIFY(QuickTestWindow::waitForAnimations(window));
            QVERIFY(QuickTestWindow::saveWindowScreenshot(window, u"screenreader-"_s + name
                                                                      + (dark ? u"-dark"_s : u"-light"_s)));
        }
        Theme::shared()->setAppearance(u"Light"_s);
    }

    // Scrolls a page's scroll view from the top to the end, a view-full at a time, reading each position.
    void checkScrolled(QQuickWindow *window, const QString &scrollName, const QString &where)
    {
        QQuickItem *scroll = findItem(window, scrollName);
        QVERIFY2(scroll, qPrintable(scrollName));
        // The named item may be the Flickable itself or a scroll view around one, whose
        // contentItem is the Flickable that holds contentY and contentHeight.
        auto *flickable = scroll->inherits("QQuickFlickable") ? scroll
                                                              : scroll->property("contentItem").value<QQuickItem *>();
        QVERIFY(flickable);
        // The furthest contentY, clamped to 0 for a page shorter than its view, which is then read
        // once.
        const qreal range = std::max(0.0, flickable->property("contentHeight").toReal() - flickable->height());
        // Steps of 80% of the height overlap by a fifth, so a line cut at the edge of one position
        // can be seen whole at the next. The last step is clamped to the end: content of 1500 in a
        // view of 600 gives a range of 900 and readings at 0, 480 and 900.
        for (qreal y = 0;; y = std::min(range, y + flickable->height() * 0.8)) {
            flickable->setProperty("contentY", y);
            check(window, where + u" scrolled to "_s + QString::number(int(y)));
            // A failed check() returns only to this loop, so the failure is asked for here;
            // without that the remaining positions would be read after it.
            if (QTest::currentTestFailed() || y >= range)
                break;
        }
        // Back to the top, which is where the row's screenshots are then taken.
        flickable->setProperty("contentY", 0);
    }

    // Needs a running app, which provides the shared store. Does nothing once records exist, so
    // rows can call it freely without doubling the figures they expect.
    void seedRecords()
    {
        TranscribeRecordStore *store = TranscribeRecordStore::shared();
        QVERIFY(store);
        if (store->count() > 0)
            return;
        const QDateTime now = QDateTime::currentDateTime();
        // The statistics and detail rows depend on this record: its text has 31 characters and its
        // 90 seconds read as "1 min 30 s" and "1.5m". Changing either means changing the expected
        // names in everyShownTextIsRead_data.
        RecordSeeder::add(*store, {u"today"_s, now.addSecs(-60), u"Meet me at the station at nine."_s, std::nullopt,
                                   std::nullopt, 90, {}});
        // Two days old, so its characters stay out of the 31 expected for the statistics page; the
        // record after it is older still.
        RecordSeeder::add(*store, {u"translated"_s, now.addDays(-2), u"Bonjour à tous"_s, u"Hello everyone"_s,
                                   u"translate"_s, 12, {}});
        RecordSeeder::add(*store, {u"older"_s, now.addDays(-3), QString(1200, u'b'), std::nullopt, std::nullopt,
                                   600, {}});
    }

    // What a row reads: the window, and the scroll view to read from top to end (none: the window as it is).
    QPointer<QQuickWindow> m_shown;
    QString m_scroll;
    // The names of the objects read in the row so far.
    QSet<QString> m_heard;
    // The windows a row brings up besides the main one.
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<FakeDictationState> m_dictation;
    // Declared after the tray controller and the fake state it is given, so it is destroyed before
    // them; cleanup() resets them in the same order.
    std::unique_ptr<QObject> m_ownWindow;

    // Sends a real mouse click to the item's centre, in scene coordinates, through the window it
    // is in. A null item, such as a findItem without a match, fails the test here instead of
    // crashing.
    void click(QQuickItem *item)
    {
        QVERIFY(item);
        QTest::mouseClick(item->window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // Shows the page anew (the page is rebuilt when its section comes back).
    void openPage(SidebarSection section, const QString &readyName)
    {
        // Asking for the section already shown would rebuild nothing, so the way leads over
        // another one: Home is reached through Settings, the others through Home.
        showSection(section == SidebarSection::Home ? SidebarSection::Settings : SidebarSection::Home);
        showSection(section);
        // findItem sees visible items only, so this waits until the page is both built and shown.
        QTRY_VERIFY2(findItem(mainWindow(), readyName), qPrintable(readyName));
    }

    // Opens a screen of the main window for the signed-in state with a microphone. The name's
    // prefix picks the page and the full name what is opened on it, so "history-empty" has to be
    // tested before the "history" prefix.
    void showMainScreen(const QString &screen)
    {
        QVERIFY(runApp({}));
        if (screen != u"history-empty"_s)
            seedRecords();
        m_shown = mainWindow();
        if (screen == u"history-empty"_s) {
            // Fails with a count, rather than a missing item, when an earlier row or test has
            // already stored records.
            QCOMPARE(TranscribeRecordStore::shared()->count(), 0);
            openPage(SidebarSection::History, u"emptyState"_s);
        } else if (screen == u"home"_s) {
            openPage(SidebarSection::Home, u"step1"_s);
        } else if (screen == u"silence-banner"_s) {
            openPage(SidebarSection::Home, u"step1"_s);
            // The notification alone raises the banner; no recording runs. It is posted once the
            // page that shows the banner is up.
            NotificationCenter::shared()->post(NotificationCenter::recordingStoppedDueToSilence());
            QTRY_VERIFY(findItem(mainWindow(), u"silenceBanner"_s));
        } else if (screen.startsWith(u"history"_s)) {
            openPage(SidebarSection::History, u"recordList"_s);
            QTRY_VERIFY(findItem(mainWindow(), u"detailButton"_s));
            if (screen == u"history-selecting"_s) {
                click(findItem(mainWindow(), u"selectButton"_s));
                QTRY_VERIFY(findItem(mainWindow(), u"selectCircle"_s));
                // Selection mode alone is not enough for this row: one record is selected too, and
                // then the selection bar is waited for.
                click(findItem(mainWindow(), u"selectCircle"_s));
                QTRY_VERIFY(findItem(mainWindow(), u"selectionBar"_s));
            } else if (screen == u"history-detail"_s) {
                // Takes the first detail button found, which must be that of the newest record:
                // the row expects its duration of 90 seconds.
                click(findItem(mainWindow(), u"detailButton"_s));
                QTRY_VERIFY(findItem(mainWindow(), u"detailSheet"_s));
            } else if (screen == u"history-delete"_s) {
                click(findItem(mainWindow(), u"deleteButton"_s));
                QTRY_VERIFY(findItem(mainWindow(), u"confirmDelete"_s));
            }
        } else if (screen.startsWith(u"statistics"_s)) {
            openPage(SidebarSection::Analytics, u"weeklyChart"_s);
            if (screen == u"statistics-day"_s) {
                // The pointer over today's bars shows the day's figures.
                QQuickItem *today = findItem(mainWindow(), u"dayColumn0"_s);
                QVERIFY(today);
                QTest::mouseMove(mainWindow(),
                                 today->mapToScene(QPointF(today->width() / 2, today->height() - 40)).toPoint());
                QTRY_VERIFY(findItem(mainWindow(), u"tooltip"_s));
            }
            // Applies to the day row as well, so its tooltip is opened before the scrolled
            // readings begin.
            m_scroll = u"analyticsScroll"_s;
        } else if (screen.startsWith(u"vocabulary"_s)) {
            // The tag's name carries the id of a word that initTestCase put on the development
            // server, so finding it shows that the list was fetched.
            openPage(SidebarSection::Hotwords, u"tag_srv-kubernetes"_s);
            if (screen == u"vocabulary-menu"_s) {
                click(findItem(mainWindow(), u"menuButton"_s));
                QTRY_VERIFY(findItem(mainWindow(), u"importEntry"_s));
            }
        } else if (screen.startsWith(u"settings"_s)) {
            openPage(SidebarSection::Settings, u"settingsScroll"_s);
            if (screen == u"settings-language-list"_s) {
                click(findItem(mainWindow(), u"uiLanguageCombo"_s));
                // A pop-up's "opened" turns true when its enter transition is over, unlike
                // "visible", which is true from the start.
                QTRY_VERIFY(findItem(mainWindow(), u"uiLanguageCombo"_s)
                                ->property("popup")
                                .value<QObject *>()
                                ->property("opened")
                                .toBool());
            } else {
                // With the language list open the page is read as it stands; the plain settings
                // page is scrolled through.
                m_scroll = u"settingsScroll"_s;
            }
        } else if (screen == u"identity-menu"_s) {
            openPage(SidebarSection::Home, u"step1"_s);
            click(findItem(mainWindow(), u"identityMenuButton"_s));
            QTRY_VERIFY(findItem(mainWindow(), u"identityRowNone"_s));
        } else {
            // A misspelt row fails here instead of reading whatever page was left open.
            QFAIL(qPrintable(u"no such screen: "_s + screen));
        }
    }

    // Brings a screen up: m_shown (and m_scroll) say what to read.
    void show(const QString &screen)
    {
        // Cleared before anything can fail, so that cleanup() does not take the previous row's
        // window for this one's, and names heard on an earlier screen cannot satisfy this row.
        m_shown = nullptr;
        m_scroll.clear();
        m_heard.clear();
        if (screen == u"sign-in"_s) {
            QVERIFY(runApp({.signedIn = false}));
            QTRY_VERIFY(findItem(mainWindow(), u"signInButton"_s));
            m_shown = mainWindow();
        } else if (screen == u"permissions"_s) {
            QVERIFY(runApp({.signedIn = true, .microphone = false}));
            QTRY_VERIFY(findItem(mainWindow(), u"continueButton"_s));
            m_shown = mainWindow();
        } else if (screen == u"tray-panel"_s) {
            QVERIFY(runApp({}));
            // Default hooks: the panel is there to be read, and this row presses none of its
            // entries.
            m_tray = std::make_unique<TrayController>(m_app->coordinator(), Clock::shared(), TrayController::Hooks{});
            QQmlComponent component(m_engine.get(), QUrl(u"qrc:/qt/qml/Zantoc/Shell/TrayPanel.qml"_s));
            // The tray is passed as an initial property so that the panel's bindings already find
            // it when they are first evaluated. m_ownWindow owns the created object.
            m_ownWindow.reset(component.createWithInitialProperties({{u"tray"_s, QVariant::fromValue(m_tray.get())}}));
            m_shown = qobject_cast<QQuickWindow *>(m_ownWindow.get());
            // Null if the component did not load or its root is not a window; the component's
            // error says which file or line is to blame.
            QVERIFY2(m_shown, qPrintable(component.errorString()));
            m_shown->setPosition(200, 200);
        } else if (screen.startsWith(u"bubble"_s)) {
            QVERIFY(runApp({}));
            m_dictation = std::make_unique<FakeDictationState>();
            if (screen == u"bubble-error"_s) {
                m_dictation->setErrorMessage(u"Microphone access required"_s);
                m_dictation->setShowBubbleError(true);
            } else {
                // "bubble-translating" comes here: a recording whose current action is
                // "translate", which the row expects to be read as "Translate".
                m_dictation->setState(u"recording"_s);
                m_dictation->setCurrentActionId(u"translate"_s);
            }
            m_ownWindow.reset(BubblePanelManager::createPanelWindow(m_engine.get(), m_dictation.get()));
            m_shown = qobject_cast<QQuickWindow *>(m_ownWindow.get());
            QVERIFY(m_shown);
            m_shown->setPosition(300, 300);
        } else {
            showMainScreen(screen);
        }
        // The main window is already on screen; the tray panel or bubble may still have to be
        // shown, and must be exposed before it is read.
        if (m_shown && !m_shown->isVisible()) {
            m_shown->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_shown));
        }
    }

private Q_SLOTS:
    // Starts what the app will connect to. No app is created here: the first runApp does that,
    // after the development origins are set.
    void initTestCase()
    {
        QVERIFY2(m_reader.start(), qPrintable(m_reader.error()));
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
        // Kept because runApp overwrites PULSE_SERVER, and a later state with a microphone needs
        // the real address again.
        m_microphone = m_pulse.serverAddress();
        QVERIFY(m_server.listen());
        HotwordsRoutes::state(m_server)->addText(u"srv-kubernetes"_s, u"Kubernetes"_s);
        HotwordsRoutes::state(m_server)->addText(u"srv-zantoc"_s, u"Zantoc"_s);
        QVERIFY(BuildChannel::useDevelopmentOrigins(m_server.origin(), m_server.origin()));
    }

    void cleanupTestCase() { stopApp(); }

    // Runs after each test and each data row, failed or not. The app goes on running, so whatever
    // is left open here would be read as part of the next screen.
    void cleanup()
    {
        // The failure screenshot comes first, while the pop-ups and windows of the row are still
        // there. m_shown is null if the row failed before it had a window, and the main window is
        // taken instead.
        QQuickWindow *window = m_shown ? m_shown.data() : mainWindow();
        if (QTest::currentTestFailed() && window)
            QuickTestWindow::saveWindowScreenshot(window, u"screenreader-failed-"_s
                                                              + QString::fromLatin1(QTest::currentDataTag()));
        // What a row opened on the main window closes: pop-ups, dialogs, the silence banner.
        if (QQuickWindow *main = mainWindow()) {
            // Pop-ups are QObjects but not items, so findItem cannot return them; they are looked
            // for among all the object children and closed by method name.
            for (QObject *popup : main->findChildren<QObject *>()) {
                if (popup->inherits("QQuickPopup") && popup->property("visible").toBool())
                    QMetaObject::invokeMethod(popup, "close");
            }
            if (QQuickItem *dismiss = findItem(main, u"dismissSilenceBanner"_s))
                click(dismiss);
        }
        // The window goes before the controller or fake state its QML reads.
        m_ownWindow.reset();
        m_tray.reset();
        m_dictation.reset();
        // Last, so that warnings given while things close and are destroyed count against this row
        // too.
        QVERIFY(m_warnings.failOnWarning());
    }

    // The sidebar's entries and the statistics periods are page tabs to a screen reader, the current one selected,
    // and its press on one shows that page or period.
    void tabsArePageTabs()
    {
        QVERIFY(runApp({}));
        showSection(SidebarSection::Home);
        QTRY_VERIFY(findItem(mainWindow(), u"step1"_s));
        ScreenReader::Reading reading = m_reader.read(mainWindow());
        for (const QString &title : {u"Home"_s, u"History"_s, u"Analytics"_s, u"Hotwords"_s, u"Settings"_s}) {
            const DesktopDriver::Node *tab = reading.find(title, u"page tab"_s);
            QVERIFY2(tab, qPrintable(reading.report()));
            QCOMPARE(tab->selected, title == u"Home"_s);
        }
        // The loop above has proved that this tab is in the reading, so the pointer can be
        // dereferenced.
        QVERIFY(m_reader.doAction(*reading.find(u"Analytics"_s, u"page tab"_s), u"Press"_s));
        QTRY_VERIFY(findItem(mainWindow(), u"analyticsScroll"_s));

        // A reading is a snapshot: the period tabs belong to the page just opened and need a new
        // one.
        reading = m_reader.read(mainWindow());
        for (const QString &title : {u"Today"_s, u"Week"_s, u"All Time"_s})
            QVERIFY2(reading.find(title, u"page tab"_s), qPrintable(reading.report()));
        QVERIFY(reading.find(u"Analytics"_s, u"page tab"_s)->selected);
        QVERIFY(m_reader.doAction(*reading.find(u"Week"_s, u"page tab"_s), u"Press"_s));
        QTRY_VERIFY(findItem(mainWindow(), u"tab_week"_s)->property("selected").toBool());
        // Reads again at each attempt, since the selected state may reach the accessibility bus
        // later than it changes in the QML item checked above.
        QTRY_VERIFY(m_reader.read(mainWindow()).find(u"Week"_s, u"page tab"_s)->selected);
    }

    // A settings switch a screen reader presses flips its setting, both ways.
    void pressedSwitchFlipsItsSetting()
    {
        QVERIFY(runApp({}));
        openPage(SidebarSection::Settings, u"settingsScroll"_s);
        ConfigStore *config = ConfigStore::shared();
        const bool before = config->copyToClipboard();
        // If the setting was on, the first pass expects off and the second on again, so the shared
        // configuration ends as it began.
        for (const bool expected : {!before, before}) {
            const ScreenReader::Reading reading = m_reader.read(mainWindow());
            const DesktopDriver::Node *toggle = reading.find(u"Copy to Clipboard"_s, u"check box"_s);
            QVERIFY2(toggle, qPrintable(reading.report()));
            // Before the press the switch must be read out in the state opposite to the one
            // expected after it, which catches a switch that flips its setting but announces the
            // wrong value.
            QCOMPARE(toggle->checked, !expected);
            QVERIFY(m_reader.doAction(*toggle, u"Press"_s));
            QTRY_COMPARE(config->copyToClipboard(), expected);
        }
    }

    void everyShownTextIsRead_data()
    {
        QTest::addColumn<QString>("screen");
        // Besides every shown text: what a screen reader says of what is not plain text (a card, a chart day, an
        // image or symbol with a meaning).
        QTest::addColumn<QStringList>("said");
        // In this order: the empty history before any record is stored.
        const auto row = [](const char *screen, const QStringList &said = {}) {
            // The screen's name is also the row's tag, which names the failure screenshot in
            // cleanup().
            QTest::newRow(screen) << QString::fromLatin1(screen) << said;
        };
        row("sign-in");
        row("permissions");
        row("history-empty");
        row("home", {u"Zantoc"_s});
        row("silence-banner");
        row("history");
        row("history-selecting");
        row("history-detail", {u"Duration: 1 min 30 s"_s, u"Mode: Dictation"_s});
        row("history-delete");
        // Both come from the one record of today: 31 characters, and 90 seconds shown as 1.5
        // minutes. The two older ones must not be counted.
        row("statistics", {u"Total Characters: 31"_s, u"Today: Speaking Time 1.5m, Characters 31"_s});
        row("statistics-day", {u"Speaking Time 1.5m, Characters 31"_s});
        row("vocabulary");
        row("vocabulary-menu");
        row("settings");
        row("settings-language-list");
        row("identity-menu");
        row("tray-panel", {u"Ready"_s, u"Open Zantoc"_s, u"Quit Zantoc"_s});
        row("bubble-error", {u"Microphone access required"_s});
        row("bubble-translating", {u"Translate"_s});
    }

    void everyShownTextIsRead()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, said);
        // A failure inside show() returns only from there, so it is asked for before a window that
        // may not be up is read.
        show(screen);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_shown);
        if (m_scroll.isEmpty())
            check(m_shown, screen);
        else
            checkScrolled(m_shown, m_scroll, screen);
        if (QTest::currentTestFailed())
            return;
        // Checked after the last scroll position, because an expected name may be read at just one
        // of them.
        for (const QString &name : said)
            QVERIFY2(m_heard.contains(name), qPrintable(u"nothing reads \""_s + name + u"\" on "_s + screen));
        // Taken last: switching the appearance redraws the window, and the readings above are of
        // the state show() left.
        screenshots(m_shown, screen);
    }
};

// The environment and the reader's process settings have to be in place before QApplication, which
// connects to the display when it is constructed. The environment is declared first and so
// outlives both the application and the test.
int main(int argc, char **argv)
{
    QuickTestEnvironment environment;
    if (!environment.start())
        return 1;
    ScreenReader::prepareProcess();
    QApplication app(argc, argv);
    TestScreenReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenreader.moc"
