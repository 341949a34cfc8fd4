#include "AppServices.h"
#include "Core/NotificationCenter.h"
#include "QuickTestWindow.h"
#include "Shell/MainViewModel.h"
#include "Shell/SidebarSection.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

class TestMainView : public QObject
{
    Q_OBJECT
    AppServices m_services;

private Q_SLOTS:
    void init() { MainViewModel::resetLastSelectedSection(); }

    void sidebarRowsSwitchThePage()
    {
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        const QStringList sections{u"home"_s, u"history"_s, u"analytics"_s, u"hotwords"_s, u"settings"_s};
        for (const QString &dark : {u"light"_s, u"dark"_s}) {
            view.setDark(dark == u"dark"_s);
            for (const QString &section : sections) {
                QQuickItem *row = view.findItem(u"sectionRow_"_s + section);
                QVERIFY2(row, qPrintable(section));
                view.click(row);
                for (const QString &other : sections) {
                    QObject *loader = view.find(other + u"Loader"_s);
                    QVERIFY(loader);
                    QCOMPARE(loader->property("active").toBool(), other == section);
                    QCOMPARE(loader->property("item").value<QObject *>() != nullptr, other == section);
                }
                QVERIFY(view.saveScreenshot(u"mainview-"_s + section + u"-"_s + dark));
            }
        }
        QCOMPARE(MainViewModel::lastSelectedSection(), SidebarSection::Settings);
        QVERIFY(view.failOnWarning());
    }

    void hidingTheSidebarShowsTheHeaderButton()
    {
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        QQuickItem *sidebar = view.findItem(u"sidebar"_s);
        QVERIFY(sidebar && sidebar->isVisible());
        QQuickItem *showButton = view.findItem(u"showSidebarButton"_s);
        QVERIFY(showButton);
        QVERIFY(!showButton->isVisible());

        view.click(view.findItem(u"collapseSidebarButton"_s));
        QVERIFY(!sidebar->isVisible());
        QVERIFY(showButton->isVisible());
        QVERIFY(view.saveScreenshot(u"mainview-sidebar-hidden"_s));

        view.click(showButton);
        QVERIFY(sidebar->isVisible());
        QVERIFY(!showButton->isVisible());
        QVERIFY(view.failOnWarning());
    }

    void navigationAndSilenceNotifications()
    {
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        NotificationCenter::shared()->post(u"navigateToSection"_s, {{u"object"_s, u"history"_s}});
        QVERIFY(view.findItem(u"homeLoader"_s)->property("active").toBool());
        NotificationCenter::shared()->post(u"navigateToSection"_s,
                                           SidebarSections::notificationInfo(SidebarSection::Hotwords));
        QVERIFY(view.findItem(u"hotwordsLoader"_s)->property("active").toBool());

        QQuickItem *banner = view.findItem(u"silenceBanner"_s);
        QVERIFY(banner && !banner->isVisible());
        NotificationCenter::shared()->post(u"recordingStoppedDueToSilence"_s);
        NotificationCenter::shared()->post(u"recordingStoppedDueToSilence"_s);
        view.waitForFrame();
        QVERIFY(banner->isVisible());
        view.setDark(false);
        QVERIFY(view.saveScreenshot(u"mainview-silence-banner-light"_s));
        view.setDark(true);
        QVERIFY(view.saveScreenshot(u"mainview-silence-banner-dark"_s));
        view.click(view.findItem(u"dismissSilenceBanner"_s));
        QVERIFY(!banner->isVisible());
        QVERIFY(view.failOnWarning());
    }

    // Every time the main view comes on screen, built anew or its window shown again after a close, it starts the
    // warm-up again (which does nothing once one has run): a warm-up that returned early is tried again.
    void everyAppearanceStartsTheWarmUp()
    {
        int started = 0;
        MainViewModel::setWarmUpStarter([&] { ++started; });
        {
            QuickTestWindow view;
            QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
            QVERIFY(started >= 1);
            const int shown = started;
            view.window()->hide();
            QCoreApplication::processEvents();
            QCOMPARE(started, shown);
            view.window()->show();
            QVERIFY(QTest::qWaitForWindowExposed(view.window()));
            QCOMPARE(started, shown + 1);
            QVERIFY(view.failOnWarning());
        }
        const int before = started;
        {
            QuickTestWindow view;
            QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
            QVERIFY(started > before);
            QVERIFY(view.failOnWarning());
        }
        MainViewModel::setWarmUpStarter({});
    }
};

ZANTOC_QUICK_TEST_MAIN(TestMainView)
#include "tst_mainview.moc"
