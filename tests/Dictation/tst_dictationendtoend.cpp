// A dictation from the shortcut press to the pasted text, with real components only: a focused window of another
// process on a private X server, speech from espeak-ng played into the virtual microphone of a private sound server,
// the development server recognising it with pocketsphinx and a phrase grammar, and a webhook receiver.

#include "DictationRig.h"
#include "PulseFixture.h"
#include "SpeechRoutes.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "WebhookReceiver.h"
#include "XvfbTestMain.h"

#include "Dictation/RecordingCoordinator.h"
#include "PocketsphinxRecognizer.h"
#include "Speech/AudioEngine.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QString kPhrase = u"open the door please"_s;
const QString kLongPhrase = u"please open the door and say good morning to everyone"_s;

QByteArray modelAnswer(const QString &text)
{
    const QJsonObject message{{u"role"_s, u"assistant"_s}, {u"content"_s, text}};
    return QJsonDocument(QJsonObject{{u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, message}}}}})
        .toJson(QJsonDocument::Compact);
}

// What another program reads from the clipboard now; the event loop keeps running meanwhile.
QString clipboardText()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000)) {
        xclip.kill();
        xclip.waitForFinished();
        return u"<no answer>"_s;
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}
} // namespace

class TestDictationEndToEnd : public QObject
{
    Q_OBJECT

public:
    TestEnv *env = nullptr;

private:
    PulseFixture m_pulse;
    int m_runs = 0;
    std::unique_ptr<DictationRig> m_rig;
    std::unique_ptr<TestTargetWindow> m_target;
    std::unique_ptr<WebhookReceiver> m_webhook;

    bool startRig(const QString &apiOrigin = QString())
    {
        m_rig = std::make_unique<DictationRig>(env->path() + u"/run-%1"_s.arg(++m_runs));
        QString error;
        if (!m_rig->start(&error, apiOrigin)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        m_rig->server.setScenario(u"speech.grammar"_s, QStringLiteral(DATA_DIR "/speech/dictation.gram"));
        m_rig->enableWebhook(m_webhook->url());
        // The user's clipboard comes back after the paste (the default keeps the dictated text there instead).
        m_rig->config.setCopyToClipboard(false);
        return true;
    }

    /** Presses the shortcut, says the phrase into the microphone, presses it again. */
    bool dictate(const QString &phrase, bool translate = false)
    {
        translate ? m_rig->translateShortcut() : m_rig->shortcut();
        if (!m_rig->waitForState(u"recording"_s, 10000)
            || !QTest::qWaitFor([&] { return m_rig->engine->isRecording(); }, 10000))
            return false;
        QTest::qWait(200);
        if (!m_pulse.speak(phrase) || !m_rig->waitForSpeechCaptured(300, 30000))
            return false;
        m_rig->shortcut();
        return true;
    }

    /** The record of the last dictation, read back from the store file by a second store. */
    std::optional<TranscribeRecord::Fields> storedRecord()
    {
        m_rig->coordinator->waitForBackgroundWrites();
        TranscribeRecordStore store(m_rig->folder + u"/records.store"_s);
        const QList<TranscribeRecord *> all = store.fetchAll();
        if (all.size() != 1)
            return std::nullopt;
        return all.first()->fields();
    }

    static void verifyWav(const QString &path)
    {
        QFile wav(path);
        QVERIFY2(wav.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = wav.readAll();
        QVERIFY(bytes.size() > 44 + 32000);
        QCOMPARE(bytes.left(44), RecordingCoordinator::wavHeader(quint32(bytes.size() - 44)));
        QVERIFY(RecordingCoordinator::pcmRMS(bytes.mid(44)) > 100); // the speech, not only silence
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!PocketsphinxRecognizer::isCompiledIn())
            QSKIP("the development server was built without pocketsphinx");
        QVERIFY2(!QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty(), "espeak-ng is missing");
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_s).isEmpty(), "xclip is missing");
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
    }

    void init()
    {
        m_webhook = std::make_unique<WebhookReceiver>();
        QVERIFY(m_webhook->listen());
        m_target = std::make_unique<TestTargetWindow>();
        QVERIFY(m_target->start({u"--line-edit"_s, u"--own-clipboard"_s}));
    }

    void cleanup()
    {
        m_rig.reset();
        m_target.reset();
        m_webhook.reset();
    }

    void cleanupTestCase() { m_pulse.stop(); }

    void spokenSentenceLandsInTheFocusedWindow()
    {
        QVERIFY(startRig());
        QVERIFY(dictate(kPhrase));
        QVERIFY2(m_target->waitForText(kPhrase, 30000), qPrintable(m_target->text()));
        QVERIFY(m_rig->waitForState(u"idle"_s, 10000));
        // The clipboard holds what it held before the paste.
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), u"before"_s, 10000);

        const std::optional<TranscribeRecord::Fields> record = storedRecord();
        QVERIFY(record);
        QCOMPARE(record->transcribeContent, kPhrase);
        QCOMPARE(record->actionId, std::optional(u"dictation"_s));
        verifyWav(record->audioFilePath);

        QTRY_COMPARE_WITH_TIMEOUT(m_webhook->requests().size(), 1, 10000);
        const QJsonObject payload = QJsonDocument::fromJson(m_webhook->requests().first().body).object();
        QCOMPARE(payload.value(u"text"_s).toString(), kPhrase);
        QCOMPARE(m_rig->player.plays, (QStringList{u"Tink"_s, u"Pop"_s}));
    }

    // A long dictation goes through the language model; its answer is what the user gets.
    void modelAnswerIsPasted()
    {
        QVERIFY(startRig());
        const QString answer = u"Please open the door and say good morning to everyone."_s;
        m_rig->server.setScenario(u"postprocess.body"_s, modelAnswer(answer));
        QVERIFY(dictate(kLongPhrase));
        QVERIFY2(m_target->waitForText(answer, 30000), qPrintable(m_target->text()));
        QVERIFY(m_rig->waitForState(u"idle"_s, 10000));
        const std::optional<TranscribeRecord::Fields> record = storedRecord();
        QVERIFY(record);
        QCOMPARE(record->transcribeContent, answer);
        QCOMPARE(record->rawTranscribeContent, std::optional(kLongPhrase));
        QTRY_COMPARE_WITH_TIMEOUT(m_webhook->requests().size(), 1, 10000);
    }

    void translateShortcutPastesTheTranslation()
    {
        QVERIFY(startRig());
        const QString answer = u"Öffne bitte die Tür."_s;
        m_rig->server.setScenario(u"postprocess.body"_s, modelAnswer(answer));
        QVERIFY(dictate(kPhrase, true));
        QVERIFY2(m_target->waitForText(answer, 30000), qPrintable(m_target->text()));
        QVERIFY(m_rig->waitForState(u"idle"_s, 10000));
        const std::optional<TranscribeRecord::Fields> record = storedRecord();
        QVERIFY(record);
        QCOMPARE(record->actionId, std::optional(u"translate"_s));
        QCOMPARE(record->transcribeContent, answer);
        QCOMPARE(record->rawTranscribeContent, std::optional(kPhrase));
        // The model was asked for a translation of the recognised text.
        const QList<RecordedRequest> asked = m_rig->server.requestsTo(u"/api/v1/llm/postprocess"_s);
        QCOMPARE(asked.size(), 1);
        const QJsonObject request = QJsonDocument::fromJson(asked.first().body).object();
        QCOMPARE(request.value(u"text"_s).toString(), kPhrase);
        QCOMPARE(request.value(u"config"_s).toObject().value(u"voiceMode"_s).toString(), u"translation"_s);
    }

    // The live session never answers; the recording is re-transcribed once and still lands.
    void silentServerFallsBackToRetranscription()
    {
        QVERIFY(startRig());
        m_rig->server.setScenario(u"speech.mode"_s, u"silent"_s);
        SpeechRouteState *speech = m_rig->speech();
        QObject context;
        connect(speech, &SpeechRouteState::sessionChanged, &context, [&](int index) {
            if (index == 0 && speech->sessions.at(0).finished)
                m_rig->server.setScenario(u"speech.mode"_s, u"recognize"_s);
        });
        QVERIFY(dictate(kPhrase));
        QVERIFY2(m_target->waitForText(kPhrase, 60000), qPrintable(m_target->text()));
        QVERIFY(m_rig->waitForState(u"idle"_s, 10000));
        QCOMPARE(speech->sessions.size(), 2);
        QCOMPARE(m_rig->coordinator->pipelineVia(), u"retranscribe"_s);
        const std::optional<TranscribeRecord::Fields> record = storedRecord();
        QVERIFY(record);
        QCOMPARE(record->transcribeContent, kPhrase);
        verifyWav(record->audioFilePath);
        QTRY_COMPARE_WITH_TIMEOUT(m_webhook->requests().size(), 1, 10000);
    }

    // Nothing listens where the server should be: nothing is pasted, and the recording is kept as a service-error
    // record with its audio, which the history page offers to retry.
    void serverDownLeavesARetryableServiceErrorRecord()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString down = u"http://127.0.0.1:%1"_s.arg(probe.serverPort());
        probe.close();
        QVERIFY(startRig(down));
        QVERIFY(dictate(kPhrase));
        QVERIFY(m_rig->waitForState(u"idle"_s, 40000));
        const std::optional<TranscribeRecord::Fields> record = storedRecord();
        QVERIFY(record);
        QCOMPARE(record->transcribeContent, u"[ASR service error]"_s);
        QCOMPARE(record->rawTranscribeContent, std::optional(u"__ASR_SERVICE_ERROR__"_s));
        verifyWav(record->audioFilePath);
        QCOMPARE(m_rig->coordinator->errorMessageText(), u"ASR service error — you can retry from History"_s);
        QCOMPARE(m_rig->player.plays.last(), u"Basso"_s);
        QCOMPARE(m_target->text(), QString());
        QVERIFY(m_webhook->requests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &env) {
        QGuiApplication app(argc, argv);
        TestDictationEndToEnd test;
        test.env = &env;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_dictationendtoend.moc"
