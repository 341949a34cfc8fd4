/*
 * Runs an ASRClient against a loopback DevServer, or against peers that fail, and checks three
 * sides of a session: what the client signals, what its final wait yields, and what the server and
 * the log recorded. The client's time limits run on a fake clock, so they pass when a test
 * advances it; the QTest waits run on real time and merely bound the socket traffic. Server, clock
 * and log are rebuilt for every test function and data row. A typical test collects signals from
 * before connect(), sends start, audio and finish, then starts the wait, and drains the client's
 * queue before checking that nothing more was reported.
 */
#include "DevServer.h"
#include "FailingSpeechPeer.h"
#include "FakeClock.h"
#include "FakeSystemLog.h"
#include "SpeechRoutes.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include "Speech/ASRClient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// One result event as signalled. The text is the whole transcript so far, not an addition: "hello"
// is followed by "hello world", and the last event repeats that text with the flag set.
struct Partial {
    QString text;
    bool last;
    // QList compares its elements with this, so one QCOMPARE checks a whole sequence of events,
    // including order and last flags.
    bool operator==(const Partial &) const = default;
};

/** Records the client's callbacks. */
struct Callbacks {
    int ready = 0;
    QList<Partial> partials;
    QList<int> disconnectCodes;

    // The lambdas keep this object's address, so it must not be moved or copied while the client
    // can signal: a copy would stay at its initial counts. With the client as context object, the
    // lambdas run in the client's thread, and the counters need no lock even when audio is sent
    // from another one.
    explicit Callbacks(ASRClient &client)
    {
        QObject::connect(&client, &ASRClient::ready, &client, [this] { ++ready; });
        QObject::connect(&client, &ASRClient::result, &client, [this](const QString &text, bool last) {
            partials.append({text, last});
        });
        QObject::connect(&client, &ASRClient::disconnected, &client,
                         [this](const TransportError &error) { disconnectCodes.append(error.code()); });
    }
};

// Fills a frame with a pattern that depends on its index, so a swapped, cut or mixed-up frame
// compares unequal. Frame 0 starts 0, 1, 2; frame 1 starts at 31; frame 9 at 279 & 0xff = 23. The
// start values of frames 0 to 9 all differ.
QByteArray pcmFrame(int index, int bytes)
{
    // Leaving the buffer uninitialised is fine because the loop writes every byte before the frame
    // is returned.
    QByteArray frame(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        frame[i] = char((index * 31 + i) & 0xff);
    return frame;
}

// The language is what normalSession() finds again in the recorded start message. The recording id
// here is separate from the one passed to connect(), which ends up in the request's query.
ASRSessionConfig zhConfig()
{
    ASRSessionConfig config;
    config.language = u"zh-CN"_s;
    config.recordingId = u"REC-1"_s;
    return config;
}

} // namespace

// Makes the list usable as a test data column for addColumn() and QFETCH in serverEvents(). The
// macro has to stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(QList<Partial>)

class TestASRClient : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;
    // Replaced by init(), so scenario settings and recorded sessions of one test never reach the
    // next; the first session of a test is therefore at index 0.
    std::unique_ptr<DevServer> m_server;
    // Clients get this as a raw pointer and do not own it, so it has to live longer than the
    // clients a test creates.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<FakeSystemLog> m_log;

    // Looks the state up from the current server at each call, so no pointer into an earlier
    // test's server is kept.
    SpeechRouteState *speech() { return SpeechRoutes::state(*m_server); }

    /** Waits until the server has recorded `count` sessions and the last one is in the given condition. */
    bool waitForSession(const std::function<bool(const RecordedSpeechSession &)> &condition, int index = 0)
    {
        // The condition is applied to the session at index, by default the first. The size is
        // checked before at(), which must not be called past the end while the server has not
        // recorded the session yet.
        return QTest::qWaitFor(
            [&] { return speech()->sessions.size() > index && condition(speech()->sessions.at(index)); }, 15000);
    }

    /**
     * Runs everything the client has queued for its owner so far: a sentinel queued behind it has to come out first.
     * What a test checks afterwards was either reported already or was never going to be.
     */
    static bool drain(ASRClient &client)
    {
        // The flag is shared with the queued lambda: if the wait below times out, the lambda may
        // still run after this function has returned, and a local variable would be gone by then.
        auto reached = std::make_shared<bool>(false);
        // The queued connection is essential. A direct call would set the flag at once, ahead of
        // the events already posted; posted calls to one object are delivered in the order they
        // were queued.
        QMetaObject::invokeMethod(
            &client, [reached] { *reached = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([reached] { return *reached; }, 15000);
    }

    /** Puts the server in the given mode, connects the client with the good token and sends the start message. */
    void openSession(ASRClient &client, const QString &mode)
    {
        // The mode is set before connecting, so that the session cannot begin under another one.
        // The start message follows without waiting for ready, which relies on the client holding
        // messages until the socket opens.
        m_server->setScenario(u"speech.mode"_s, mode);
        client.connect(u"good-token"_s, m_server->origin());
        client.sendStart(zhConfig());
    }

private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void init()
    {
        m_server = std::make_unique<DevServer>();
        // Exactly one token is accepted; handshakeRefused() depends on any other, the empty one
        // included, being turned away.
        m_server->setTokenValidator([](const QString &token) { return token == "good-token"_L1; });
        // Port 0 lets the system pick a free port, so tests have to take the address from
        // origin().
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_clock = std::make_unique<FakeClock>();
        m_log = std::make_unique<FakeSystemLog>();
    }

    void cleanup()
    {
        // QTest calls this after the test function has returned, even after a failed check, so the
        // test's local clients are already destroyed when their clock goes.
        m_server.reset();
        m_log.reset();
        m_clock.reset();
    }

    // Audio from a second thread and the finish message from the client's thread reach the server in call order,
    // also when they were sent before the socket had opened; the wait resolves with the last event's text.
    void normalSession()
    {
        m_server->setScenario(u"speech.mode"_s, u"normal"_s);
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);

        client.connect(u"good-token"_s, m_server->origin(), u"REC-1"_s);
        QVERIFY(client.hasTask());
        client.sendStart(zhConfig());
        std::thread capture([&client] {
            for (int i = 0; i < 10; ++i)
                client.sendAudio(pcmFrame(i, 640));
        });
        // Joining first fixes the call order: all ten frames are handed over before the finish
        // message. Without it the finish could overtake some of them and framesBeforeFinish would
        // fall below 10.
        capture.join();
        client.sendFinish();
        auto wait = TaskOutcomes::start(client.waitForFinal(15));

        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 15000);
        QCOMPARE(wait->value, std::optional<QString>(u"hello world"_s));
        QCOMPARE(callbacks.ready, 1);
        QCOMPARE(callbacks.partials,
                 (QList<Partial>{{u"hello"_s, false}, {u"hello world"_s, false}, {u"hello world"_s, true}}));
        QCOMPARE(client.resultEventsCount(), 6); // 1, then the server's 5, then the last event
        QVERIFY(!client.hasTask());
        QCOMPARE(m_clock->pendingCount(), 0); // the answered wait leaves no time limit behind to wake an idle app

        // The client's wait can end before the server has seen the socket close, so the record is
        // read only once it is marked as ended.
        QVERIFY(waitForSession([](const RecordedSpeechSession &s) { return s.ended; }));
        const RecordedSpeechSession session = speech()->sessions.first();
        QCOMPARE(session.query, u"token=good-token&recordingId=REC-1"_s);
        QCOMPARE(session.start.value(u"config"_s).toObject().value(u"language"_s).toString(), u"zh-CN"_s);
        // Start and finish are the only text messages, which shows that the audio did not travel
        // as text.
        QCOMPARE(session.textMessages.size(), 2);
        QCOMPARE(session.textMessages.last(), QByteArray(R"({"type":"finish"})"));
        QCOMPARE(session.frames.size(), 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(session.frames.at(i), pcmFrame(i, 640));
            QVERIFY2(session.frames.at(i).capacity() < 2 * 640, "the server keeps each frame without spare room");
        }
        QCOMPARE(session.framesBeforeFinish, 10);
        QCOMPARE(session.closeCode, std::optional<int>(1000));
        const RecordedRequest opening = m_server->requestsTo(u"/api/v1/asr/proxy"_s).first();
        // The token goes in the query string, as checked above, and must not be sent a second time
        // as a header.
        QVERIFY(opening.header("Authorization").isEmpty());
        // A session that ends normally, with close code 1000, is not reported as a disconnection
        // and logs nothing.
        QVERIFY(callbacks.disconnectCodes.isEmpty());
        QVERIFY(m_log->lines().isEmpty());
    }

    // The context capture runs between the finish message and the wait: a last event that came meanwhile is kept.
    void earlyFinalIsKeptForTheWait()
    {
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        openSession(client, u"normal"_s);
        client.sendAudio(pcmFrame(0, 3200));
        client.sendFinish();
        QTRY_VERIFY_WITH_TIMEOUT(!callbacks.partials.isEmpty() && callbacks.partials.last().last, 15000);

        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 5000); // no clock time passes
        QCOMPARE(wait->value, std::optional<QString>(u"hello world"_s));

        // Only one wait gets it.
        auto second = TaskOutcomes::start(client.waitForFinal(15));
        // The first wait consumed the stored text, so nothing answers this one, and it ends when
        // its 15 s, or 15000 ms, have passed on the clock.
        m_clock->advance(15000);
        QTRY_VERIFY(second->done);
        QCOMPARE(second->errorAs<ASRClientError>(), std::optional<ASRClientError>(ASRClientError::timeout()));
    }

    void serverEvents_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text"); // empty when the wait fails
        QTest::addColumn<QString>("error"); // the failure's message
        QTest::addColumn<QList<Partial>>("partials");

        // The events of an undisturbed session. The rows for a last error use mid(0, 2), the two
        // partial results without the closing one: such an error fails the wait and is not
        // signalled as a result.
        const QList<Partial> normal{{u"hello"_s, false}, {u"hello world"_s, false}, {u"hello world"_s, true}};
        // This mode yields one partial fewer than the normal one. The error event itself leaves no
        // trace in the list, and the wait still succeeds.
        QTest::newRow("error event not last is ignored")
            << u"error"_s << u"hello world"_s << QString()
            << QList<Partial>{{u"hello world"_s, false}, {u"hello world"_s, true}};
        QTest::newRow("last error") << u"error-last"_s << QString() << u"ASR server error: quota exceeded"_s
                                    << normal.mid(0, 2);
        QTest::newRow("last error without text")
            << u"error-last-bare"_s << QString() << u"ASR server error: Unknown error"_s << normal.mid(0, 2);
        QTest::newRow("junk and events after the last are dropped")
            << u"junk"_s << u"hello world"_s << QString() << normal;
    }
    void serverEvents()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QList<Partial>, partials);

        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        openSession(client, mode);
        client.sendAudio(pcmFrame(0, 3200));
        client.sendAudio(pcmFrame(1, 3200));
        client.sendFinish();
        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 15000);
        if (text.isEmpty()) {
            const auto failure = wait->errorAs<ASRClientError>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), error);
        } else {
            QCOMPARE(wait->value, std::optional<QString>(text));
        }
        // The wait may finish while signals are still queued. Draining first means that an event
        // wrongly let through after the last one would be in the list by now.
        QVERIFY(drain(client));
        QCOMPARE(callbacks.partials, partials);
        // An error sent by the server as an event is an answer, not a lost connection, so it
        // reaches the owner through the wait alone.
        QVERIFY(callbacks.disconnectCodes.isEmpty());
    }

    void silentServerTimesOut()
    {
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        openSession(client, u"silent"_s);
        client.sendAudio(pcmFrame(0, 3200));
        client.sendFinish();
        // Once the server has the finish message, the silence that follows is its own and not a
        // slow connection.
        QVERIFY(waitForSession([](const RecordedSpeechSession &s) { return s.finished; }));
        // The connection has to be up before the clock moves: the connect limit is 10 s, so
        // advancing 14999 ms during the handshake could end the session with the wrong error.
        QTRY_COMPARE(callbacks.ready, 1);

        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        // Checks both sides of the limit: at 14999 ms the wait is still pending, and one more
        // millisecond ends it.
        m_clock->advance(14999);
        QVERIFY(drain(client));
        QVERIFY(!wait->done);
        m_clock->advance(1);
        QTRY_VERIFY(wait->done);
        const auto error = wait->errorAs<ASRClientError>();
        QCOMPARE(error, std::optional<ASRClientError>(ASRClientError::timeout()));
        QCOMPARE(error->message(), u"ASR result timeout"_s);
        // The socket stays open until the owner lets go.
        QVERIFY(client.hasTask());
        client.disconnect();
        QVERIFY(waitForSession([](const RecordedSpeechSession &s) { return s.ended; }));
        QCOMPARE(speech()->sessions.first().closeCode, std::optional<int>(1000));
    }

    // disconnect() ends a pending wait at once, and a wait begun afterwards (nothing can answer it); the closed
    // socket is then reported as cancelled, not as a proxy suspect; a second disconnect() is harmless.
    void disconnectDuringWait()
    {
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        openSession(client, u"silent"_s);
        QTRY_COMPARE_WITH_TIMEOUT(callbacks.ready, 1, 15000);

        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        client.disconnect();
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->errorAs<ASRClientError>(), std::optional<ASRClientError>(ASRClientError::connectionFailed()));
        QVERIFY(!client.hasTask());
        // This frame must vanish without an error; the check at the end that the server recorded
        // no frames covers it.
        client.sendAudio(pcmFrame(0, 320)); // nothing to send on
        auto late = TaskOutcomes::start(client.waitForFinal(15));
        QTRY_VERIFY(late->done); // the clock stands still
        QCOMPARE(late->errorAs<ASRClientError>(), std::optional<ASRClientError>(ASRClientError::connectionFailed()));

        QTRY_COMPARE_WITH_TIMEOUT(callbacks.disconnectCodes, QList<int>{TransportError::Cancelled}, 15000);
        QCOMPARE(m_log->lines().size(), 1);
        QVERIFY(m_log->lines().first().contains(u"code=-999 "_s));
        QVERIFY(m_log->lines().first().contains(u"proxySuspect=NO"_s));

        client.disconnect();
        // Moves past the delayed invalidation and past the 15 s limit of both waits, so any timer
        // left behind gets its chance to report a second time before the count is checked.
        m_clock->advance(ASRClient::invalidateDelayMs + 15000);
        QVERIFY(waitForSession([](const RecordedSpeechSession &s) { return s.ended; }));
        QVERIFY(drain(client));
        QCOMPARE(callbacks.disconnectCodes.size(), 1);
        QCOMPARE(speech()->sessions.first().frames.size(), 0);
    }

    void droppedConnection_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tcp abort") << u"abort"_s;
        QTest::newRow("clean close by the server") << u"close"_s;
    }
    void droppedConnection()
    {
        QFETCH(QString, kind);
        m_server->setScenario(u"speech.mode"_s, u"drop"_s);
        // 6400 bytes are two frames of 3200, so the connection breaks while the third is being
        // sent or has just been sent. That is why the last check asks for at least two recorded
        // frames, not an exact number.
        m_server->setScenario(u"speech.dropAfterBytes"_s, 6400);
        m_server->setScenario(u"speech.dropKind"_s, kind);
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        client.connect(u"good-token"_s, m_server->origin(), u"REC-9"_s);
        client.sendStart(zhConfig());
        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        for (int i = 0; i < 3; ++i)
            client.sendAudio(pcmFrame(i, 3200));

        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 15000);
        const auto error = wait->errorAs<TransportError>();
        QVERIFY(error);
        // Even a clean close by the server counts as a lost connection here, because it comes
        // before any last event.
        QCOMPARE(error->code(), TransportError::NetworkConnectionLost);
        QTRY_COMPARE(callbacks.disconnectCodes, QList<int>{TransportError::NetworkConnectionLost});
        QVERIFY(!client.hasTask());
        client.sendAudio(pcmFrame(9, 3200));
        client.sendFinish();

        const QStringList lines = m_log->lines();
        // A suspected proxy problem gives two lines, the diagnosis and a warning. The lifetime
        // reads 0.0s because the fake clock has not moved.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0),
                 u"[ASR-Proxy-Diag] domain=ZantocURLError code=-1005 alive=0.0s proxySuspect=YES "
                 "desc=The network connection was lost."_s);
        QCOMPARE(lines.at(1),
                 u"[ASR-Proxy-Diag] WARNING: Connection failure may be proxy-related. If this occurs "
                 "frequently, see docs/proxy-bypass-investigation.md"_s);
        // The log must not reveal the token, the socket address or the recording id, all of which
        // were part of this connection.
        for (const QString &line : lines)
            QVERIFY(!line.contains(u"good-token"_s) && !line.contains(u"ws://"_s) && !line.contains(u"REC-9"_s));

        QVERIFY(drain(client));
        QCOMPARE(callbacks.disconnectCodes.size(), 1);
        QVERIFY(speech()->sessions.first().frames.size() >= 2);
    }

    void refusedConnection()
    {
        // Declared before the client, so the peer is destroyed after it.
        const FailingSpeechPeer refused(u"refused"_s);
        QVERIFY(!refused.origin.isEmpty());

        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        client.connect(u"good-token"_s, refused.origin);
        client.sendStart(zhConfig());
        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 15000);
        const auto error = wait->errorAs<TransportError>();
        QVERIFY(error);
        QCOMPARE(error->code(), TransportError::CannotConnectToHost);
        QTRY_COMPARE(callbacks.disconnectCodes, QList<int>{TransportError::CannotConnectToHost});
        QVERIFY(drain(client));
        QCOMPARE(callbacks.disconnectCodes.size(), 1);
        QCOMPARE(m_log->lines().size(), 2);
    }

    void handshakeRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("mode");
        QTest::newRow("rejected token: 401") << u"bad-token"_s << u"normal"_s;
        QTest::newRow("missing token: 401") << QString() << u"normal"_s;
        QTest::newRow("server refuses") << u"good-token"_s << u"refuse"_s;
    }
    void handshakeRefused()
    {
        QFETCH(QString, token);
        QFETCH(QString, mode);
        m_server->setScenario(u"speech.mode"_s, mode);
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        client.connect(token, m_server->origin());
        client.sendStart(zhConfig());
        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 15000);
        const auto error = wait->errorAs<TransportError>();
        QVERIFY(error);
        // All three rows end in the same code: the client does not tell a rejected token from
        // another refusal of the handshake.
        QCOMPARE(error->code(), TransportError::BadServerResponse);
        QTRY_COMPARE(callbacks.disconnectCodes, QList<int>{TransportError::BadServerResponse});
        QCOMPARE(callbacks.ready, 0);
        QVERIFY(speech()->sessions.isEmpty());
        // One request in total: a refused handshake is not retried.
        QCOMPARE(m_server->requestsTo(u"/api/v1/asr/proxy"_s).size(), 1);
    }

    // A session that fails while the owner is still sending keeps its failure for the wait, which ends with it at
    // once: the clock stands still, so its 15 s limit cannot be what ends it.
    void failureBeforeTheWait_data() { FailingSpeechPeer::addRows(); }
    void failureBeforeTheWait()
    {
        const FailingSpeechPeer failing = FailingSpeechPeer::ofRow();
        QVERIFY(!failing.origin.isEmpty());

        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        client.connect(u"good-token"_s, failing.origin);
        client.sendStart(zhConfig());
        client.sendAudio(pcmFrame(0, 3200));
        // Waiting for the signal makes sure the failure is complete before waitForFinal() is
        // called, which is the order this test is about.
        QTRY_COMPARE_WITH_TIMEOUT(callbacks.disconnectCodes, QList<int>{failing.code}, 15000);
        QVERIFY(!client.hasTask());
        client.sendFinish(); // nothing to send on

        auto wait = TaskOutcomes::start(client.waitForFinal(15));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 5000);
        const auto error = wait->errorAs<TransportError>();
        QVERIFY2(error, wait->describeError().c_str());
        QCOMPARE(error->code(), failing.code);
        QCOMPARE(error->message(), failing.description);
        // Still at zero, so no time limit can have contributed to the result.
        QCOMPARE(m_clock->monotonicMs(), 0);
        QCOMPARE(m_clock->pendingCount(), 0); // neither the connect limit nor the wait's is left behind
        QVERIFY(m_log->lines().first().contains(u" code=%1 "_s.arg(failing.code)));

        // The failure is reported once: a second wait gets the time-out.
        auto second = TaskOutcomes::start(client.waitForFinal(15));
        m_clock->advance(15000);
        QTRY_VERIFY(second->done);
        QCOMPARE(second->errorAs<ASRClientError>(), std::optional<ASRClientError>(ASRClientError::timeout()));
        if (failing.server)
            QVERIFY(SpeechRoutes::state(*failing.server)->sessions.isEmpty());
    }

    // A peer that accepts TCP but never answers the upgrade: the client's own connect limit ends the session.
    void connectTimeout()
    {
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        ASRClient client(m_clock.get());
        Callbacks callbacks(client);
        client.connect(u"good-token"_s, u"http://127.0.0.1:"_s + QString::number(mute.serverPort()));
        // The limit of 60 s is well beyond the 10 s for connecting, so the time-out that ends this
        // wait has to come from the connection attempt.
        auto wait = TaskOutcomes::start(client.waitForFinal(60));
        // The clock may jump only once the TCP connection exists; the attempt is then stuck in the
        // upgrade, which is the case under test.
        QTRY_VERIFY(mute.hasPendingConnections());
        m_clock->advance(ASRClient::connectTimeoutMs);
        QTRY_VERIFY(wait->done);
        const auto error = wait->errorAs<TransportError>();
        QVERIFY(error);
        QCOMPARE(error->code(), TransportError::TimedOut);
        QTRY_COMPARE(callbacks.disconnectCodes, QList<int>{TransportError::TimedOut});
        // The 10.0s are the connect limit just advanced on the fake clock. With proxySuspect=NO
        // the second, warning line is absent.
        QCOMPARE(m_log->lines(),
                 QStringList{u"[ASR-Proxy-Diag] domain=ZantocURLError code=-1001 alive=10.0s "
                             "proxySuspect=NO desc=The request timed out."_s});
    }

    void framesWithoutSocketAreDropped()
    {
        m_server->setScenario(u"speech.mode"_s, u"normal"_s);
        ASRClient client(m_clock.get());
        client.sendStart(zhConfig()); // before connect: nothing to send on
        client.sendAudio(pcmFrame(0, 320));
        QVERIFY(!client.hasTask());
        client.connect(u"good-token"_s, m_server->origin());
        client.sendFinish();
        QVERIFY(waitForSession([](const RecordedSpeechSession &s) { return s.finished; }));
        // The start message from before connect() is missing, so it was dropped and not held back.
        // Messages are kept for a socket that is still opening, as in normalSession(), but not
        // when there is none.
        QCOMPARE(speech()->sessions.first().textMessages, QList<QByteArray>{R"({"type":"finish"})"});
        QVERIFY(speech()->sessions.first().frames.isEmpty());

        // No address: nothing is opened and the wait ends by its time-out.
        ASRClient unaddressable(m_clock.get());
        // The space in the host name makes the address invalid. No failure is stored for this, so
        // the later wait ends as a time-out and not as a failed connection.
        unaddressable.connect(u"t"_s, u"http://exa mple.com"_s);
        QVERIFY(!unaddressable.hasTask());
        auto wait = TaskOutcomes::start(unaddressable.waitForFinal(15));
        m_clock->advance(15000);
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->errorAs<ASRClientError>(), std::optional<ASRClientError>(ASRClientError::timeout()));
    }

    // Destroying the client ends a pending wait with connectionFailed instead of leaving it suspended.
    void destroyedClientEndsWait()
    {
        m_server->setScenario(u"speech.mode"_s, u"silent"_s);
        // Held by pointer so that the test can destroy the client in the middle of a wait, while
        // the outcome object lives on to receive the error.
        auto client = std::make_unique<ASRClient>(m_clock.get());
        client->connect(u"good-token"_s, m_server->origin());
        auto wait = TaskOutcomes::start(client->waitForFinal(15));
        client.reset();
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->errorAs<ASRClientError>(), std::optional<ASRClientError>(ASRClientError::connectionFailed()));
        // Passes the destroyed client's 15 s limit; a timer still registered for it would fire
        // here.
        m_clock->advance(20000);
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop for sockets and queued
// calls without needing a display.
QTEST_GUILESS_MAIN(TestASRClient)
#include "tst_asrclient.moc"
