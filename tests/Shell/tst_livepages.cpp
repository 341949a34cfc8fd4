// Every screen of the main window as the composition root builds it (the app's own services, in a real window on a
// private X server), changed while it is shown: history records arriving, going and re-transcribed against the
// development server, odd records, the language, the appearance, the window's size and the sidebar. No change may
// crash the window or make QML warn; each row saves a picture of the changed screen.

#include "Account/AuthTokenStore.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "Core/BuildChannel.h"
#include "Pages/Settings/PreferencesCardModel.h"
#include "PulseFixture.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "Shell/AppContext.h"
#include "Shell/SidebarSection.h"
#include "Speech/Retranscription.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/ShortcutStore.h"
#include "Stores/TranscribeRecordStore.h"

#include <QQmlApplicationEngine>

#include <QCoroTask>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kRetranscribed = u"the words heard again"_s;

// What the user sees in the window: the sign-in screen, the permissions screen, or a page of the main view.
struct Page {
    QString name;
    QString screen; // "auth", "permissions" or "main"
    std::optional<SidebarSection> section;
};

const QList<Page> &pages()
{
    static const QList<Page> all{
        {u"sign-in"_s, u"auth"_s, std::nullopt},
        {u"permissions"_s, u"permissions"_s, std::nullopt},
        {u"home"_s, u"main"_s, SidebarSection::Home},
        {u"history"_s, u"main"_s, SidebarSection::History},
        {u"statistics"_s, u"main"_s, SidebarSection::Analytics},
        {u"vocabulary"_s, u"main"_s, SidebarSection::Hotwords},
        {u"settings"_s, u"main"_s, SidebarSection::Settings},
    };
    return all;
}

std::optional<Page> pageNamed(const QString &name)
{
    for (const Page &page : pages()) {
        if (page.name == name)
            return page;
    }
    return std::nullopt;
}

QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *item = queue.takeFirst();
        if (item->objectName() == objectName)
            return item;
        queue.append(item->childItems());
    }
    return nullptr;
}

} // namespace

class TestLivePages : public QObject
{
    Q_OBJECT

    // The app as main() assembles it: engine first destroyed, then the services.
    struct App {
        AppContext context;
        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;
    };

    std::unique_ptr<QmlWarningGuard> m_warnings; // created once the test runs: QtTest installs its own handler first
    DevServer m_server;
    std::unique_ptr<PulseFixture> m_pulse;
    std::unique_ptr<App> m_app;
    QString m_screen; // what m_app was built to show

    [[nodiscard]] QQuickItem *item(const QString &objectName) const
    {
        return m_app ? findItem(m_app->window->contentItem(), objectName) : nullptr;
    }

    [[nodiscard]] QString shownScreen() const
    {
        for (const QString &name : {u"auth"_s, u"permissions"_s, u"main"_s}) {
            if (QQuickItem *loader = item(name + u"Loader"_s); loader && loader->property("active").toBool())
                return name;
        }
        return {};
    }

    // Deferred deletions run before the next frame is laid out, as on a busy machine, then the frame is drawn and
    // every transition has ended.
    [[nodiscard]] bool settle() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QuickTestWindow::waitForAnimations(m_app->window);
    }

    void click(const QString &objectName)
    {
        QQuickItem *target = item(objectName);
        QVERIFY2(target && target->isVisible(), qPrintable(objectName));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centre.toPoint());
    }

    // The app started anew when the screen asked for needs another sign-in or permission state: signed out for the
    // sign-in screen; signed in without a sound server (no microphone) for the permissions screen; signed in with
    // a microphone for the main view.
    void showScreen(const QString &screen)
    {
        if (m_app && m_screen == screen)
            return;
        m_app.reset();
        if (screen == u"auth"_s) {
            QFile::remove(AuthTokenStore::defaultFilePath());
        } else {
            QVERIFY(AuthTokenStore().saveTokensToFile(u"live-bearer"_s, u"live-refresh"_s, 24 * 3600,
                                                      u"live@example.test"_s, u"user-live"_s,
                                                      QDateTime::currentDateTimeUtc()));
        }
        if (screen == u"main"_s && !m_pulse) {
            m_pulse = std::make_unique<PulseFixture>();
            QVERIFY2(m_pulse->start(), qPrintable(m_pulse->error()));
        }
        m_app = std::make_unique<App>();
        m_screen = screen;
        QVERIFY(m_app->context.loadMainWindow(m_app->engine));
        m_app->window = qobject_cast<QQuickWindow *>(m_app->engine.rootObjects().value(0));
        QVERIFY(m_app->window);
        QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
        QTRY_COMPARE_WITH_TIMEOUT(shownScreen(), screen, 20000);
    }

    static void navigate(SidebarSection section)
    {
        NotificationCenter::shared()->post(NotificationCenter::navigateToSection(),
                                           SidebarSections::notificationInfo(section));
    }

    static TranscribeRecordStore &store() { return *TranscribeRecordStore::shared(); }

    static void clearStore()
    {
        for (TranscribeRecord *record : store().fetchAll())
            QVERIFY(store().remove(record));
    }

    TranscribeRecord *addRecord(const QString &id, const QDateTime &createdAt, const QString &text, double seconds)
    {
        const QString audio = RecordSeeder::writeWav(QFileInfo(store().filePath()).path() + u"/live/"_s + id
                                                     + u".wav"_s);
        return RecordSeeder::add(store(), {id, createdAt, text, text, u"dictation"_s, seconds, audio});
    }

    // On the settings page through its own controls, elsewhere through the settings' model, as nothing else there
    // changes them.
    void setLanguage(const QString &page, const QString &code)
    {
        if (page == u"settings"_s) {
            QQuickItem *row = item(u"uiLanguage"_s);
            QVERIFY(row);
            QMetaObject::invokeMethod(row, "chosen", Q_ARG(QString, code));
        } else {
            PreferencesCardModel().setUILanguage(code);
        }
    }

    void setAppearance(const QString &page, const QString &appearance)
    {
        if (page == u"settings"_s)
            click(u"appearance_"_s + appearance);
        else
            PreferencesCardModel().applyAppearance(appearance);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_warnings = std::make_unique<QmlWarningGuard>();
        m_server.setScenario(u"speech.mode"_s, u"fixed"_s);
        m_server.setScenario(u"speech.finalText"_s, kRetranscribed);
        QVERIFY(m_server.listen());
        QVERIFY(BuildChannel::useDevelopmentOrigins(m_server.origin(), m_server.origin()));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        if (m_pulse)
            m_pulse->stop();
        BuildChannel::useDevelopmentOrigins({}, {});
    }

    void pageFollowsChanges_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("change");
        const QStringList changes{u"record-added"_s, u"last-record-deleted"_s, u"record-retranscribed"_s,
                                  u"odd-records"_s,  u"shortcut-changed"_s,    u"language"_s,
                                  u"appearance"_s,   u"minimum-size"_s,        u"sidebar"_s};
        for (const Page &page : pages()) {
            for (const QString &change : changes) {
                // Only the main view has a sidebar; re-transcribing needs a signed-in user.
                if ((change == u"sidebar"_s && page.screen != u"main"_s)
                    || (change == u"record-retranscribed"_s && page.screen == u"auth"_s))
                    continue;
                QTest::addRow("%s/%s", qPrintable(page.name), qPrintable(change)) << page.name << change;
            }
        }
    }

    void pageFollowsChanges()
    {
        QFETCH(QString, page);
        QFETCH(QString, change);
        const std::optional<Page> shown = pageNamed(page);
        QVERIFY(shown);
        showScreen(shown->screen);
        if (QTest::currentTestFailed())
            return;

        // The page is built anew on the records the change starts from.
        if (shown->section)
            navigate(*shown->section == SidebarSection::Home ? SidebarSection::Settings : SidebarSection::Home);
        clearStore();
        const QDateTime now = QDateTime::currentDateTime();
        TranscribeRecord *only = nullptr;
        if (change == u"last-record-deleted"_s || change == u"record-retranscribed"_s)
            only = addRecord(u"only"_s, now.addSecs(-60), u"the words as first heard"_s, 4);
        if (shown->section)
            navigate(*shown->section);
        QVERIFY(settle());
        QCOMPARE(shownScreen(), shown->screen);
        QVERIFY(m_warnings->failOnWarning());

        QQuickWindow *window = m_app->window;
        const QSize size = window->size();
        QStringList dictationShortcuts;
        for (const ShortcutAction &action : ShortcutStore::shared()->actions()) {
            if (action.id == u"dictation"_s)
                dictationShortcuts = action.shortcuts;
        }
        const QString picture = u"live-"_s + page + u"-"_s + change;
        if (change == u"record-added"_s) {
            addRecord(u"new"_s, now, u"a new dictation"_s, 3);
        } else if (change == u"last-record-deleted"_s) {
            QVERIFY(store().remove(only));
        } else if (change == u"record-retranscribed"_s) {
            QCoro::Task<std::pair<QString, QString>> task = Retranscription::shared()->retranscribeRecord(only);
            bool done = false;
            QCoro::connect(std::move(task), this, [&done](const std::pair<QString, QString> &) { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
            QCOMPARE(store().record(u"only"_s)->transcribeContent(), kRetranscribed);
        } else if (change == u"odd-records"_s) {
            // No text, no length, a date to come, and a recording of several hours.
            addRecord(u"empty"_s, now.addSecs(-30), QString(), 2);
            addRecord(u"instant"_s, now.addSecs(-20), u"no time at all"_s, 0);
            addRecord(u"future"_s, now.addDays(3), u"from the future"_s, 5);
            addRecord(u"long"_s, now.addSecs(-10), u"a very long meeting"_s, 5 * 3600);
        } else if (change == u"shortcut-changed"_s) {
            ShortcutStore::shared()->setShortcuts(u"dictation"_s, {u"RightAlt+Space"_s});
        } else if (change == u"language"_s) {
            setLanguage(page, u"zh-Hans"_s);
        } else if (change == u"appearance"_s) {
            setAppearance(page, u"dark"_s);
        } else if (change == u"minimum-size"_s) {
            window->resize(window->minimumSize());
            QTRY_COMPARE(window->size(), window->minimumSize());
        } else if (change == u"sidebar"_s) {
            click(u"collapseSidebarButton"_s);
            QVERIFY(settle());
            QVERIFY(!item(u"sidebar"_s)->isVisible());
        }
        QVERIFY(settle());
        QCOMPARE(shownScreen(), shown->screen);
        QVERIFY(QuickTestWindow::saveWindowScreenshot(window, picture));

        // And back.
        if (change == u"shortcut-changed"_s) {
            ShortcutStore::shared()->setShortcuts(u"dictation"_s, dictationShortcuts);
        } else if (change == u"language"_s) {
            setLanguage(page, u"en"_s);
        } else if (change == u"appearance"_s) {
            setAppearance(page, u"light"_s);
        } else if (change == u"minimum-size"_s) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
        } else if (change == u"sidebar"_s) {
            click(u"showSidebarButton"_s);
            QVERIFY(settle());
            QVERIFY(item(u"sidebar"_s)->isVisible());
        }
        QVERIFY(settle());
        QVERIFY(m_warnings->failOnWarning());
    }
};

ZANTOC_QUICK_TEST_MAIN(TestLivePages)
#include "tst_livepages.moc"
