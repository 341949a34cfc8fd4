#include "AudioTestSupport.h"
#include "DevServer.h"
#include "FakeSystemLog.h"
#include "PocketsphinxRecognizer.h"
#include "SpeechRoutes.h"
#include "TaskOutcome.h"
#include "TestEnv.h"

#include "Platform/Clock.h"
#include "Speech/ASRClient.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

/**
 * End to end: espeak-ng speech, converted to 16 kHz mono s16le with sox, streamed through ASRClient to the
 * development server, which recognises it with pocketsphinx under a phrase grammar.
 */
class TestASRRecognition : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestEnv> m_env;
    QTemporaryDir m_dir;
    SystemClock m_clock;
    FakeSystemLog m_log;

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        QVERIFY(m_dir.isValid());
        if (!PocketsphinxRecognizer::isCompiledIn())
            QSKIP("the development server was built without pocketsphinx");
        QVERIFY2(!QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty(), "espeak-ng is missing");
        QVERIFY2(!QStandardPaths::findExecutable(u"sox"_s).isEmpty(), "sox is missing");
    }

    void recognisesSpokenPhrase_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::newRow("numbers") << u"hello world one two three"_s;
        QTest::newRow("request") << u"open the door please"_s;
    }
    void recognisesSpokenPhrase()
    {
        QFETCH(QString, phrase);
        const QByteArray pcm = spokenPcm(phrase, m_dir.path());
        QVERIFY(pcm.size() > 16000);

        DevServer server;
        server.setScenario(u"speech.grammar"_s, QStringLiteral(DATA_DIR "/speech/phrases.gram"));
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        ASRClient client(&m_clock, &m_log);
        QStringList partials;
        QObject::connect(&client, &ASRClient::result, &client,
                         [&partials](const QString &text, bool) { partials.append(text); });
        client.connect(u"dev-token"_s, server.origin());
        ASRSessionConfig config;
        config.language = u"en-US"_s;
        client.sendStart(config);
        for (qsizetype offset = 0; offset < pcm.size(); offset += 3200)
            client.sendAudio(pcm.mid(offset, 3200));
        client.sendFinish();

        auto wait = TaskOutcomes::start(client.waitForFinal(60));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 60000);
        QVERIFY2(!wait->error, wait->describeError().c_str());
        QCOMPARE(wait->value, std::optional<QString>(phrase));
        QVERIFY(!partials.isEmpty());
        QCOMPARE(partials.last(), phrase);
        client.disconnect();
    }

    // A phrase cut short never reaches the grammar's end, so decoding it once more at the end finds nothing; the
    // final still says what the live decoding had heard.
    void phraseCutShortKeepsWhatWasHeard()
    {
        const QByteArray pcm = spokenPcm(u"good morning everyone"_s, m_dir.path());
        QVERIFY(pcm.size() > 16000);
        QString error;
        auto recognizer = PocketsphinxRecognizer::create(QStringLiteral(DATA_DIR "/speech/phrases.gram"), &error);
        QVERIFY2(recognizer, qPrintable(error));
        recognizer->startUtterance();
        const QByteArray half = pcm.left((pcm.size() / 2) & ~1);
        QString heard;
        for (qsizetype offset = 0; offset < half.size(); offset += 640) {
            recognizer->feed(half.mid(offset, 640));
            if (const QString partial = recognizer->partial(); !partial.isEmpty())
                heard = partial;
        }
        QVERIFY(!heard.isEmpty());
        QCOMPARE(recognizer->finish(), heard);
    }

    // The phrase as the app recorded it through a sound server: exact digital silence before and after the words.
    // Without dither the live decoding heard "hello world one" in it.
    void recognisesSpeechBetweenDigitalSilence()
    {
        QFile file(QStringLiteral(DATA_DIR "/speech/good-morning-everyone-recorded.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pcm = file.readAll().mid(44); // 16 kHz mono s16le after the 44-byte header
        QVERIFY(pcm.size() > 16000);
        QString error;
        auto recognizer = PocketsphinxRecognizer::create(QStringLiteral(DATA_DIR "/speech/phrases.gram"), &error);
        QVERIFY2(recognizer, qPrintable(error));
        recognizer->startUtterance();
        for (qsizetype offset = 0; offset < pcm.size(); offset += 640)
            recognizer->feed(pcm.mid(offset, 640));
        QCOMPARE(recognizer->finish(), u"good morning everyone"_s);
    }

    // A grammar that cannot be loaded makes the server answer with an error event instead of a text.
    void unavailableRecognitionIsAnErrorEvent()
    {
        DevServer server;
        server.setScenario(u"speech.grammar"_s, m_dir.filePath(u"missing.gram"_s));
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ASRClient client(&m_clock, &m_log);
        client.connect(u"dev-token"_s, server.origin());
        client.sendStart(ASRSessionConfig{});
        client.sendAudio(QByteArray(3200, '\0'));
        client.sendFinish();
        auto wait = TaskOutcomes::start(client.waitForFinal(30));
        QTRY_VERIFY_WITH_TIMEOUT(wait->done, 30000);
        const std::optional<ASRClientError> error = wait->errorAs<ASRClientError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), ASRClientError::Kind::ServerError);
        QVERIFY(error->message().startsWith(u"ASR server error: speech recognition is unavailable"_s));
    }
};

QTEST_GUILESS_MAIN(TestASRRecognition)
#include "tst_asrrecognition.moc"
