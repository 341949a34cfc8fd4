/*
 * Exercises WebhookService from body rendering to delivery, refusal, retry and teardown, using
 * real requests to a local WebhookReceiver. A test fills the fake settings, starts a send, lets
 * the event loop run until the send has ended, and then compares what the receiver recorded. The
 * service and the receiver share one FakeClock, so pauses and time limits pass only when a test
 * advances it, and arrival times can be compared exactly. Settings have to be in place before the
 * send starts; the service itself is built earlier, so it must not rely on values read at
 * construction.
 */
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "Speech/WebhookService.h"
#include "TestEnv.h"
#include "WebhookReceiver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The raw text differs from the default text, so a template that mixed up the two placeholders
// would show in the result.
WebhookPayload samplePayload(const QString &text = u"hello world"_s)
{
    WebhookPayload payload;
    payload.text = text;
    payload.rawText = u"hello world raw"_s;
    // The 750 ms are there to be dropped: the expected text is 08:15:30Z, where rounding would
    // give 08:15:31Z.
    payload.timestamp = QDateTime(QDate(2026, 3, 1), QTime(8, 15, 30, 750), Qt::UTC);
    payload.duration = 3.5;
    payload.recordingMode = u"PRESS_TOGGLE"_s;
    return payload;
}
}

class TestWebhook : public QObject
{
    Q_OBJECT

    struct Fixture {
        // Order matters: the service holds pointers to the three members above it and the receiver
        // one to the clock. Members are destroyed in reverse, so both go before what they point
        // to.
        FakeSettingsSuite settings;
        FakeClock clock;
        QNetworkAccessManager network;
        WebhookService service{&settings, &network, &clock};
        WebhookReceiver receiver{&clock};
        bool done = false;

        Fixture()
        {
            QVERIFY(receiver.listen());
            // Starting point for the tests: switched on and aimed at the receiver. A test
            // overrides single keys before it calls start().
            settings.values.insert(WebhookService::enabledKey, true);
            settings.values.insert(WebhookService::urlKey, receiver.url());
        }
        // The task is not kept, so the done flag is the way a test learns that the send has ended.
        // The callback writes through this, so the fixture has to outlive the send.
        void start(const WebhookPayload &payload = samplePayload())
        {
            done = false;
            service.send(payload).then([this] { done = true; });
        }
        // The test's own request to the receiver, answered: a request the service sent was answered before its
        // send() finished, so once this one is in, requests() holds everything the service sent.
        bool sentinelAnswered()
        {
            // The caller owns a reply from QNetworkAccessManager, hence the unique_ptr. The spy is
            // attached before the event loop runs, so the finished signal cannot be missed.
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(receiver.url(u"/sentinel"_s)))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            return finished.wait(10000);
        }
        // Comparing the whole list makes one unexpected request enough to fail a test.
        [[nodiscard]] QList<QByteArray> targets() const
        {
            QList<QByteArray> list;
            for (const WebhookReceiver::Request &request : receiver.requests())
                list.append(request.target);
            return list;
        }
    };

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void render_data()
    {
        QTest::addColumn<QString>("bodyTemplate");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("expected");
        const QString ts = u"2026-03-01T08:15:30Z"_s;
        QTest::newRow("default template")
            << WebhookService::defaultBodyTemplate << u"hi"_s << 3.5
            << QString::fromUtf8("{\"text\":\"hi\",\"timestamp\":\"2026-03-01T08:15:30Z\"}");
        QTest::newRow("quote and backslash")
            << u"{{text}}"_s << QString::fromUtf8("say \"a\\b\"") << 0.0 << QString::fromUtf8("say \\\"a\\\\b\\\"");
        QTest::newRow("line breaks and tab")
            << u"{{text}}"_s << u"a\nb\r\tc"_s << 0.0 << QString::fromUtf8("a\\nb\\r\\tc");
        QTest::newRow("other control characters")
            << u"{{text}}"_s << u"a\u0001b\u001fc\u007fd"_s << 0.0 << QString::fromUtf8("a\\u0001b\\u001fc\\u007fd");
        // Substitution is a single pass over the template. Replacing one placeholder after another
        // would expand the {{rawText}} that came in with the dictated text.
        QTest::newRow("placeholder inside dictated text stays")
            << u"{{text}}|{{rawText}}"_s << u"{{rawText}} at {{timestamp}}"_s << 0.0
            << u"{{rawText}} at {{timestamp}}|hello world raw"_s;
        QTest::newRow("unknown placeholder kept")
            << u"{{sessionId}} {{text}}"_s << u"x"_s << 0.0 << u"{{sessionId}} x"_s;
        QTest::newRow("every placeholder, repeated")
            << u"{{duration}} {{recordingMode}} {{timestamp}} {{text}}{{text}}"_s << u"t"_s << 12.0
            << u"12.00 PRESS_TOGGLE "_s + ts + u" tt"_s;
        // 0.125 is exact in binary and so a true tie between 0.12 and 0.13; the expected result is
        // the even digit.
        QTest::newRow("duration rounding") << u"{{duration}}"_s << u""_s << 0.125 << u"0.12"_s;
        // The placeholder is found inside the extra braces: one brace stays on each side of x, and
        // the unclosed pair at the end is copied as it is.
        QTest::newRow("brace noise") << u"{{{text}}}{{"_s << u"x"_s << 0.0 << u"{x}{{"_s;
        // Escaping applies to the inserted values alone. The template's own quotes and backslash
        // pass through, so a JSON template has to bring its own quotes around a placeholder.
        QTest::newRow("template not escaped")
            << QString::fromUtf8("\"{{text}}\" \\ ") << u"q"_s << 0.0 << QString::fromUtf8("\"q\" \\ ");
    }
    void render()
    {
        QFETCH(QString, bodyTemplate);
        QFETCH(QString, text);
        QFETCH(double, duration);
        QFETCH(QString, expected);
        WebhookPayload payload = samplePayload(text);
        payload.duration = duration;
        QCOMPARE(WebhookService::renderBody(bodyTemplate, payload), expected);
    }

    void hostileTextStaysValidJson()
    {
        // The text tries to close its JSON string and add a key "x". It also carries a NUL, which
        // survives because the _s literal keeps its length instead of stopping at the first zero.
        const QString hostile = u"\"}, \"x\": 1, {\\ \n\r\t\u0000\u0007\u001b[31m {{rawText}} 中文 🎤"_s;
        const QString body = WebhookService::renderBody(
            QString::fromUtf8("{\"text\":\"{{text}}\",\"raw\":\"{{rawText}}\",\"mode\":\"{{recordingMode}}\"}"),
            samplePayload(hostile));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value(u"text"_s).toString(), hostile);
        // Three members means that "x" stayed inside the text and did not become a key.
        QCOMPARE(doc.object().size(), 3);
    }

    void refusedTargets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("expectRefusal");
        // QNetworkAccessManager can write local files through PUT, so this row points into the
        // temporary directory, where a written file would be noticed.
        QTest::newRow("file url") << u"file://%1/written.json"_s << u"PUT"_s << true;
        QTest::newRow("javascript url") << u"javascript:alert(1)"_s << u"POST"_s << true;
        QTest::newRow("ftp url") << u"ftp://127.0.0.1/x"_s << u"POST"_s << true;
        // QUrl reads "localhost" as the scheme here and 8080 as the path, so it is not an http
        // address.
        QTest::newRow("scheme-looking host") << u"localhost:8080"_s << u"POST"_s << true;
        QTest::newRow("not a url") << u"not a url"_s << u"POST"_s << true;
        QTest::newRow("no host") << u"http://"_s << u"POST"_s << true;
        // A line break in the method would end the request line early and turn the rest into a
        // header. The null url leaves the receiver's address in place, so the method alone causes
        // the refusal.
        QTest::newRow("method with CR/LF") << QString() << u"POST\r\nX-Injected: 1"_s << true;
        QTest::newRow("method with space") << QString() << u"PO ST"_s << true;
        QTest::newRow("empty method") << QString() << u""_s << true;
        // No address counts as nothing to do: the send ends without a request and without the
        // signal.
        QTest::newRow("empty url sends nothing silently") << u""_s << u"POST"_s << false;
    }
    void refusedTargets()
    {
        QFETCH(QString, url);
        QFETCH(QString, method);
        QFETCH(bool, expectRefusal);
        QTemporaryDir dir;
        Fixture f;
        // Null means "keep the fixture's address", while an empty url is not null and replaces it.
        if (!url.isNull())
            f.settings.values.insert(WebhookService::urlKey, url.contains(u"%1"_s) ? url.arg(dir.path()) : url);
        f.settings.values.insert(WebhookService::methodKey, method);
        QSignalSpy refused(&f.service, &WebhookService::sendRefused);
        f.start();
        QTRY_VERIFY(f.done);
        QCOMPARE(refused.count(), expectRefusal ? 1 : 0);
        if (expectRefusal)
            QVERIFY(!refused.first().first().toString().isEmpty());
        // A refusal is final: neither a retry pause nor a request time limit may be left waiting.
        QCOMPARE(f.clock.pendingCount(), 0);
        QVERIFY(f.sentinelAnswered());
        QCOMPARE(f.targets(), QList<QByteArray>{"/sentinel"});
        QVERIFY(!QFile::exists(dir.path() + u"/written.json"_s));
    }

    void disabledSendsNothing_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::newRow("absent") << QVariant();
        QTest::newRow("false") << QVariant(false);
        // QVariant would convert the text "true" to a true bool, so this row requires a check of
        // the stored type.
        QTest::newRow("text true") << QVariant(u"true"_s);
    }
    void disabledSendsNothing()
    {
        QFETCH(QVariant, enabled);
        Fixture f;
        f.settings.values.insert(WebhookService::enabledKey, enabled);
        // The fixture has already set the key to true, so the "absent" row must take it out; an
        // invalid value under the key would be a different case.
        if (!enabled.isValid())
            f.settings.values.remove(WebhookService::enabledKey);
        f.start();
        QTRY_VERIFY(f.done);
        QVERIFY(f.sentinelAnswered());
        QCOMPARE(f.targets(), QList<QByteArray>{"/sentinel"});
    }

    void deliversToReceiver()
    {
        Fixture f;
        f.start(samplePayload(u"line one\nsaid \"hi\" \\ done"_s));
        QTRY_VERIFY_WITH_TIMEOUT(f.done, 10000);
        QCOMPARE(f.receiver.requests().size(), 1);
        const WebhookReceiver::Request &request = f.receiver.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/hook"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Zantoc-Webhook/1.0"));
        QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(
            request.body,
            QByteArray("{\"text\":\"line one\\nsaid \\\"hi\\\" \\\\ done\",\"timestamp\":\"2026-03-01T08:15:30Z\"}"));
        // Parsing the body gives back the original line break, quotes and backslash, so the
        // escaping loses nothing.
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value(u"text"_s).toString(),
                 u"line one\nsaid \"hi\" \\ done"_s);
    }

    void methodAndBody_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("hasBody");
        QTest::newRow("GET has no body") << u"GET"_s << false;
        // The comparison with GET is case-sensitive, and the method goes out as spelled: "get"
        // arrives in lower case and keeps its body.
        QTest::newRow("get lower case has a body") << u"get"_s << true;
        QTest::newRow("PUT") << u"PUT"_s << true;
        QTest::newRow("PATCH") << u"PATCH"_s << true;
    }
    void methodAndBody()
    {
        QFETCH(QString, method);
        QFETCH(bool, hasBody);
        Fixture f;
        f.settings.values.insert(WebhookService::methodKey, method);
        f.settings.values.insert(WebhookService::bodyTemplateKey, u"{{text}}/{{duration}}"_s);
        f.start();
        QTRY_VERIFY_WITH_TIMEOUT(f.done, 10000);
        QCOMPARE(f.receiver.requests().size(), 1);
        const WebhookReceiver::Request &request = f.receiver.requests().first();
        QCOMPARE(request.method, method.toLatin1());
        // The content type is expected on GET too, although no body follows it.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, hasBody ? QByteArray("hello world/3.50") : QByteArray());
    }

    // Attempts and their arrival times on the fake clock: pauses of 2 s and 4 s, at most three attempts.
    void retryTimeline_data()
    {
        using Answer = WebhookReceiver::Answer;
        // Each answer serves one attempt, in order; arrivals are milliseconds on the fake clock.
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<QList<qint64>>("arrivals");
        QTest::newRow("200") << QList<Answer>{{200}} << QList<qint64>{0};
        // Following the redirect would add a second arrival. Like the 404, it ends the send after
        // one attempt.
        QTest::newRow("302 not followed") << QList<Answer>{{302, false, "/elsewhere"}} << QList<qint64>{0};
        QTest::newRow("404") << QList<Answer>{{404}} << QList<qint64>{0};
        QTest::newRow("503 x3") << QList<Answer>{{503}, {503}, {503}} << QList<qint64>{0, 2000, 6000};
        QTest::newRow("503 then 200") << QList<Answer>{{503}, {200}} << QList<qint64>{0, 2000};
        // A hanging attempt costs the request limit plus the pause: 10000 + 2000 = 12000. In the
        // next row the second hang adds 10000 + 4000, which gives 26000.
        QTest::newRow("hang past the limit") << QList<Answer>{{200, true}, {200}} << QList<qint64>{0, 12000};
        QTest::newRow("hang three times")
            << QList<Answer>{{200, true}, {200, true}, {200, true}} << QList<qint64>{0, 12000, 26000};
    }
    void retryTimeline()
    {
        QFETCH(QList<WebhookReceiver::Answer>, answers);
        QFETCH(QList<qint64>, arrivals);
        Fixture f;
        f.receiver.script(answers);
        f.start();
        // Drive the fake clock from one pending pause to the next, waiting for the real network in between.
        int answered = 0;
        // The bound of ten keeps a service that never stops retrying from looping here forever.
        while (!f.done && answered < 10) {
            QTRY_VERIFY_WITH_TIMEOUT(f.done || f.receiver.requests().size() > answered, 10000);
            if (f.done)
                break;
            const bool hang = answers.value(answered).hang;
            ++answered;
            if (hang) {
                // The clock has not moved since this attempt began, so the whole limit must still
                // lie ahead. Advancing by exactly that much makes the attempt time out.
                QCOMPARE(f.clock.nextDueIn(), WebhookService::requestTimeoutMs);
                f.clock.advance(WebhookService::requestTimeoutMs);
            }
            // A running request keeps its time limit on the clock as well. Only something due
            // sooner than that limit is the pause, 2000 or 4000 against 10000; advancing too early
            // would time the request out instead.
            QTRY_VERIFY_WITH_TIMEOUT(
                f.done || (f.clock.pendingCount() > 0 && f.clock.nextDueIn() < WebhookService::requestTimeoutMs),
                10000);
            if (f.done)
                break;
            f.clock.advance(f.clock.nextDueIn());
        }
        QTRY_VERIFY_WITH_TIMEOUT(f.done, 10000);
        QList<qint64> seen;
        for (const auto &request : f.receiver.requests())
            seen.append(request.arrivalMs);
        QCOMPARE(seen, arrivals);
        // Time limits of finished attempts must be taken off the clock too.
        QCOMPARE(f.clock.pendingCount(), 0);
    }

    // Nobody awaits a dictation's webhook. When the app quits with one still waiting for its answer or for its next
    // attempt, the send still comes to an end (a coroutine left suspended is memory never given back), sends
    // nothing more, and leaves nothing on the clock.
    void sendEndsWhenTheServiceGoesAway_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("waiting for the answer") << true;
        QTest::newRow("waiting to try again") << false;
    }
    void sendEndsWhenTheServiceGoesAway()
    {
        QFETCH(bool, hang);
        // A hanging answer holds the send inside its request; a 503 moves it on to the pause
        // before the second attempt.
        const WebhookReceiver::Answer answer = hang ? WebhookReceiver::Answer{200, true} : WebhookReceiver::Answer{503};
        FakeSettingsSuite settings;
        FakeClock clock;
        QNetworkAccessManager network;
        WebhookReceiver receiver(&clock);
        QVERIFY(receiver.listen());
        // The second answer is there so that an unwanted further attempt would be served and
        // recorded.
        receiver.script({answer, {200}});
        settings.values.insert(WebhookService::enabledKey, true);
        settings.values.insert(WebhookService::urlKey, receiver.url());
        // Held by pointer so that it can be destroyed while the settings, network, clock and
        // receiver live on.
        auto service = std::make_unique<WebhookService>(&settings, &network, &clock);

        QCoro::Task<> send = service->send(samplePayload());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.requests().size(), 1, 10000);
        if (!hang) // the answer has come in once the pause before the next attempt is on the clock
            QTRY_VERIFY_WITH_TIMEOUT(clock.pendingCount() > 0 && clock.nextDueIn() < WebhookService::requestTimeoutMs,
                                     10000);
        // Without this the checks below could pass on a send that had already finished by itself.
        QVERIFY(!send.isReady());

        service.reset();
        // No event loop runs between the reset and this check, so the send has to end within the
        // destructor itself.
        QVERIFY(send.isReady());
        QCOMPARE(clock.pendingCount(), 0);
        // A minute exceeds every pause and limit, and the short real wait lets a stray attempt
        // reach the receiver before the count is checked.
        clock.advance(60000);
        QTest::qWait(50);
        QCOMPARE(receiver.requests().size(), 1);
    }

private:
    std::unique_ptr<TestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestWebhook)
#include "tst_webhook.moc"
