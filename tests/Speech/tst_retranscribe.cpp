/*
 * Drives Retranscription from a stored recording to the rewritten record, with a DevServer playing
 * both the speech service and the post-processing. The audio is read from a WAV file, cut into
 * frames and sent through a speech session; the recognised text has its numbers normalised, may go
 * through LLMPostprocess, and is then saved as the record's content beside the raw text. The tests
 * script the server, start the task and compare the outcome, the record and the session the server
 * saw. Those about pauses, limits and quitting pass in a FakeClock and must wait for the right
 * stage before moving it; the others mostly run on the system clock.
 */
#include "Account/ApiSession.h"
#include "Account/AuthError.h"
#include "AudioTestSupport.h"
#include "Core/ConfigStore.h"
#include "DevServer.h"
#include "FailingSpeechPeer.h"
#include "FakeClock.h"
#include "FakeSettingsSuite.h"
#include "FakeSystemLog.h"
#include "FakeTokenProvider.h"
#include "HotwordsRoutes.h"
#include "IdentitiesRoutes.h"
#include "PocketsphinxRecognizer.h"
#include "Speech/FileReadError.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/RetranscribeError.h"
#include "Speech/Retranscription.h"
#include "Speech/TranslateSettings.h"
#include "SpeechRoutes.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace {
const QString s_llmPath = u"/api/v1/llm/postprocess"_s;

// The two texts start out with known old values, which is how the failure tests can tell that a
// record was left alone. The fixed id is what the tests look for when they reopen a store.
TranscribeRecord::Fields recordFields(const QString &path, const std::optional<QString> &actionId = std::nullopt)
{
    TranscribeRecord::Fields fields;
    fields.id = u"rec-1"_s;
    fields.audioFilePath = path;
    fields.transcribeMethod = u"ASR_PROXY"_s;
    fields.transcribeContent = u"old text"_s;
    fields.rawTranscribeContent = u"old raw"_s;
    fields.recordingModeRaw = u"PRESS_TOGGLE"_s;
    fields.actionId = actionId;
    return fields;
}

// Makes a record that belongs to no store, for the tests that look at its texts only and not at
// the history file.
std::unique_ptr<TranscribeRecord> makeRecord(const QString &path, const std::optional<QString> &actionId = std::nullopt)
{
    return std::make_unique<TranscribeRecord>(recordFields(path, actionId));
}

// The settings the client sent when it opened the session. If there were none the result is an
// empty object, so the comparisons on its keys fail in the ordinary way.
QJsonObject startConfig(const RecordedSpeechSession &session)
{
    return session.start.value(u"config"_s).toObject();
}
}

class TestRetranscribe : public QObject
{
    Q_OBJECT

    struct Fixture {
        // The order of these members counts: retranscription comes last and so is destroyed first,
        // while the settings, the token provider and the post-processing client it points to still
        // exist.
        DevServer server;
        FakeSystemLog systemLog; // installed: a failed recognition writes its diagnostics there
        FakeClock sessionClock;
        ApiSession api{&sessionClock, nullptr};
        FakeTokenProvider tokens;
        FakeSettingsSuite settings;
        ConfigStore config{&settings};
        TranslateSettings translate{&settings, QLocale(QLocale::English)};
        std::unique_ptr<LLMPostprocess> llm;
        std::unique_ptr<Retranscription> retranscription;

        // The clock is not owned. It has to outlive the fixture, which is why the tests declare
        // theirs before it.
        explicit Fixture(Clock *clock)
        {
            settings.values.insert(u"zantoc.asrLanguage"_s, u"en-US"_s);
            settings.values.insert(TranslateSettings::settingsKey, u"ja"_s);
            // Both stores were constructed before this body runs, so the values put into the
            // settings above are also given to them through their setters.
            config.setAsrLanguage(u"en-US"_s);
            translate.setTargetLanguage(u"ja"_s);
            // The phrase grammar for the server's recogniser; it matters to spokenRecording(),
            // while the other tests script the recognised text or the failure.
            server.setScenario(u"speech.grammar"_s, QStringLiteral(DATA_DIR "/speech/phrases.gram"));
            // The lambda keeps the macro's return to itself: if listening fails the test is marked
            // as failed, but the constructor still runs to its end and the pointers below are set.
            [this] { QVERIFY(server.listen()); }();
            api.setTokenProvider(&tokens);
            llm = std::make_unique<LLMPostprocess>(server.origin(), &api);
            llm->setOutput([](const QString &) {});
            // The two null pointers at the end stand for the identities and the user's vocabulary.
            // Without them neither the session nor the post-processing request carries such
            // fields; activeIdentityAndVocabulary() makes its own object with both.
            retranscription = std::make_unique<Retranscription>(Retranscription::Dependencies{
                server.origin(), &tokens, &config, clock, llm.get(), &translate, nullptr, nullptr});
        }
        // What the server has recorded of the speech sessions, in the order in which they
        // connected: their start message, audio frames and close code.
        SpeechRouteState *speech() { return SpeechRoutes::state(server); }
    };

    std::unique_ptr<TestEnv> m_env;
    QTemporaryDir m_dir;
    // The real clock, for tests in which the pauses between frames may simply pass.
    SystemClock m_clock;

    // The folder is shared by all tests of the class, but WriteOnly empties an existing file, so
    // the rows of one test can reuse a name. If the file cannot be opened the path comes back
    // empty.
    QString writeWav(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        QVERIFY(m_dir.isValid());
    }

    // A frame holds 12800 bytes, and what is left over goes into a last, shorter frame without
    // padding. The wait for the final text is 15 s plus 0.01 s for each frame begun: 12801 bytes
    // make two frames and so 15.02 s.
    void framing_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<double>("waitSeconds");
        QTest::newRow("one byte") << 1 << QList<int>{1} << 15.01;
        QTest::newRow("exactly one frame") << 12800 << QList<int>{12800} << 15.01;
        QTest::newRow("one byte more") << 12801 << QList<int>{12800, 1} << 15.02;
        QTest::newRow("odd count") << 25601 << QList<int>{12800, 12800, 1} << 15.03;
    }
    void framing()
    {
        QFETCH(int, bytes);
        QFETCH(QList<int>, frames);
        QFETCH(double, waitSeconds);
        QList<int> sizes;
        for (const QByteArray &chunk : Retranscription::chunks(QByteArray(bytes, 'a')))
            sizes.append(int(chunk.size()));
        QCOMPARE(sizes, frames);
        QCOMPARE(Retranscription::finalWaitSeconds(bytes), waitSeconds);
        // The same sum for a longer recording: 150 frames add 1.5 s to the 15 s.
        QCOMPARE(Retranscription::finalWaitSeconds(150 * 12800), 16.5);
    }

    // Each fails before any session opens and leaves the record as it was. A null content means no file; "/" a folder.
    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << u"missing.wav"_s << QByteArray() << u"Audio file not found"_s;
        // QByteArray("") is empty but not null, so this row writes a file of zero bytes, whereas
        // the row above it writes none.
        QTest::newRow("empty") << u"empty.wav"_s << QByteArray("") << u"Audio file is too small"_s;
        QTest::newRow("shorter than its header")
            << u"short.wav"_s << QByteArray(20, 'x') << u"Audio file is too small"_s;
        // A well-formed header with no samples behind it is refused too: there would be nothing to
        // recognise.
        QTest::newRow("header only") << u"header.wav"_s << wavBytes({}) << u"Audio file is too small"_s;
        // Only the start of the message is given here; the reason that follows it comes from the
        // system and may differ.
        QTest::newRow("a folder") << u"folder.wav"_s << QByteArray("/") << u"The file couldn't be read: "_s;
    }
    void unreadableFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        Fixture f(&m_clock);
        QString path = m_dir.filePath(name);
        // A folder is made at the path, a file is written for any other content, and with a null
        // content the path is left pointing at nothing.
        if (content == "/")
            QVERIFY(QDir().mkpath(path));
        else if (!content.isNull())
            path = writeWav(name, content);
        auto record = makeRecord(path);
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record.get()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        const auto retranscribeError = outcome->errorAs<RetranscribeError>();
        const auto readError = outcome->errorAs<FileReadError>();
        // Two types of error are possible: the checks on presence and size give a
        // RetranscribeError, and a failed read gives a FileReadError.
        QVERIFY(retranscribeError || readError);
        const QString text = retranscribeError ? retranscribeError->message() : readError->message();
        // The first type has a fixed text and is compared in full. The second must begin with the
        // row's text and go on after it, so that the reason is not lost.
        if (retranscribeError)
            QCOMPARE(text, message);
        else
            QVERIFY2(text.startsWith(message) && text.size() > message.size(), qPrintable(text));
        QCOMPARE(record->transcribeContent(), u"old text"_s);
        QVERIFY(f.speech()->sessions.isEmpty());
    }

    void noTokenConnectsNothing()
    {
        Fixture f(&m_clock);
        f.tokens.failValidToken = true;
        // transcribeOnce() takes bare samples, so this test needs neither a file nor a record.
        auto outcome = TaskOutcomes::start(f.retranscription->transcribeOnce(QByteArray(100, 'a')));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(outcome->errorAs<AuthError>());
        // A sentinel with a token: the server takes sessions in the order they connect, so when the sentinel's is
        // the only one, the refused attempt opened none.
        f.tokens.failValidToken = false;
        auto sentinel = TaskOutcomes::start(f.retranscription->transcribeOnce(QByteArray(100, 'a')));
        QTRY_VERIFY_WITH_TIMEOUT(sentinel->done, 10000);
        QCOMPARE(f.speech()->sessions.size(), 1);
    }

    // Scripted recognition results, then the record's two texts and whether post-processing was asked.
    void outcomes_data()
    {
        // Each row scripts the server and names the content the record shows, the raw text kept
        // beside it and the number of post-processing requests.
        QTest::addColumn<QVariantMap>("scenarios");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("llmRequests");
        QTest::newRow("post-processed") << QVariantMap{{u"speech.mode"_s, u"normal"_s},
                                                       {u"speech.finalText"_s, u"hello world"_s}}
                                        << u"hello world"_s << u"hello world"_s << 1;
        // Blank recognition is a success of its own: the content becomes a fixed notice, the raw
        // text is empty, and there is nothing to send for post-processing.
        QTest::newRow("white space only")
            << QVariantMap{{u"speech.mode"_s, u"normal"_s}, {u"speech.finalText"_s, u" \n "_s}}
            << u"[No speech detected]"_s << u""_s << 0;
        // Three characters with its blanks, one without them. That is too little for
        // post-processing, and the text is stored with the blanks still on it.
        QTest::newRow("single character")
            << QVariantMap{{u"speech.mode"_s, u"normal"_s}, {u"speech.finalText"_s, u" a "_s}} << u" a "_s << u" a "_s
            << 0;
        // Shows the two texts drifting apart: the raw one stays as recognised, while the content
        // has the number in digits, 三十五 becoming 35, before it is sent on.
        QTest::newRow("numbers normalised")
            << QVariantMap{{u"speech.mode"_s, u"normal"_s}, {u"speech.finalText"_s, u"三十五个"_s}} << u"35个"_s
            << u"三十五个"_s << 1;
        QTest::newRow("blank answer keeps the normalised text")
            << QVariantMap{{u"speech.mode"_s, u"normal"_s},
                           {u"speech.finalText"_s, u"hello world"_s},
                           {u"postprocess.shape"_s, u"whitespace"_s}}
            << u"hello world"_s << u"hello world"_s << 1;
        // A failing post-processing step does not fail the recognition. The request was made, so
        // it counts as one, but the record gets the text as it was before that step.
        QTest::newRow("server error keeps the normalised text")
            << QVariantMap{{u"speech.mode"_s, u"normal"_s},
                           {u"speech.finalText"_s, u"hello world"_s},
                           {u"postprocess.status"_s, 500}}
            << u"hello world"_s << u"hello world"_s << 1;
        QTest::newRow("not UTF-8 answer keeps the normalised text")
            << QVariantMap{{u"speech.mode"_s, u"normal"_s},
                           {u"speech.finalText"_s, u"hello world"_s},
                           {u"postprocess.shape"_s, u"nonUtf8"_s}}
            << u"hello world"_s << u"hello world"_s << 1;
    }
    void outcomes()
    {
        QFETCH(QVariantMap, scenarios);
        QFETCH(QString, content);
        QFETCH(QString, raw);
        QFETCH(int, llmRequests);
        Fixture f(&m_clock);
        // All scenarios must be in place before the task starts, since the first of them already
        // concerns the opening of the session.
        for (auto it = scenarios.begin(); it != scenarios.end(); ++it)
            f.server.setScenario(it.key(), it.value());
        // An odd number of sample bytes goes out as it stands.
        const QString path = writeWav(u"scripted.wav"_s, wavBytes(QByteArray(12801, '\0')));
        auto record = makeRecord(path);
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record.get()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        QVERIFY(!outcome->error);
        // The task returns the same pair that it stores in the record: the content first, the raw
        // text second.
        QCOMPARE(outcome->value->first, content);
        QCOMPARE(outcome->value->second, raw);
        QCOMPARE(record->transcribeContent(), content);
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(raw));
        QCOMPARE(f.server.requestsTo(s_llmPath).size(), llmRequests);

        QCOMPARE(f.speech()->sessions.size(), 1);
        const RecordedSpeechSession &session = f.speech()->sessions.first();
        // The 12801 bytes arrive as 12800 and 1, with the WAV header stripped; the lone last byte
        // is neither dropped nor filled up to a whole sample.
        QCOMPARE(session.frames.size(), 2);
        QCOMPARE(session.frames.at(0).size(), 12800);
        QCOMPARE(session.frames.at(1).size(), 1);
        QVERIFY(session.finished);
        const QJsonObject config = startConfig(session);
        QCOMPARE(config.value(u"retranscribe"_s).toBool(), true);
        QCOMPARE(config.value(u"language"_s).toString(), u"en-US"_s);
        // With no identity and no vocabulary these keys are absent altogether, not sent as empty
        // values.
        for (const QString &key : {u"vocabularyId"_s, u"hotwords"_s, u"identityId"_s, u"recordingId"_s})
            QVERIFY2(!config.contains(key), qPrintable(key));
        // The session is ended from this side once the final text is in.
        QTRY_COMPARE_WITH_TIMEOUT(f.speech()->sessions.first().closeCode, std::optional<int>(1000), 10000);
    }

    // The active identity and the user's vocabulary go into the session and into post-processing.
    void activeIdentityAndVocabulary()
    {
        // The fixture's own Retranscription has neither an identity nor a vocabulary, so this test
        // uses its server, clients and settings but builds a second one further down.
        Fixture f(&m_clock);
        f.server.setScenario(u"speech.mode"_s, u"normal"_s);
        f.server.setScenario(u"speech.finalText"_s, u"deploy to cube nets"_s);
        HotwordsRoutes::state(f.server)->addText(u"w1"_s, u"Zantoc"_s);
        HotwordsRoutes::state(f.server)->addText(u"w2"_s, u"gRPC"_s); // also one of the identity's hotwords

        const QString dataFolder = m_dir.filePath(u"identity-data"_s);
        QVERIFY(QDir().mkpath(dataFolder));
        HotwordsStore vocabulary(
            HotwordsStore::Dependencies{f.server.origin(), dataFolder, &f.api, [] { return true; }, &m_clock}, false);
        // waitFor() runs the event loop until the fetch is done. The words have to be loaded
        // before the recognition starts, because the session's start message takes them from the
        // store.
        QCoro::waitFor(vocabulary.fetch());
        QCOMPARE(vocabulary.hotwordTexts(), (QStringList{u"gRPC"_s, u"Zantoc"_s}));

        IdentityManager identities(
            IdentityManager::Dependencies{f.server.origin(), &f.api, &f.settings, u"production"_s, {}});
        // The steps build on each other: first the list of identities, then the details of one of
        // them, then making it the active one. The check after them confirms that the vocabulary
        // id is there before anything relies on it.
        QCoro::waitFor(identities.fetchAvailableIdentities());
        QCoro::waitFor(identities.fetchIdentityDetail(u"general-tech"_s));
        identities.setActiveIdentityId(u"general-tech"_s);
        QCOMPARE(identities.activeVocabularyId(), std::optional<QString>(u"vocab-tech-1"_s));

        Retranscription retranscription(Retranscription::Dependencies{
            f.server.origin(), &f.tokens, &f.config, &m_clock, f.llm.get(), &f.translate, &identities, &vocabulary});
        auto record = makeRecord(writeWav(u"identity.wav"_s, wavBytes(QByteArray(3200, '\0'))));
        auto outcome = TaskOutcomes::start(retranscription.retranscribeRecord(record.get()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        QVERIFY(!outcome->error);
        // The dev server's answer applies the identity's corrections.
        QCOMPARE(record->transcribeContent(), u"deploy to Kubernetes"_s);
        // The corrections touch the content only: the raw text still says "cube nets".
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(u"deploy to cube nets"_s));

        const QJsonObject config = startConfig(f.speech()->sessions.first());
        QCOMPARE(config.value(u"vocabularyId"_s).toString(), u"vocab-tech-1"_s);
        QCOMPARE(config.value(u"identityId"_s).toString(), u"general-tech"_s);
        // The session gets the user's own words alone. "Kubernetes", which the test never added,
        // belongs to the identity and shows up only in the post-processing request below.
        QCOMPARE(config.value(u"hotwords"_s).toArray(), QJsonArray({u"gRPC"_s, u"Zantoc"_s}));

        const QList<RecordedRequest> sent = f.server.requestsTo(s_llmPath);
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
        QCOMPARE(body.value(u"identityId"_s).toString(), u"general-tech"_s);
        QCOMPARE(body.value(u"identityContext"_s).toString(), u"General Tech — Software and IT vocabulary"_s);
        QCOMPARE(body.value(u"corrections"_s).toArray().size(), 2);
        QStringList hotwords;
        for (const QJsonValue &value : body.value(u"hotwords"_s).toArray())
            hotwords.append(value.toString());
        // The list is sorted because its order is not what is being tested. The capitals come
        // before "gRPC" since QString compares code units.
        hotwords.sort();
        // The user's words and the identity's are merged, and "gRPC", which is in both, appears
        // once.
        QCOMPARE(hotwords, (QStringList{u"Kubernetes"_s, u"Zantoc"_s, u"gRPC"_s}));
    }

    // The server reports an error in place of a final text. The error's message carries the
    // server's report behind "ASR failed: ", and both texts of the record stay as they were.
    void recognitionFailureLeavesRecord()
    {
        Fixture f(&m_clock);
        f.server.setScenario(u"speech.mode"_s, u"error-last"_s);
        auto record = makeRecord(writeWav(u"fail.wav"_s, wavBytes(QByteArray(3200, '\0'))));
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record.get()));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        const auto error = outcome->errorAs<RetranscribeError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), RetranscribeError::Kind::AsrFailed);
        QVERIFY2(error->message().startsWith(u"ASR failed: ASR server error"_s), qPrintable(error->message()));
        QCOMPARE(record->transcribeContent(), u"old text"_s);
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(u"old raw"_s));
    }

    // A session that fails during the upload ends it and is reported with its own error at once. The fake clock
    // moves only by the pause under way when the failure came, so the wait's 15 s limit cannot be what ends it.
    void failedSessionIsReportedAtOnce_data() { FailingSpeechPeer::addRows(); }
    void failedSessionIsReportedAtOnce()
    {
        const FailingSpeechPeer failing = FailingSpeechPeer::ofRow();
        QVERIFY(!failing.origin.isEmpty());
        FakeClock clock;
        Fixture f(&clock);
        // Points at the failing peer and not at the fixture's server; only the token provider, the
        // settings and the post-processing client are shared.
        Retranscription retranscription(Retranscription::Dependencies{failing.origin, &f.tokens, &f.config, &clock,
                                                                      f.llm.get(), &f.translate, nullptr, nullptr});

        // Five frames, so there are pauses between them and the upload is still going on, held by
        // the fake clock, when the failure arrives.
        const QByteArray pcm(5 * Retranscription::chunkBytes, '\0');
        auto outcome = TaskOutcomes::start(retranscription.transcribeOnce(pcm));
        // The failure comes from the network in real time; its diagnostics line says it has been seen.
        QTRY_VERIFY_WITH_TIMEOUT(!f.systemLog.lines().isEmpty(), 15000);
        // One pause is let through so that the suspended upload wakes, notices that the session
        // has failed and gives up without sending the rest.
        clock.advance(Retranscription::chunkPauseMs);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        const auto error = outcome->errorAs<RetranscribeError>();
        QVERIFY2(error, outcome->describeError().c_str());
        QCOMPARE(error->kind(), RetranscribeError::Kind::AsrFailed);
        QCOMPARE(error->message(), u"ASR failed: "_s + failing.description);
        // No more than that one pause has passed on the clock, so neither the remaining pauses nor
        // the 15 s wait can have played a part.
        QCOMPARE(clock.monotonicMs(), Retranscription::chunkPauseMs);
    }

    // A history store that does not take the new texts: a failure, and the record keeps what the file holds.
    void lockedStoreReportsFailure()
    {
        // This clock is never moved. The recording fits into one frame and so has no pause to wait
        // for.
        FakeClock clock;
        Fixture f(&clock);
        f.server.setScenario(u"speech.mode"_s, u"normal"_s);
        f.server.setScenario(u"speech.finalText"_s, u"hello there"_s);
        const QString storePath = m_dir.filePath(u"history-locked.store"_s);
        TranscribeRecordStore store(storePath, 50);
        TranscribeRecord *record = store.insert(
            new TranscribeRecord(recordFields(writeWav(u"locked.wav"_s, wavBytes(QByteArray(3200, '\0'))))));
        QVERIFY(record);
        // A connection with its own name, separate from the store's, so that SQLite sees two
        // parties competing for the file.
        const QString lock = u"history-lock"_s;
        {
            // The block lets go of the QSqlDatabase handle at its end. Qt wants no handle to be
            // left when removeDatabase() is called below.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, lock);
            db.setDatabaseName(storePath);
            QVERIFY(db.open());
            // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything. Other
            // connections cannot write until the ROLLBACK further down.
            QVERIFY(QSqlQuery(db).exec(u"BEGIN IMMEDIATE"_s));
        }
        QSignalSpy contentChanged(record, &TranscribeRecord::transcribeContentChanged);
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        const auto error = outcome->errorAs<RetranscribeError>();
        QVERIFY2(error, outcome->describeError().c_str());
        QCOMPARE(error->kind(), RetranscribeError::Kind::SaveFailed);
        QCOMPARE(record->transcribeContent(), u"old text"_s);
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(u"old raw"_s));
        // Not a single change was announced, so the new text was not shown for a moment and then
        // taken back.
        QCOMPARE(contentChanged.count(), 0);
        {
            QSqlDatabase db = QSqlDatabase::database(lock);
            QVERIFY(QSqlQuery(db).exec(u"ROLLBACK"_s));
            db.close();
        }
        QSqlDatabase::removeDatabase(lock);
        // Opened afresh once the lock is gone, to read what the file really holds and not what the
        // first store has in memory.
        TranscribeRecordStore reopened(storePath);
        QCOMPARE(reopened.record(u"rec-1"_s)->transcribeContent(), u"old text"_s);
    }

    // End to end: a WAV made with espeak-ng, recognised by the dev server's pocketsphinx under a phrase grammar.
    void spokenRecording_data()
    {
        // An invalid QVariant stands for a record without an action, and becomes std::nullopt when
        // the record is made.
        QTest::addColumn<QVariant>("actionId");
        QTest::addColumn<QString>("voiceMode");
        QTest::newRow("dictation") << QVariant() << u"dictation"_s;
        QTest::newRow("translate") << QVariant(u"translate"_s) << u"translation"_s;
    }
    void spokenRecording()
    {
        QFETCH(QVariant, actionId);
        QFETCH(QString, voiceMode);
        // A server built without the recogniser is an accepted setup and skips the test. The two
        // command-line tools are required, and their absence is a failure.
        if (!PocketsphinxRecognizer::isCompiledIn())
            QSKIP("the development server was built without pocketsphinx");
        QVERIFY2(!QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty(), "espeak-ng is missing");
        QVERIFY2(!QStandardPaths::findExecutable(u"sox"_s).isEmpty(), "sox is missing");
        const QByteArray pcm = spokenPcm(u"good morning everyone"_s, m_dir.path());
        // Makes sure that the speech fills more than one frame; otherwise the comparison with
        // chunks() below would prove little.
        QVERIFY(pcm.size() > 12800);

        Fixture f(&m_clock);
        // Each row gets its own history file, because both insert a record with the same id.
        const QString storePath = m_dir.filePath(u"history-%1.store"_s.arg(voiceMode));
        TranscribeRecordStore store(storePath);
        QCOMPARE(store.state(), TranscribeRecordStore::State::Open);
        TranscribeRecord *record = store.insert(new TranscribeRecord(
            recordFields(writeWav(u"spoken.wav"_s, wavBytes(pcm)),
                         actionId.isValid() ? std::optional<QString>(actionId.toString()) : std::nullopt)));
        QVERIFY(record);
        QSignalSpy contentChanged(record, &TranscribeRecord::transcribeContentChanged);
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY(!outcome->error);
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(u"good morning everyone"_s));
        QCOMPARE(record->transcribeContent(), u"good morning everyone"_s);
        // Both texts are replaced, but the content is announced once: there is no signal for an
        // intermediate state.
        QCOMPARE(contentChanged.count(), 1);
        // Written through to the history file, with nothing else changed.
        TranscribeRecordStore reopened(storePath);
        TranscribeRecord *stored = reopened.record(u"rec-1"_s);
        QVERIFY(stored);
        QCOMPARE(stored->transcribeContent(), u"good morning everyone"_s);
        QCOMPARE(stored->rawTranscribeContent(), std::optional<QString>(u"good morning everyone"_s));
        QCOMPARE(stored->actionId(), record->actionId());
        QCOMPARE(stored->transcribeMethod(), u"ASR_PROXY"_s);

        const RecordedSpeechSession &session = f.speech()->sessions.first();
        QCOMPARE(session.audioBytes(), qint64(pcm.size()));
        // The server saw the very frames that chunks() makes, which links this run to the sizes
        // checked in framing().
        QCOMPARE(session.frames.size(), int(Retranscription::chunks(pcm).size()));

        const QList<RecordedRequest> sent = f.server.requestsTo(s_llmPath);
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
        QCOMPARE(body.value(u"config"_s).toObject().value(u"voiceMode"_s).toString(), voiceMode);
        QCOMPARE(body.value(u"speechLanguage"_s).toString(), u"en-US"_s);
        // The instruction goes along only for a translation, and its wording follows the target
        // language "ja" set in the fixture.
        QCOMPARE(body.contains(u"translationInstruction"_s), voiceMode == u"translation"_s);
        if (voiceMode == u"translation"_s)
            QCOMPARE(body.value(u"translationInstruction"_s).toString(), TranslateSettings::translationPrompt(u"ja"_s));
        for (const QString &key :
             {u"context"_s, u"corrections"_s, u"hotwords"_s, u"identityContext"_s, u"identityId"_s})
            QVERIFY2(!body.contains(key), qPrintable(key));
    }

    // The 8 s limit: a post-processing answer that comes later is not used, and its request is aborted.
    void postprocessLimit()
    {
        FakeClock clock;
        Fixture f(&clock);
        f.server.setScenario(u"speech.mode"_s, u"normal"_s);
        f.server.setScenario(u"speech.finalText"_s, u"三十五 hello"_s);
        // Longer than the limit, so the answer cannot come first; the eight seconds themselves
        // pass on the fake clock.
        f.server.setScenario(u"postprocess.delayMs"_s, 20000);
        // One frame only: no pauses on the fake clock before the finish message.
        auto record = makeRecord(writeWav(u"limit.wav"_s, wavBytes(QByteArray(3200, '\0'))));
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record.get()));
        // The limit starts with the request. Moving the clock before the request has arrived would
        // leave the two steps below without a meaning.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestsTo(s_llmPath).size(), 1, 20000);
        QTRY_COMPARE(f.api.manager()->findChildren<QNetworkReply *>().size(), 1);
        // At 7999 ms the task still waits, and the next millisecond ends it.
        clock.advance(7999);
        QVERIFY(!outcome->done);
        clock.advance(1);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QVERIFY(!outcome->error);
        // The late answer is given up without an error: the content is the recognised text with
        // its number normalised, 三十五 as 35, and the raw text is kept as recognised.
        QCOMPARE(record->transcribeContent(), u"35 hello"_s);
        QCOMPARE(record->rawTranscribeContent(), std::optional<QString>(u"三十五 hello"_s));
        QTRY_COMPARE(f.api.manager()->findChildren<QNetworkReply *>().size(), 0);
    }

    // The app's quit ends the recognitions under way and waits until they have really ended, their callers (the
    // History page's toast) run on: one suspended in its upload's pause ends once that pause is over, one in its
    // post-processing is cancelled and keeps the normalised text.
    void quitEndsRecognitionsAndWaitsForThem_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("the upload") << u"upload"_s;
        QTest::newRow("the post-processing") << u"postprocess"_s;
    }
    void quitEndsRecognitionsAndWaitsForThem()
    {
        QFETCH(QString, during);
        FakeClock clock;
        Fixture f(&clock);
        f.server.setScenario(u"speech.mode"_s, u"normal"_s);
        f.server.setScenario(u"speech.finalText"_s, u"三十五 hello"_s);
        f.server.setScenario(u"postprocess.delayMs"_s, 20000);
        // Ten frames give the upload pauses in which it can be caught. A single frame has none, so
        // that case runs through to the post-processing without the clock being moved.
        const qsizetype frames = during == u"upload"_s ? 10 : 1;
        auto record = makeRecord(
            writeWav(u"quit-%1.wav"_s.arg(during), wavBytes(QByteArray(frames * Retranscription::chunkBytes, '\0'))));
        auto outcome = TaskOutcomes::start(f.retranscription->retranscribeRecord(record.get()));
        if (during == u"upload"_s) {
            // The first frame is out; the upload waits for its pause on the clock.
            QTRY_VERIFY_WITH_TIMEOUT(f.speech()->sessions.size() == 1 && !f.speech()->sessions[0].frames.isEmpty(),
                                     20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f.server.requestsTo(s_llmPath).size(), 1, 20000);
        }
        // The count is of tasks under way, not of records: this one record gives 2 during the
        // upload and 1 once only the post-processing is left.
        QCOMPARE(f.retranscription->running(), 2 - (during == u"postprocess"_s ? 1 : 0));

        // Has to come before the wait. It asks the recognitions to stop, and waitUntilEnded() then
        // reports whether they did.
        f.retranscription->endSessions();
        // What the quit sees when its wait is over: whether all ended, and whether the caller had run on.
        std::optional<std::pair<bool, bool>> ended;
        // The coroutine takes what it needs as parameters, which are copied into its frame.
        // Captures would live in the lambda object, and that is gone at the end of this statement
        // while the coroutine is still suspended.
        [](Retranscription *retranscription, auto caller, auto *seen) -> QCoro::Task<> {
            QCoro::Task<bool> wait = retranscription->waitUntilEnded(3000);
            const bool all = co_await wait;
            *seen = std::pair(all, caller->done);
        }(f.retranscription.get(), outcome, &ended);
        if (during == u"upload"_s) {
            // A few turns of the event loop give the wait the chance to end too early, which it
            // must not do as long as the upload is suspended.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            QVERIFY(!ended); // still in its pause
            clock.advance(Retranscription::chunkPauseMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 5000);
        // The second value was read at the moment the wait ended: by then the caller had already
        // run on, and not merely been told to.
        QCOMPARE(*ended, std::pair(true, true));
        QCOMPARE(f.retranscription->running(), 0);
        if (during == u"upload"_s) {
            const auto error = outcome->errorAs<RetranscribeError>();
            QVERIFY2(error, outcome->describeError().c_str());
            QCOMPARE(error->kind(), RetranscribeError::Kind::AsrFailed);
            // A recognition cut off during its upload counts as failed, so the record keeps its
            // old text.
            QCOMPARE(record->transcribeContent(), u"old text"_s);
            // Fewer than the ten frames went out: the upload stopped at its pause and did not send
            // the remainder first.
            QVERIFY(f.speech()->sessions[0].frames.size() < frames);
        } else {
            QVERIFY(!outcome->error);
            // The recognition was already complete here, so quitting costs only the
            // post-processing and the normalised text is still saved.
            QCOMPARE(record->transcribeContent(), u"35 hello"_s);
            QTRY_COMPARE(f.api.manager()->findChildren<QNetworkReply *>().size(), 0);
        }
        // Nothing starts any more.
        auto late = TaskOutcomes::start(f.retranscription->transcribeOnce(QByteArray(3200, '\0')));
        // Ending the sessions is final for this object: a new attempt fails with a
        // RetranscribeError, and the session count checked last shows that it did not connect
        // either.
        QTRY_VERIFY(late->done);
        QVERIFY(late->errorAs<RetranscribeError>());
        QCOMPARE(f.speech()->sessions.size(), 1);
    }
};

// Runs on a QCoreApplication, which is enough for the network, the coroutines and SQLite.
QTEST_GUILESS_MAIN(TestRetranscribe)
#include "tst_retranscribe.moc"
