/*
 * Tests the update flow from the feed to the prompt and the window's attention request. The
 * delegate is first called directly, then an UpdateChecker is run against a local DevServer over
 * real HTTP, first with a recording presenter and later with the real dialogs. Two kinds of
 * waiting follow each other: checkFinished is awaited for the reply, then Harness::settle runs the
 * delegate's queued effects, and only then is window.calls complete. Check intervals run on the
 * fake clock, so hours pass at once.
 */
#include "Core/LanguageManager.h"
#include "Core/NotificationCenter.h"
#include "DevServer.h"
#include "FakeAttentionWindow.h"
#include "FakeClock.h"
#include "Installed.h"
#include "Shell/AttentionManager.h"
#include "Shell/UpdateChecker.h"
#include "Shell/UpdatePromptDialogs.h"
#include "Shell/UpdatePromptPresenter.h"
#include "Shell/UpdateUserDriverDelegate.h"
#include "TestEnv.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Records prompts without showing a window. The first string of each call is ignored, so the tests
// do not fix it.
class FakePresenter : public UpdatePromptPresenter
{
public:
    QStringList shown; // "alert:<text>" or "update:<text>"
    // Empty until showUpdate is called. Calling it plays the user answering the prompt; a later
    // update replaces it.
    std::function<void()> attended;

    void showAlert(const QString &, const QString &text) override { shown << u"alert:"_s + text; }
    void showUpdate(const QString &, const QString &text, std::function<void()> onAttended) override
    {
        shown << u"update:"_s + text;
        attended = std::move(onAttended);
    }
};

// Wires the delegate, the attention manager and their fakes together. Members are declared in
// order of use: the manager points to the window, clock and notifications, so they come before it.
// The checker made here holds pointers into the harness, so a test declares the harness first and
// the checker after it.
struct Harness {
    FakeAttentionWindow window;
    FakeClock clock;
    NotificationCenter notifications;
    AttentionManager attention{&window, &clock, &notifications};
    UpdateUserDriverDelegate delegate;
    FakePresenter presenter;
    QNetworkAccessManager network;

    // The delegate is built without arguments and finds the manager through this process-wide
    // instance, so only one harness can be active at a time.
    Harness() { AttentionManager::install(&attention); }
    ~Harness() { AttentionManager::install(nullptr); }

    // The default version, 1.2.0, is what the feed rows are compared with.
    std::unique_ptr<UpdateChecker> checker(const QUrl &feed, const QString &version = u"1.2.0"_s)
    {
        return std::make_unique<UpdateChecker>(UpdateChecker::Dependencies{feed, QVersionNumber::fromString(version),
                                                                           &network, &clock, &presenter, &delegate});
    }
    // The delegate's effects run queued on the main thread.
    void settle() { QCoreApplication::processEvents(); }
};
} // namespace

class TestUpdates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Calls the delegate directly, without a checker or network, to fix the order of requests,
    // activations and cancellations.
    void delegateAnswers()
    {
        Harness h;
        QVERIFY(h.delegate.supportsGentleScheduledUpdateReminders());
        QVERIFY(h.delegate.standardUserDriverShouldHandleShowingScheduledUpdate());

        // A scheduled check found an update: one attention request, then activation; the call returns first.
        h.delegate.standardUserDriverWillHandleShowingUpdate(false);
        QVERIFY(h.window.calls.isEmpty());
        h.settle();
        QCOMPARE(h.window.calls, (QStringList{u"request"_s, u"activate"_s}));

        // A second notice before the user attends makes no second request.
        h.delegate.standardUserDriverWillHandleShowingUpdate(false);
        h.settle();
        QCOMPARE(h.window.calls, (QStringList{u"request"_s, u"activate"_s, u"activate"_s}));

        h.delegate.standardUserDriverDidReceiveUserAttention();
        h.settle();
        // The cancellation carries the number of the request made above. The manager then holds no
        // number, which is what lets a later notice make a new request.
        QCOMPARE(h.window.calls.last(), u"cancel:1"_s);
        QVERIFY(!h.attention.attentionRequestNumber());

        // The user's own check only activates; so does a modal alert.
        h.window.calls.clear();
        h.delegate.standardUserDriverWillHandleShowingUpdate(true);
        h.delegate.standardUserDriverWillShowModalAlert();
        h.settle();
        QCOMPARE(h.window.calls, (QStringList{u"activate"_s, u"activate"_s}));
    }

    void withoutAFeedTheUserLearnsWhereUpdatesComeFrom()
    {
        TestEnv env;
        Harness h;
        // An empty URL stands for a build without an update feed.
        auto checker = h.checker(QUrl());
        checker->setAutomaticCheckInterval(7200);
        QCOMPARE(checker->automaticCheckInterval(), 7200);
        // Nothing is scheduled without a feed.
        QCOMPARE(h.clock.pendingCount(), 0);

        checker->checkForUpdates();
        h.settle();
        QCOMPARE(h.presenter.shown.size(), 1);
        QVERIFY(h.presenter.shown.first().startsWith(u"alert:"_s));
        // Only the key phrase is matched here; the translated text below is compared whole.
        QVERIFY(h.presenter.shown.first().contains(u"package manager"_s));
        QCOMPARE(h.window.calls, QStringList{u"activate"_s});

        // The prompt is written in the UI language of the moment it is shown.
        const InstalledSettings settings; // the language manager reads the stored UI language
        // Made after the checker and its first alert, so a text stored earlier would still be
        // English and fail the comparison.
        LanguageManager language;
        language.installBundleOverride();
        language.setLanguage(u"zh-Hans"_s);
        checker->checkForUpdates();
        h.settle();
        QCOMPARE(h.presenter.shown.last(), u"alert:Zantoc 通过系统的软件包管理器更新。请用它安装新版本。"_s);
    }

    // The rows combine who asked with what the feed says about version 1.2.0. A scheduled check
    // speaks up only for a newer version and stays silent otherwise, while each check by the user
    // ends in one prompt. Only the scheduled, newer row makes an attention request, since the user
    // who asked is already there.
    void feedAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<QString>("prompt"); // prefix of what is shown, empty: nothing
        QTest::addColumn<QStringList>("attention");
        QTest::newRow("scheduled, newer")
            << QByteArray(R"({"version":"1.3.0"})") << 200 << false << u"update:Zantoc 1.3.0 is available"_s
            << QStringList{u"request"_s, u"activate"_s};
        // Segments are compared as numbers: 10 is greater than 2, so 1.10 is newer than 1.2.0.
        // Compared as text, it would come first and the update would be missed.
        QTest::newRow("user, newer") << QByteArray(R"({"version":"1.10"})") << 200 << true
                                     << u"update:Zantoc 1.10 is available"_s << QStringList{u"activate"_s};
        QTest::newRow("scheduled, same") << QByteArray(R"({"version":"1.2.0"})") << 200 << false << QString()
                                         << QStringList{};
        // The missing last segment must not make 1.2 look newer than 1.2.0.
        QTest::newRow("user, same") << QByteArray(R"({"version":"1.2"})") << 200 << true
                                    << u"alert:You're up to date."_s << QStringList{u"activate"_s};
        QTest::newRow("user, garbage") << QByteArray("<rss/>") << 200 << true << u"alert:The update check failed"_s
                                       << QStringList{u"activate"_s};
        // QVersionNumber::fromString stops at the first character that doesn't fit and would
        // return 9.9 here. The text after it has to make the whole answer invalid, not offer
        // version 9.9.
        QTest::newRow("user, version with junk") << QByteArray(R"({"version":"9.9; rm -rf"})") << 200 << true
                                                 << u"alert:The update check failed"_s << QStringList{u"activate"_s};
        // A failed scheduled check is dropped without a prompt or an attention request.
        QTest::newRow("scheduled, server error") << QByteArray("{}") << 500 << false << QString() << QStringList{};
    }

    void feedAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, userInitiated);
        QFETCH(QString, prompt);
        QFETCH(QStringList, attention);
        TestEnv env;
        DevServer server;
        QVERIFY(server.listen());
        server.addRoute("GET", u"/feed.json"_s, [&](const QHttpServerRequest &request, QTcpSocket *socket) {
            DevServer::respond(request, socket, status, body);
        });
        Harness h;
        auto checker = h.checker(QUrl(server.origin() + u"/feed.json"_s));
        // Connected before the check starts, so its end can't be missed.
        QSignalSpy finished(checker.get(), &UpdateChecker::checkFinished);
        if (userInitiated)
            checker->checkForUpdates();
        else
            checker->checkInBackground();
        QVERIFY(finished.wait(10000));
        // checkFinished says only that the reply was handled; the delegate's effects are still
        // queued.
        h.settle();
        if (prompt.isEmpty()) {
            QVERIFY2(h.presenter.shown.isEmpty(), qPrintable(h.presenter.shown.join(u'|')));
        } else {
            QCOMPARE(h.presenter.shown.size(), 1);
            QVERIFY2(h.presenter.shown.first().startsWith(prompt), qPrintable(h.presenter.shown.first()));
        }
        QCOMPARE(h.window.calls, attention);
        // Nothing but the feed was fetched.
        QCOMPARE(server.requestsTo(u"/feed.json"_s).size(), 1);

        // Answering the update prompt ends the attention request.
        if (prompt.startsWith(u"update:"_s) && !userInitiated) {
            // Only the scheduled row gets here: a check by the user made no request, so there
            // would be nothing to cancel.
            h.presenter.attended();
            h.settle();
            QCOMPARE(h.window.calls.last(), u"cancel:1"_s);
        }
    }

    // The app's own prompts: an update notice ends when the user answers it or when another prompt takes its
    // place, and its attention request ends with it, so that a later request (a session expiry's) is made again.
    void promptEndsItsAttention_data()
    {
        QTest::addColumn<QString>("next"); // what follows the scheduled check's update notice
        QTest::addColumn<QString>("shown"); // the one prompt on screen afterwards
        QTest::newRow("the user answers") << u"answer"_s << QString();
        QTest::newRow("an alert replaces it") << u"alert"_s << u"The update check failed. Try again later."_s;
        // No prompt is left at the end, because the answer closes the newer notice and the older
        // one went when it was replaced.
        QTest::newRow("a newer notice replaces it, then is answered") << u"update"_s << QString();
    }
    void promptEndsItsAttention()
    {
        QFETCH(QString, next);
        QFETCH(QString, shown);
        TestEnv env;
        DevServer server;
        QVERIFY(server.listen());
        // The route captures status and body by reference, so changing them below changes the
        // server's next reply.
        int status = 200;
        QByteArray body = R"({"version":"1.3.0"})";
        server.addRoute("GET", u"/feed.json"_s, [&](const QHttpServerRequest &request, QTcpSocket *socket) {
            DevServer::respond(request, socket, status, body);
        });
        Harness h;
        // The notification posted at the end has to reach the manager, so this test starts it.
        h.attention.start();
        // The real dialogs take the place of the harness's recording presenter, which is why the
        // checker is built by hand. They are declared before it and so outlive it.
        UpdatePromptDialogs dialogs;
        UpdateChecker checker(UpdateChecker::Dependencies{QUrl(server.origin() + u"/feed.json"_s), QVersionNumber(1, 2),
                                                          &h.network, &h.clock, &dialogs, &h.delegate});
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        // Counts only visible boxes, since a closed one may exist until its deferred deletion
        // runs.
        const auto boxes = [] {
            QList<QMessageBox *> visible;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    visible.append(box);
            return visible;
        };
        // Clicks OK on the one prompt on screen.
        const auto answer = [&] {
            const QList<QMessageBox *> visible = boxes();
            // With no box or several there is no clear one to click; false then fails the caller's
            // check.
            if (visible.size() != 1)
                return false;
            visible.first()->button(QMessageBox::Ok)->click();
            return true;
        };

        checker.checkInBackground();
        QVERIFY(finished.wait(10000));
        h.settle();
        QCOMPARE(h.window.calls, (QStringList{u"request"_s, u"activate"_s}));
        // The request has to be open here, or the checks that it ends would pass without testing
        // anything.
        QVERIFY(h.attention.attentionRequestNumber());

        if (next == u"answer"_s) {
            QVERIFY(answer());
        } else if (next == u"alert"_s) {
            // The user's check now gets a server error, and its alert takes the place of the
            // update notice.
            status = 500;
            checker.checkForUpdates();
            QVERIFY(finished.wait(10000));
        } else {
            body = R"({"version":"1.4.0"})";
            checker.checkInBackground();
            QVERIFY(finished.wait(10000));
            h.settle();
            // One box, with the new version in its text: the 1.3.0 notice was taken down, not
            // covered.
            QCOMPARE(boxes().size(), 1);
            QVERIFY(boxes().first()->text().contains(u"1.4.0"_s));
            QVERIFY(answer());
        }
        h.settle();
        // Processing events does not by itself run deletions deferred from here. Flushing them
        // makes sure closed boxes are really gone before the final checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(boxes().size(), shown.isEmpty() ? 0 : 1);
        if (!shown.isEmpty())
            QCOMPARE(boxes().first()->text(), shown);
        // Holds even in the alert row, where a prompt is still on screen: the request belonged to
        // the notice, not to what replaced it.
        QVERIFY(!h.attention.attentionRequestNumber());

        h.window.calls.clear();
        // Proves the state is usable again. Were the old request still held, this one would be
        // swallowed, like the second notice in delegateAnswers.
        h.notifications.post(u"zantoc.sessionExpired"_s);
        QTRY_COMPARE(h.window.calls, QStringList{u"request"_s});
        QVERIFY(h.attention.attentionRequestNumber());
    }

    void scheduledChecksRunEveryInterval()
    {
        TestEnv env;
        DevServer server;
        QVERIFY(server.listen());
        // Version 0.1 is older than 1.2.0, so these checks succeed without a prompt.
        server.addRoute("GET", u"/feed.json"_s, [](const QHttpServerRequest &request, QTcpSocket *socket) {
            DevServer::respond(request, socket, 200, R"({"version":"0.1"})");
        });
        Harness h;
        auto checker = h.checker(QUrl(server.origin() + u"/feed.json"_s));
        QSignalSpy finished(checker.get(), &UpdateChecker::checkFinished);
        checker->setAutomaticCheckInterval(7200);
        // The interval is in seconds and the clock in milliseconds. This stops one second short of
        // 7200 s, and the next 1000 ms reach it.
        h.clock.advance(7199 * 1000);
        QCOMPARE(finished.size(), 0);
        h.clock.advance(1000);
        QVERIFY(finished.wait(10000));
        // A second full interval shows that the check is scheduled again, not just once.
        h.clock.advance(7200 * 1000);
        // QSignalSpy::wait waits for a new signal and would time out if the second one had already
        // come, so the count is looked at first.
        QVERIFY(finished.size() == 2 || finished.wait(10000));
        QCOMPARE(server.requestsTo(u"/feed.json"_s).size(), 2);
        QVERIFY(h.presenter.shown.isEmpty());
    }
};

QTEST_MAIN(TestUpdates)
#include "tst_updates.moc"
