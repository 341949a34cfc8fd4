/*
 * Each case loads MainView.qml into its own QuickTestWindow, finds items by name, drives them with
 * clicks or posted notifications, and then reads the items' properties back. The cases share
 * static state, namely the last selected section, the warm-up starter and the notification centre,
 * so init() and the end of the warm-up case put back what they touch. The two animation cases
 * advance a SteppedAnimationTime by hand and sample one value per frame, so they judge a curve by
 * its samples, not by real time. Each case finishes a window by asking it to fail on collected
 * warnings.
 */
#include "AppServices.h"
#include "Core/NotificationCenter.h"
#include "QuickTestWindow.h"
#include "Shell/MainViewModel.h"
#include "Shell/SidebarSection.h"
#include "SteppedAnimationTime.h"

#include <QEasingCurve>
#include <QSignalSpy>

#include <algorithm>

using namespace Qt::StringLiterals;

class TestMainView : public QObject
{
    Q_OBJECT
    AppServices m_services;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. Without it the Settings page
    // that sidebarRowsSwitchThePage() leaves selected would carry over to the next view, while
    // navigationAndSilenceNotifications() counts on starting at home.
    void init() { MainViewModel::resetLastSelectedSection(); }

    void sidebarRowsSwitchThePage()
    {
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        // The order matters: settings comes last, and the check after the loops expects the last
        // row clicked to be the remembered section.
        const QStringList sections{u"home"_s, u"history"_s, u"analytics"_s, u"hotwords"_s, u"settings"_s};
        for (const QString &dark : {u"light"_s, u"dark"_s}) {
            view.setDark(dark == u"dark"_s);
            for (const QString &section : sections) {
                QQuickItem *row = view.findItem(u"sectionRow_"_s + section);
                QVERIFY2(row, qPrintable(section));
                view.click(row);
                // Every loader is checked after each click, so a page that stays loaded behind the
                // new one fails too. After the click on history, for example, historyLoader must
                // be active with an item and the other four inactive without one.
                for (const QString &other : sections) {
                    QObject *loader = view.find(other + u"Loader"_s);
                    QVERIFY(loader);
                    QCOMPARE(loader->property("active").toBool(), other == section);
                    // Read without waiting: the page has to be there as soon as the click has been
                    // handled, and the one before it gone.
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
        // The button is there at once, but the sidebar stays visible until its fade is over, so
        // only the sidebar's check below waits.
        QVERIFY(showButton->isVisible());
        QTRY_VERIFY(!sidebar->isVisible());
        QVERIFY(view.saveScreenshot(u"mainview-sidebar-hidden"_s));

        view.click(showButton);
        QTRY_VERIFY(sidebar->isVisible());
        QVERIFY(!showButton->isVisible());
        QVERIFY(view.failOnWarning());
    }

    // Both toggles move the sidebar's column over 0.2 s, ease-in-out; with reduced motion it only fades.
    void sidebarToggleAnimates_data()
    {
        QTest::addColumn<bool>("reducedMotion");
        QTest::newRow("moving") << false;
        QTest::newRow("reduced motion") << true;
    }

    void sidebarToggleAnimates()
    {
        QFETCH(bool, reducedMotion);
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        // Set after the view is loaded, so the loaded items have to follow a change of the
        // setting.
        view.setReducedMotion(reducedMotion);
        QObject *animation = QuickTestWindow::byId(view.findItem(u"sidebarColumn"_s), u"sidebarAnimation"_s);
        QVERIFY(animation);
        // Checked in both rows: the duration and the curve stay the same with reduced motion.
        QCOMPARE(animation->property("duration").toInt(), 200);
        QCOMPARE(animation->property("easing").value<QEasingCurve>().type(), QEasingCurve::InOutQuad);
        QQuickItem *column = view.findItem(u"sidebarColumn"_s);
        QQuickItem *sidebar = view.findItem(u"sidebar"_s);
        // A hidden column keeps its last width but takes no room in the row.
        const auto columnWidth = [column] { return column->isVisible() ? column->width() : 0.0; };
        QCOMPARE(columnWidth(), 221.0);

        SteppedAnimationTime time;
        // The order matters: the first click hides the sidebar, which brings up the button the
        // second one needs. The second round therefore starts at width 0 and opacity 0.
        for (const char *toggle : {"collapseSidebarButton", "showSidebarButton"}) {
            const bool hiding = QByteArray(toggle) == "collapseSidebarButton";
            // The click lands 10 pixels in from the button's top left corner, mapped from the
            // button's own coordinates to the window's.
            QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier,
                              view.findItem(QString::fromLatin1(toggle))->mapToScene({10, 10}).toPoint());
            // Frame by frame, 16 ms apart: how wide the column is, and how opaque the sidebar.
            QList<qreal> widths;
            QList<qreal> opacities;
            // Gives 20 samples, the one at index i taken at 16 * (i + 1) ms. The time is stepped
            // before the wait, so each sample belongs to the frame drawn for that time.
            for (int ms = 16; ms <= 320; ms += 16) {
                time.step(16);
                view.waitForFrame();
                widths << columnWidth();
                opacities << sidebar->opacity();
            }
            // Over after 0.2 s.
            const qsizetype done = 224 / 16 - 1;
            // The index starts at 224 / 16 - 1 = 13, the sample at 224 ms. The 200 ms end falls
            // between the samples at 192 and 208 ms, so one more frame is allowed before the last
            // seven samples must hold the final value.
            for (qsizetype i = done; i < widths.size(); ++i) {
                QCOMPARE(widths.at(i), hiding ? 0.0 : 221.0);
                QCOMPARE(opacities.at(i), hiding ? 0.0 : 1.0);
            }
            // Both bounds are excluded, so samples resting at the start or end value do not count
            // as movement.
            const auto between = [](const QList<qreal> &values, qreal low, qreal high) {
                return std::count_if(values.cbegin(), values.cend(), [&](qreal v) { return v > low && v < high; });
            };
            // It moves over several frames, or with reduced motion not at all; either way it fades.
            QCOMPARE(between(widths, 0, 221) >= 5, !reducedMotion);
            // Together with the check above this leaves no middle ground: one to four widths in
            // between fail in either row.
            QCOMPARE(between(widths, 0, 221) == 0, reducedMotion);
            QVERIFY2(between(opacities, 0, 1) >= 5, qPrintable(QDebug::toString(opacities)));
        }
        QVERIFY(view.failOnWarning());
    }

    // The banner moves in from the top while fading in, and back out; with reduced motion it only fades.
    void silenceBannerSlidesIn_data()
    {
        QTest::addColumn<bool>("reducedMotion");
        QTest::newRow("moving") << false;
        QTest::newRow("reduced motion") << true;
    }

    void silenceBannerSlidesIn()
    {
        QFETCH(bool, reducedMotion);
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        view.setReducedMotion(reducedMotion);
        QObject *in = QuickTestWindow::byId(view.findItem(u"sidebarColumn"_s), u"silenceBannerIn"_s);
        QObject *out = QuickTestWindow::byId(view.findItem(u"sidebarColumn"_s), u"silenceBannerOut"_s);
        QVERIFY(in && out);
        QCOMPARE(in->property("duration").toInt(), 200);
        // The two curves mirror each other: the banner speeds up on its way in and slows down on
        // its way out.
        QCOMPARE(in->property("easing").value<QEasingCurve>().type(), QEasingCurve::InQuad);
        QCOMPARE(out->property("duration").toInt(), 200);
        QCOMPARE(out->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutQuad);
        QQuickItem *banner = view.findItem(u"silenceBanner"_s);
        QQuickItem *pages = view.findItem(u"pages"_s);

        SteppedAnimationTime time;
        // Steps through one whole animation and judges it; call it right after whatever starts the
        // animation. The check macros leave by a plain return, so the lambda has to return void.
        const auto follow = [&](bool showing) {
            QList<qreal> ys;
            QList<qreal> opacities;
            for (int ms = 16; ms <= 320; ms += 16) {
                time.step(16);
                view.waitForFrame();
                ys << banner->y();
                opacities << banner->opacity();
            }
            QCOMPARE(opacities.last(), showing ? 1.0 : 0.0);
            QCOMPARE(opacities.at(224 / 16 - 1), showing ? 1.0 : 0.0); // over after 0.2 s
            const auto between = [](const QList<qreal> &values, qreal low, qreal high) {
                return std::count_if(values.cbegin(), values.cend(), [&](qreal v) { return v > low && v < high; });
            };
            // The banner travels between -height, just above the top edge, and 0. With reduced
            // motion no sample may lie between the two, though the opacity still passes through at
            // least five values.
            QCOMPARE(between(ys, -banner->height(), 0) >= 5, !reducedMotion);
            QCOMPARE(between(ys, -banner->height(), 0) == 0, reducedMotion);
            QVERIFY(between(opacities, 0, 1) >= 5);
        };
        NotificationCenter::shared()->post(u"recordingStoppedDueToSilence"_s);
        follow(true);
        QCOMPARE(banner->y(), 0.0);
        // The shown banner pushes the pages down by its own height instead of covering them; once
        // it is dismissed they are back at 0.
        QCOMPARE(pages->y(), banner->height());
        QVERIFY(view.saveScreenshot(u"mainview-silence-banner-"_s + (reducedMotion ? u"reduced"_s : u"moved"_s)));
        view.click(view.findItem(u"dismissSilenceBanner"_s));
        follow(false);
        QVERIFY(!banner->isVisible());
        QCOMPARE(pages->y(), 0.0);
        QVERIFY(view.failOnWarning());
    }

    void navigationAndSilenceNotifications()
    {
        QuickTestWindow view;
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/MainView.qml"_s)));
        // A section given as a plain string is not followed: the view stays at home. The info
        // built by notificationInfo() below does switch the page.
        NotificationCenter::shared()->post(u"navigateToSection"_s, {{u"object"_s, u"history"_s}});
        QVERIFY(view.findItem(u"homeLoader"_s)->property("active").toBool());
        NotificationCenter::shared()->post(u"navigateToSection"_s,
                                           SidebarSections::notificationInfo(SidebarSection::Hotwords));
        QVERIFY(view.findItem(u"hotwordsLoader"_s)->property("active").toBool());

        QQuickItem *banner = view.findItem(u"silenceBanner"_s);
        QVERIFY(banner && !banner->isVisible());
        NotificationCenter::shared()->post(u"recordingStoppedDueToSilence"_s);
        // Posted twice on purpose: one click on dismiss further down must still be enough to hide
        // the banner.
        NotificationCenter::shared()->post(u"recordingStoppedDueToSilence"_s);
        QTRY_VERIFY(banner->isVisible());
        // The banner counts as visible while it is still fading in, so the screenshots wait for
        // the end of the animation.
        QVERIFY(view.waitForAnimations());
        view.setDark(false);
        QVERIFY(view.saveScreenshot(u"mainview-silence-banner-light"_s));
        view.setDark(true);
        QVERIFY(view.saveScreenshot(u"mainview-silence-banner-dark"_s));
        view.click(view.findItem(u"dismissSilenceBanner"_s));
        QTRY_VERIFY(!banner->isVisible());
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
            // Building the view may start the warm-up more than once, so the count reached here
            // becomes the base for the exact comparisons below.
            QVERIFY(started >= 1);
            const int shown = started;
            view.window()->hide();
            // Lets the events of the hiding arrive first, so that a start wrongly tied to them
            // would show in the count.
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
        // The starter is static and holds a reference to the local counter, so it must be cleared
        // before this function returns.
        MainViewModel::setWarmUpStarter({});
    }
};

ZANTOC_QUICK_TEST_MAIN(TestMainView)
#include "tst_mainview.moc"
