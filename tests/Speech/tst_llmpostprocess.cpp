/*
 * Runs an LLMPostprocess client against a local DevServer and checks the request JSON, how each
 * kind of answer becomes a text or a typed error, what gets printed, and when the call gives up.
 * Most of the network tests build a Fixture, script the server with setScenario, start the request
 * through run() and then read three records: the TaskOutcome, the requests the server recorded and
 * the printed lines. The scenario has to be set before the request starts, because the answer
 * depends on it. The time limit is tested on a FakeClock that the test moves by hand, while the
 * HTTP traffic itself runs in real time.
 */
#include "Account/ApiSession.h"
#include "Account/AuthError.h"
#include "Account/TransportError.h"
#include "DevServer.h"
#include "FakeClock.h"
#include "FakeTokenProvider.h"
#include "PostprocessRoutes.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/LLMPostprocessError.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Lets a Request be the type of a test data column: QTest::addColumn and QFETCH find a column's
// type through Qt's meta-type system.
Q_DECLARE_METATYPE(LLMPostprocess::Request)

enum class Expect { Text, Decoding, Http };
namespace {
const QString s_path = u"/api/v1/llm/postprocess"_s;

// Text that is not a JSON object comes out as an empty object, so a broken body shows up as a
// failed comparison in body() and not as a crash.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The smallest request the tests use: a text and a voice mode. The other fields keep their
// defaults, and the first row of body_data() shows that none of them reaches the JSON in that
// state.
LLMPostprocess::Request dictation(const QString &text = u"hello world"_s)
{
    LLMPostprocess::Request request;
    request.text = text;
    request.voiceMode = u"dictation"_s;
    return request;
}
}

class TestLLMPostprocess : public QObject
{
    Q_OBJECT

    struct Fixture {
        // The order of these members counts. They are destroyed from last to first, so the client
        // goes before the ApiSession whose address it was given.
        DevServer server;
        FakeClock sessionClock;
        ApiSession api{&sessionClock, nullptr};
        FakeTokenProvider tokens;
        std::unique_ptr<LLMPostprocess> client;
        QStringList printed;

        Fixture()
        {
            QVERIFY(server.listen());
            api.setTokenProvider(&tokens);
            client = std::make_unique<LLMPostprocess>(server.origin(), &api);
            // Keeps the lines in the order they were printed; the tests rely on it when they take
            // first() for the start of a call and last() for its final line.
            client->setOutput([this](const QString &line) { printed.append(line); });
        }
        std::shared_ptr<TaskOutcome<QString>> run(const LLMPostprocess::Request &request)
        {
            auto outcome = TaskOutcomes::start(client->postprocess(request));
            // The QTRY macro leaves the enclosing function with a plain return when it fails,
            // which would not compile in a function that returns a value. Inside the lambda it
            // ends only the lambda: after a timeout the test is marked as failed and run() still
            // hands back the unfinished outcome.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 15000); }();
            return outcome;
        }
    };

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    // Pairs a request with the JSON it has to become. The rows mostly settle which fields vanish
    // when unset, which vanish when empty, and which are sent even though they are empty.
    void body_data()
    {
        QTest::addColumn<LLMPostprocess::Request>("request");
        QTest::addColumn<QString>("expected");
        // The config object is the same for each row but for the voice mode, which arg() puts in
        // place of %1.
        const QString config =
            QString::fromUtf8("\"config\":{\"mode\":\"clean\",\"voiceMode\":\"%1\",\"features\":{\"correction\":true,"
                              "\"formatting\":true,\"hotwords\":true,\"rewrite\":false}}");
        // Left without its closing brace on purpose: a row adds its optional fields and then the
        // brace, or the brace alone.
        const QString dictationHead =
            QString::fromUtf8("{\"text\":\"hello world\",\"stream\":false,") + config.arg(u"dictation"_s);

        QTest::newRow("dictation, nothing optional") << dictation() << dictationHead + u"}"_s;

        LLMPostprocess::Request translation = dictation();
        translation.voiceMode = u"translation"_s;
        translation.translationInstruction = u"Translate the result into Japanese."_s;
        // Set but empty, which is not the same as unset: the expected JSON carries
        // "speechLanguage":"" here, while the dictation row above has no such key.
        translation.speechLanguage = u""_s;
        QTest::newRow("translation, empty language sent")
            << translation
            << QString::fromUtf8("{\"text\":\"hello world\",\"stream\":false,") + config.arg(u"translation"_s)
                + QString::fromUtf8(
                    ",\"speechLanguage\":\"\",\"translationInstruction\":\"Translate the result into Japanese.\"}");

        LLMPostprocess::Request full = dictation();
        // The five values are, in this order, the app name, its bundle id, the window title, the
        // URL and the selected text, as the expected JSON below shows.
        full.context =
            PostprocessContext{u"Editor"_s, u"org.kde.kate"_s, u"notes.txt"_s, u"https://example.org/"_s, u"sel"_s};
        full.speechLanguage = u"en-US"_s;
        full.identityContext = u"Doctor — Medical terms"_s;
        full.identityId = u"doctor"_s;
        full.hotwords = QStringList{u"Zantoc"_s, u"Qt"_s};
        // Three forms of a rule. The first has all its parts; the second has an empty list and an
        // empty note, the third has neither set. The last two both shrink to an object with
        // "correct" alone, so empty and unset mean the same here.
        full.corrections = QList<CorrectionRule>{
            {u"Kubernetes"_s, QStringList{u"cooper netties"_s, u"cube"_s}, u"container tool"_s},
            {u"Qt"_s, QStringList{}, u""_s},
            {u"QML"_s, std::nullopt, std::nullopt},
        };
        QTest::newRow("every field")
            << full
            << dictationHead
                + QString::fromUtf8(",\"speechLanguage\":\"en-US\",\"context\":{\"app\":{\"name\":\"Editor\","
                                    "\"bundleId\":\"org.kde.kate\"},")
                + QString::fromUtf8(
                    "\"windowTitle\":\"notes.txt\",\"url\":\"https://example.org/\",\"selectedText\":\"sel\"},")
                + QString::fromUtf8("\"corrections\":[{\"correct\":\"Kubernetes\",\"misheard\":[\"cooper "
                                    "netties\",\"cube\"],\"note\":\"container tool\"},")
                + QString::fromUtf8("{\"correct\":\"Qt\"},{\"correct\":\"QML\"}],\"hotwords\":[\"Zantoc\",\"Qt\"],")
                + QString::fromUtf8("\"identityContext\":\"Doctor — Medical terms\",\"identityId\":\"doctor\"}");

        // A bundle id without an app name is not worth a context object: the expected body is that
        // of a plain dictation.
        LLMPostprocess::Request bundleOnly = dictation();
        bundleOnly.context =
            PostprocessContext{std::nullopt, u"org.kde.kate"_s, std::nullopt, std::nullopt, std::nullopt};
        QTest::newRow("bundle id alone sends no context") << bundleOnly << dictationHead + u"}"_s;

        LLMPostprocess::Request appOnly = dictation();
        // The app name decides whether there is an "app" entry. With it set, an unset bundle id
        // goes out as an empty string. The empty window title and selection are kept as well, and
        // only the unset URL has no key.
        appOnly.context = PostprocessContext{u"Editor"_s, std::nullopt, u""_s, std::nullopt, u""_s};
        QTest::newRow("app without bundle id, empty fields kept") << appOnly
                                                                  << dictationHead
                + QString::fromUtf8(",\"context\":{\"app\":{\"name\":\"Editor\",\"bundleId\":\"\"},\"windowTitle\":"
                                    "\"\",\"selectedText\":\"\"}}");

        // Here the window title is enough to keep the context object, but the bundle id is still
        // dropped for want of an app name.
        LLMPostprocess::Request bundleAndTitle = dictation();
        bundleAndTitle.context =
            PostprocessContext{std::nullopt, u"org.kde.kate"_s, u"t"_s, std::nullopt, std::nullopt};
        QTest::newRow("bundle id without app name: no app entry")
            << bundleAndTitle << dictationHead + QString::fromUtf8(",\"context\":{\"windowTitle\":\"t\"}}");

        // Everything is set and everything is empty. Unlike an empty speechLanguage, empty
        // identity texts leave no key behind, and neither do empty lists or a context with no
        // value in it.
        LLMPostprocess::Request empties = dictation();
        empties.context = PostprocessContext{};
        empties.corrections = QList<CorrectionRule>{};
        empties.hotwords = QStringList{};
        empties.identityContext = u""_s;
        empties.identityId = u""_s;
        QTest::newRow("empty lists and identity left out") << empties << dictationHead + u"}"_s;

        // The _s literal takes its length from the compiler, so the NUL in the middle stays part
        // of the text and does not end it. The braces must go out as they stand, since nothing may
        // treat them as a placeholder.
        LLMPostprocess::Request hostile = dictation(u"quote \" backslash \\ newline \n nul \u0000 {{text}}"_s);
        QTest::newRow("hostile text is escaped")
            << hostile
            << QString::fromUtf8(
                   "{\"text\":\"quote \\\" backslash \\\\ newline \\n nul \\u0000 {{text}}\",\"stream\":false,")
                + config.arg(u"dictation"_s) + u"}"_s;
    }
    // Checks the serialised bytes without any network. Both sides are parsed before they are
    // compared, so the order of the keys is free; defaultAnswerAppliesCorrections() ties these
    // bytes to the ones really sent.
    void body()
    {
        QFETCH(LLMPostprocess::Request, request);
        QFETCH(QString, expected);
        const QByteArray bytes = LLMPostprocess::serializeBody(request);
        // A line break inside the text has to be escaped in JSON, so a raw one in the bytes could
        // come only from indented output.
        QVERIFY2(!bytes.contains('\n'), "compact JSON");
        QJsonParseError error{};
        const QJsonObject wanted = QJsonDocument::fromJson(expected.toUtf8(), &error).object();
        // Guards the row itself: a typing slip in the expected JSON would otherwise turn into an
        // empty object and give a misleading difference.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(parse(bytes), wanted);
        // The round trip must return the text whole, including the quote, the backslash, the line
        // break and the NUL of the last row.
        QCOMPARE(parse(bytes).value(u"text"_s).toString(), request.text);
    }

    // The name is what counts: without one there is no context, even with a description. An unset
    // description gives the bare name, whereas an empty one still brings the dash, so "Doctor"
    // with "" reads "Doctor — ".
    void identityContext()
    {
        QCOMPARE(LLMPostprocess::identityContext(std::nullopt, u"desc"_s), std::nullopt);
        QCOMPARE(LLMPostprocess::identityContext(u"Doctor"_s, std::nullopt), std::optional<QString>(u"Doctor"_s));
        QCOMPARE(LLMPostprocess::identityContext(u"Doctor"_s, u""_s), std::optional<QString>(u"Doctor — "_s));
        QCOMPARE(LLMPostprocess::identityContext(u"Doctor"_s, u"Medical"_s),
                 std::optional<QString>(u"Doctor — Medical"_s));
    }

    // With no scenario set, the server answers with the request's own text after applying its
    // corrections. The blanks and the line break around the text are gone in the result, and
    // "cooper netties" has become "Kubernetes".
    void defaultAnswerAppliesCorrections()
    {
        Fixture f;
        LLMPostprocess::Request request = dictation(u"  deploy to cooper netties now \n"_s);
        request.corrections = QList<CorrectionRule>{{u"Kubernetes"_s, QStringList{u"cooper netties"_s}, std::nullopt}};
        const auto outcome = f.run(request);
        QVERIFY(!outcome->error);
        QCOMPARE(*outcome->value, u"deploy to Kubernetes now"_s);
        // Calls the server's helper directly. The empty misheard entry comes first and must be
        // passed over, as an empty string would match everywhere; "cube" after it is still
        // replaced.
        QCOMPARE(
            PostprocessRoutes::applyCorrections(u"a cube b"_s,
                                                QJsonArray{QJsonObject{{u"correct"_s, u"Kubernetes"_s},
                                                                       {u"misheard"_s, QJsonArray{u""_s, u"cube"_s}}}}),
            u"a Kubernetes b"_s);

        const QList<RecordedRequest> sent = f.server.requestsTo(s_path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("POST"));
        QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer test-token"));
        QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/json"));
        // Compares bytes, not parsed objects, so serializing the same request twice has to give
        // the same output, keys in the same order.
        QCOMPARE(sent.first().body, LLMPostprocess::serializeBody(request));
        QCOMPARE(f.printed.size(), 1);
        QVERIFY2(f.printed.first().startsWith(u"[LLMPostprocess] HTTP 200, voiceMode=dictation, body={"_s),
                 qPrintable(f.printed.first()));
        // The printed lines may show the body, but the bearer token sent in the header must not
        // turn up in any of them.
        QVERIFY(!f.printed.join(u'\n').contains(u"test-token"_s));
    }

    // Each row names a scripted answer and an HTTP status, then what the client must make of the
    // two. The expected kind travels as an int and is cast back to Expect in answers().
    void answers_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expect");
        QTest::addColumn<QString>("result"); // text, or the httpError message
        QTest::addColumn<QString>("lastPrinted"); // expected last printed line, when it matters
        QTest::newRow("choices") << u"choices"_s << 200 << int(Expect::Text) << u"hello world"_s << QString();
        QTest::newRow("result") << u"result"_s << 200 << int(Expect::Text) << u"hello world"_s << QString();
        // The next two rows cover the fallback: when the choices hold no usable text, because the
        // list is empty or the content is a number, the text is taken from the result.
        QTest::newRow("empty choices, result trimmed")
            << u"resultAfterEmptyChoices"_s << 200 << int(Expect::Text) << u"hello world"_s << QString();
        QTest::newRow("number content, result used")
            << u"resultAfterNumberContent"_s << 200 << int(Expect::Text) << u"hello world"_s << QString();
        // Blank text counts as an answer, not as an error: the outcome is a success whose value is
        // empty, and it is for the caller to decide what to do with it.
        QTest::newRow("white space only is an empty success")
            << u"whitespace"_s << 200 << int(Expect::Text) << u""_s << QString();
        // A 302 with a readable body goes the same way as a 200; the status alone does not make it
        // an error.
        QTest::newRow("3xx read like a success")
            << u"choices"_s << 302 << int(Expect::Text) << u"hello world"_s << QString();
        // An object without a known text field causes a second printed line, which lists the keys
        // found, here none. The rows further down, with an array or with text that is no JSON,
        // stop after the HTTP line.
        QTest::newRow("empty object") << u"emptyObject"_s << 200 << int(Expect::Decoding) << QString()
                                      << u"[LLMPostprocess] Unexpected response structure: []"_s;
        QTest::newRow("unexpected keys")
            << u"unexpectedKeys"_s << 200 << int(Expect::Decoding) << QString()
            << u"[LLMPostprocess] Unexpected response structure: [\"output\", \"usage\"]"_s;
        QTest::newRow("top-level array prints nothing more")
            << u"array"_s << 200 << int(Expect::Decoding) << QString()
            << u"[LLMPostprocess] HTTP 200, voiceMode=dictation, body=[{\"x\":1}]"_s;
        QTest::newRow("not JSON") << u"notJson"_s << 200 << int(Expect::Decoding) << QString()
                                  << u"[LLMPostprocess] HTTP 200, voiceMode=dictation, body=this is not JSON"_s;
        QTest::newRow("not UTF-8 with 200") << u"nonUtf8"_s << 200 << int(Expect::Decoding) << QString()
                                            << u"[LLMPostprocess] HTTP 200, voiceMode=dictation, body=<non-utf8>"_s;
        // The status is judged before the body: the same unreadable bytes that give a decoding
        // error with 200 give an HTTP error with 500. The placeholder for the body appears in the
        // message too.
        QTest::newRow("not UTF-8 with 500")
            << u"nonUtf8"_s << 500 << int(Expect::Http) << u"Server error 500: <non-utf8>"_s << QString();
        QTest::newRow("400 with a JSON body")
            << u"notJson"_s << 400 << int(Expect::Http) << u"Server error 400: this is not JSON"_s << QString();
    }
    void answers()
    {
        QFETCH(QString, shape);
        QFETCH(int, status);
        QFETCH(int, expect);
        QFETCH(QString, result);
        QFETCH(QString, lastPrinted);
        Fixture f;
        f.server.setScenario(u"postprocess.shape"_s, shape);
        f.server.setScenario(u"postprocess.status"_s, status);
        const auto outcome = f.run(dictation());
        switch (Expect(expect)) {
        case Expect::Text:
            QVERIFY(!outcome->error);
            QCOMPARE(*outcome->value, result);
            break;
        case Expect::Decoding: {
            const auto error = outcome->errorAs<LLMPostprocessError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), LLMPostprocessError::Kind::DecodingError);
            // The message is the same for each decoding failure and quotes nothing from the
            // answer; the details are in the printed lines only.
            QCOMPARE(error->message(), u"Response decoding failed"_s);
            break;
        }
        case Expect::Http: {
            const auto error = outcome->errorAs<LLMPostprocessError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), LLMPostprocessError::Kind::HttpError);
            QCOMPARE(error->status(), qint64(status));
            QCOMPARE(error->message(), result);
            break;
        }
        }
        // A null string means that the row does not care about the printing. An empty literal such
        // as u""_s is not null and would be compared.
        if (!lastPrinted.isNull())
            QCOMPARE(f.printed.last(), lastPrinted);
    }

    // Bodies no model should send: megabytes of answer (returned whole, printed cut) and text that is not valid
    // Unicode (unreadable, as a body that is not UTF-8).
    void scriptedAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text"); // null: a decoding error
        // 4 MiB of a single ASCII letter, so the text that comes back has exactly as many
        // characters as the body had bytes.
        const QByteArray huge(4 * 1024 * 1024, 'x');
        QTest::newRow("4 MB answer") << QByteArray(R"({"result":{"text":")" + huge + R"("}})")
                                     << QString::fromLatin1(huge);
        QTest::newRow("half a surrogate pair in the choice")
            << QByteArray(R"({"choices":[{"message":{"content":"ab\ud800cd"}}]})") << QString();
        QTest::newRow("half a surrogate pair in the result")
            << QByteArray(R"({"result":{"text":"\udc00"}})") << QString();
        // The two escapes make one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the emoji
        // on the right.
        QTest::newRow("a whole pair reads") << QByteArray(R"({"result":{"text":"\ud83d\ude00"}})") << u"😀"_s;
    }
    void scriptedAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        Fixture f;
        f.server.setScenario(u"postprocess.body"_s, body);
        const auto outcome = f.run(dictation());
        if (text.isNull()) {
            const auto error = outcome->errorAs<LLMPostprocessError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), LLMPostprocessError::Kind::DecodingError);
        } else {
            QVERIFY(!outcome->error);
            QCOMPARE(*outcome->value, text);
        }
        // Leaves 100 characters for the status and voice mode in front of the body. For the 4 MiB
        // row this shows that the cut applies to printing while the value above was returned
        // whole.
        QVERIFY(f.printed.first().size() < 100 + LLMPostprocess::printedBodyLength);
    }

    // The body has 700 bytes: the error keeps them all, and the printed line stops after the first
    // 500.
    void longBodyCutInPrintOnly()
    {
        Fixture f;
        const QByteArray body = QByteArray(700, 'x');
        f.server.setScenario(u"postprocess.status"_s, 503);
        f.server.setScenario(u"postprocess.body"_s, body);
        const auto outcome = f.run(dictation());
        const auto error = outcome->errorAs<LLMPostprocessError>();
        QVERIFY(error);
        QCOMPARE(error->body().size(), 700);
        QCOMPARE(f.printed.last(), u"[LLMPostprocess] HTTP 503, voiceMode=dictation, body="_s + QString(500, u'x'));
    }

    // "times" is how many requests the server turns down with 401 before it answers normally;
    // "failRefresh" makes the token provider fail when it is asked for a new token.
    void unauthorized_data()
    {
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("failRefresh");
        QTest::newRow("401 once, then the answer") << 1 << false;
        QTest::newRow("401 twice") << 2 << false;
        QTest::newRow("refresh fails") << 1 << true;
    }
    void unauthorized()
    {
        QFETCH(int, times);
        QFETCH(bool, failRefresh);
        Fixture f;
        f.server.setScenario(u"postprocess.unauthorized"_s, times);
        f.tokens.failRefresh = failRefresh;
        // The refresh swaps the token, so the header of the second request shows whether the
        // client asked for the token again or reused the one it had.
        f.tokens.onRefresh = [&f] { f.tokens.token = u"fresh-token"_s; };
        const auto outcome = f.run(dictation());

        // One refresh in each row, also when the second request meets a 401 as well: the client
        // does not go round in a loop.
        QCOMPARE(f.tokens.refreshTriggers, QStringList{u"reactive_401"_s});
        QCOMPARE(f.printed.first(), u"[LLMPostprocess] HTTP 401 — refreshing token and retrying once"_s);
        const QList<RecordedRequest> sent = f.server.requestsTo(s_path);
        // A failed refresh is reported as the AuthError itself, not wrapped in an
        // LLMPostprocessError, and there is no second request.
        if (failRefresh) {
            QVERIFY(outcome->errorAs<AuthError>());
            QCOMPARE(sent.size(), 1);
            return;
        }
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).header("Authorization"), QByteArray("Bearer fresh-token"));
        QCOMPARE(sent.at(1).body, sent.at(0).body);
        if (times == 1) {
            QVERIFY(!outcome->error);
            QCOMPARE(*outcome->value, u"hello world"_s);
        } else {
            // The 401 on the retry is handled like any other error status: it ends up as an HTTP
            // error with the server's body in the message and the usual printed line.
            const auto error = outcome->errorAs<LLMPostprocessError>();
            QVERIFY(error);
            QCOMPARE(error->status(), qint64(401));
            QCOMPARE(error->message(), QString::fromUtf8("Server error 401: {\"error\":\"token expired\"}"));
            QCOMPARE(f.printed.last(),
                     QString::fromUtf8(
                         "[LLMPostprocess] HTTP 401, voiceMode=dictation, body={\"error\":\"token expired\"}"));
        }
    }

    // The token is needed before the request can be built, so a failure there means that nothing
    // reaches the server and nothing is printed.
    void noTokenSendsNothing()
    {
        Fixture f;
        f.tokens.failValidToken = true;
        const auto outcome = f.run(dictation());
        QVERIFY(outcome->errorAs<AuthError>());
        QCOMPARE(f.server.requestsTo(s_path).size(), 0);
        QVERIFY(f.printed.isEmpty());
    }

    void refusedConnectionIsATransportError()
    {
        FakeClock sessionClock;
        ApiSession api{&sessionClock, nullptr};
        FakeTokenProvider tokens;
        api.setTokenProvider(&tokens);
        quint16 port = 0;
        {
            // Listens just long enough to be given a port. The server is destroyed at the end of
            // this block, so the port is known but nobody answers on it.
            DevServer gone;
            QVERIFY(gone.listen());
            port = gone.port();
        }
        LLMPostprocess client(u"http://127.0.0.1:"_s + QString::number(port), &api);
        client.setOutput([](const QString &) {});
        auto outcome = TaskOutcomes::start(client.postprocess(dictation()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 15000);
        const auto error = outcome->errorAs<TransportError>();
        QVERIFY(error);
        QCOMPARE(error->code(), TransportError::CannotConnectToHost);
        // The message must not carry the address the client tried to reach.
        QVERIFY(!error->message().contains(u"127.0.0.1"_s));
    }

    // The pipeline's 4 s limit: the limit passing first ends the call with "disabled" and aborts the request.
    void raceLimitAbortsRequest()
    {
        Fixture f;
        // The limit runs on this clock and not on the one the ApiSession was given, so the four
        // seconds pass only when the test says so.
        FakeClock clock;
        f.server.setScenario(u"postprocess.delayMs"_s, 6000);
        auto outcome = TaskOutcomes::start(f.client->postprocessWithin(&clock, 4000, dictation()));
        // The request has to be with the server before the clock moves, or there would be nothing
        // under way to abort.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestsTo(s_path).size(), 1, 10000);
        QCOMPARE(f.api.manager()->findChildren<QNetworkReply *>().size(), 1);
        // Tests the edge of the limit: at 3999 ms the call is still waiting, and one more
        // millisecond ends it.
        clock.advance(3999);
        QVERIFY(!outcome->done);
        clock.advance(1);
        // Checked without running the event loop in between, so the call must finish within
        // advance() itself.
        QVERIFY(outcome->done);
        const auto error = outcome->errorAs<LLMPostprocessError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), LLMPostprocessError::Kind::Disabled);
        QCOMPARE(error->message(), u"LLM post-processing is disabled"_s);
        QTRY_COMPARE(f.api.manager()->findChildren<QNetworkReply *>().size(), 0);
        // Nothing may stay scheduled on the clock once the call is over, whichever side of the
        // race won.
        QCOMPARE(clock.pendingCount(), 0);
    }

    // The clock is never moved in this test, so the limit cannot pass and the server's answer has
    // to end each call. The losing timer must then be taken off the clock.
    void raceAnswerFirstWins()
    {
        Fixture f;
        FakeClock clock;
        auto outcome = TaskOutcomes::start(f.client->postprocessWithin(&clock, 4000, dictation()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 15000);
        QCOMPARE(outcome->value.value_or(QString()), u"hello world"_s);
        QCOMPARE(clock.pendingCount(), 0);

        // Texts made at run time live on the heap: each copy the race makes is released exactly once (a copy
        // released twice corrupted the heap here).
        for (int i = 0; i < 3; ++i) {
            const QString text = u"hello world "_s + QString::number(i);
            LLMPostprocess::Request request = dictation(text);
            request.speechLanguage = QString::fromUtf8("en-US");
            auto heap = TaskOutcomes::start(f.client->postprocessWithin(&clock, 4000, request));
            QTRY_VERIFY_WITH_TIMEOUT(heap->done, 15000);
            QCOMPARE(heap->value.value_or(QString()), text);
            // The race works on copies; the caller's own request has to be intact afterwards.
            QCOMPARE(request.text, text);
        }

        // An error ends the race just as an answer does. It must come through as the HTTP error it
        // is and not be turned into "disabled", which is kept for the limit.
        f.server.setScenario(u"postprocess.status"_s, 500);
        auto failed = TaskOutcomes::start(f.client->postprocessWithin(&clock, 4000, dictation()));
        QTRY_VERIFY_WITH_TIMEOUT(failed->done, 15000);
        QCOMPARE(failed->errorAs<LLMPostprocessError>()->kind(), LLMPostprocessError::Kind::HttpError);
        QCOMPARE(clock.pendingCount(), 0);
    }

private:
    std::unique_ptr<TestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestLLMPostprocess)
#include "tst_llmpostprocess.moc"
