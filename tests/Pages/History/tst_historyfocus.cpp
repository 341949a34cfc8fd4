// Keyboard focus on the history page inside the real main window (Main.qml: content switch, main view, page
// loaders), driven only through the X server: clicks and key presses go through XTest as a user's would.

#include "AppServices.h"
#include "AuthTestHarness.h"
#include "Desktop/PermissionsManager.h"
#include "DesktopDriver.h"
#include "FakePermissionProbes.h"
#include "QuickTestWindow.h"
#include "RecordSeeder.h"
#include "Shell/MainViewModel.h"
#include "Stores/TranscribeRecordStore.h"

#include <QQmlContext>
#include <QTemporaryDir>

#include <X11/keysym.h>

#include <memory>

using namespace Qt::StringLiterals;

class TestHistoryFocus : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppServices> m_services;
    QTemporaryDir m_dir;
    std::unique_ptr<AuthTestHarness> m_auth;
    FakeAccessibilityPermissionProbe m_accessibility;
    FakeMicrophonePermissionProbe m_microphone;
    std::unique_ptr<PermissionsManager> m_permissions;
    std::unique_ptr<TranscribeRecordStore> m_store;
    std::unique_ptr<QuickTestWindow> m_view;
    DesktopDriver m_driver;

    QQuickItem *item(const QString &objectName) const { return m_view->findItem(objectName); }
    QObject *viewModel() const
    {
        QObject *page = item(u"historyLoader"_s)->property("item").value<QObject *>();
        return page ? page->property("viewModel").value<QObject *>() : nullptr;
    }
    bool selectionMode() const { return viewModel()->property("isSelectionMode").toBool(); }

    // The visible card of the record with this id.
    QQuickItem *card(const QString &id) const
    {
        const QList<QQuickItem *> cards = m_view->visibleItemsWhere([&id](QQuickItem *candidate) {
            const QObject *record = candidate->property("record").value<QObject *>();
            return candidate->property("presenter").isValid() && record && record->property("id").toString() == id;
        });
        return cards.value(0);
    }

    // A click through the X server at a point of the item (its centre by default).
    void click(QQuickItem *target, std::optional<QPointF> at = std::nullopt)
    {
        QVERIFY(target);
        const QPointF local = at.value_or(QPointF(target->width() / 2, target->height() / 2));
        QVERIFY(m_driver.click(target->mapToGlobal(local).toPoint()));
        QTest::qWait(80);
    }
    void tap(unsigned long keysym)
    {
        QVERIFY(m_driver.tap(keysym));
        QTest::qWait(80);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_driver.display());
        m_services = std::make_unique<AppServices>();
        m_auth = std::make_unique<AuthTestHarness>(m_dir.filePath(u"auth-tokens.json"_s), u"http://127.0.0.1:9"_s);
        m_auth->writeTokens(u"bearer"_s, u"refresh"_s, 3600, u"tester@example.test"_s);
        m_auth->manager.start();
        QVERIFY(m_auth->manager.isAuthenticated());
        AuthManager::install(&m_auth->manager);
        m_permissions = std::make_unique<PermissionsManager>(&m_accessibility, &m_microphone, &m_auth->clock);
        PermissionsManager::install(m_permissions.get());
        QTRY_VERIFY(m_permissions->accessibilityGranted() && m_permissions->microphoneGranted());

        m_store = std::make_unique<TranscribeRecordStore>(m_dir.filePath(u"TranscribeRecords.store"_s));
        TranscribeRecordStore::install(m_store.get());
        RecordSeeder::addMany(*m_store, 4, QDateTime::currentDateTime().addSecs(-60));
    }
    void cleanupTestCase()
    {
        TranscribeRecordStore::install(nullptr);
        m_store.reset();
        PermissionsManager::install(nullptr);
        m_permissions.reset();
        AuthManager::install(nullptr);
        m_auth.reset();
        m_services.reset();
    }

    // The real window, on the history page, reached by a click on its sidebar row.
    void init()
    {
        MainViewModel::resetLastSelectedSection();
        m_view = std::make_unique<QuickTestWindow>();
        m_view->engine()->rootContext()->setContextProperty(u"appTitle"_s, u"Zantoc"_s);
        QVERIFY(m_view->loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/Main.qml"_s)));
        m_view->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_view->window()));
        click(item(u"sectionRow_history"_s));
        QTRY_VERIFY(viewModel());
        QVERIFY(m_view->waitForFrame());
    }
    void cleanup()
    {
        QVERIFY(m_view->failOnWarning());
        m_view.reset();
    }

    // Escape ends selection mode whatever in the page was clicked last.
    void escapeLeavesSelectionMode_data()
    {
        QTest::addColumn<QString>("clicked");
        QTest::newRow("the Select button") << u"selectButton"_s;
        QTest::newRow("a card") << u"card"_s;
        QTest::newRow("a selection circle") << u"selectCircle"_s;
        QTest::newRow("the search field") << u"searchField"_s;
        QTest::newRow("empty list space") << u"recordList"_s;
    }
    void escapeLeavesSelectionMode()
    {
        QFETCH(QString, clicked);
        click(item(u"selectButton"_s));
        QTRY_VERIFY(selectionMode());
        if (clicked == u"card"_s) {
            click(card(u"r1"_s));
        } else if (clicked == u"selectCircle"_s) {
            QQuickItem *circle =
                m_view
                    ->visibleItemsWhere([this](QQuickItem *candidate) {
                        return candidate->objectName() == u"selectCircle"_s && card(u"r2"_s)->isAncestorOf(candidate);
                    })
                    .value(0);
            click(circle);
        } else if (clicked == u"recordList"_s) {
            QQuickItem *list = item(clicked);
            click(list, QPointF(list->width() / 2, list->height() - 20));
        } else if (clicked != u"selectButton"_s) {
            click(item(clicked));
        }
        const bool selectsOne = clicked == u"card"_s || clicked == u"selectCircle"_s;
        QTRY_COMPARE(viewModel()->property("selectedCount").toInt(), selectsOne ? 1 : 0);
        QVERIFY(selectionMode());
        if (selectsOne)
            QVERIFY(m_view->saveScreenshot(u"history-focus-selected-"_s + clicked));

        tap(XK_Escape);
        QTRY_VERIFY(!selectionMode());
        QCOMPARE(viewModel()->property("selectedCount").toInt(), 0);
        // Escape outside selection mode changes nothing.
        tap(XK_Escape);
        QVERIFY(!selectionMode());
    }

    // The keyboard alone: Tab moves from the search field to Select and on to the cards, Space acts on what has the
    // focus, Escape ends selection mode from there.
    void keyboardReachesSelectAndTheCards()
    {
        QQuickItem *field = item(u"searchField"_s);
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        tap(XK_Tab);
        QQuickItem *select = item(u"selectButton"_s);
        QTRY_VERIFY(select->hasActiveFocus());
        QVERIFY(select->property("visualFocus").toBool());
        tap(XK_space);
        QTRY_VERIFY(selectionMode());

        // Past the header's identity button, the first card.
        QQuickItem *first = card(u"r0"_s);
        for (int taps = 0; taps < 4 && !first->hasActiveFocus(); ++taps)
            tap(XK_Tab);
        QVERIFY(first->hasActiveFocus());
        QVERIFY(first->property("showsFocusRing").toBool());
        tap(XK_space);
        QTRY_COMPARE(viewModel()->property("selectedCount").toInt(), 1);
        QVERIFY(first->property("isSelected").toBool());
        QVERIFY(m_view->waitForAnimations());
        QVERIFY(m_view->saveScreenshot(u"history-focus-keyboard-card"_s));

        tap(XK_Escape);
        QTRY_VERIFY(!selectionMode());
        QCOMPARE(viewModel()->property("selectedCount").toInt(), 0);
    }

    // A click on an empty part of the list takes the focus out of the search field; one on the empty state does not.
    void clickOnEmptyListSpaceLeavesTheSearchField()
    {
        QQuickItem *field = item(u"searchField"_s);
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(m_driver.type(u"a"_s));
        QTRY_COMPARE(viewModel()->property("searchText").toString(), u"a"_s);
        QVERIFY(m_view->saveScreenshot(u"history-focus-search-field"_s));

        // A control's click is the control's: the field keeps the focus.
        QQuickItem *copy = m_view->visibleItemsWhere([this](QQuickItem *candidate) {
            return candidate->objectName() == u"copyButton"_s && card(u"r0"_s)->isAncestorOf(candidate);
        }).value(0);
        click(copy);
        QTRY_COMPARE(card(u"r0"_s)->property("justCopied").toBool(), true);
        QVERIFY(field->hasActiveFocus());

        QQuickItem *list = item(u"recordList"_s);
        QVERIFY(list->isVisible());
        click(list, QPointF(list->width() / 2, list->height() - 20));
        QTRY_VERIFY(!field->hasActiveFocus());
        QVERIFY(m_view->waitForAnimations());
        QVERIFY(m_view->saveScreenshot(u"history-focus-search-field-left"_s));
        // Typing no longer reaches the field.
        QVERIFY(m_driver.type(u"b"_s));
        QTest::qWait(100);
        QCOMPARE(viewModel()->property("searchText").toString(), u"a"_s);

        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(m_driver.type(u"zzz"_s));
        QQuickItem *empty = item(u"emptyState"_s);
        QTRY_VERIFY(empty->isVisible());
        click(empty);
        QTest::qWait(100);
        QVERIFY(field->hasActiveFocus());
    }
};

ZANTOC_QUICK_TEST_MAIN(TestHistoryFocus)
#include "tst_historyfocus.moc"
