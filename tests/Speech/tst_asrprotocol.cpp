/*
 * Checks the speech protocol's pure translation steps from tables, with no socket or event loop:
 * origin and token to a socket address, session configuration to the start message, and a received
 * frame to its effects. Each test slot runs once per row of its _data partner, and a frame goes
 * through decode first and then interpret. No state passes between rows: the running count of
 * results goes in as countBefore and comes back in the effects.
 */
#include "Speech/ASRProtocol.h"
#include "Speech/ASRSessionConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

// Table cells are stored as metatype values, which lets an optional and a whole configuration be
// columns. A cell's type must match its column's type exactly.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ASRSessionConfig)

class TestASRProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void socketUrl_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<QString>>("recordingId");
        QTest::addColumn<QString>("expected"); // empty: no address

        // A typed empty optional, because the row's << takes the type of its operand: a bare
        // std::nullopt would not match the column.
        const std::optional<QString> none;
        QTest::newRow("https gives wss") << u"https://api.zantoc.test"_s << u"tok"_s << none
                                         << u"wss://api.zantoc.test/api/v1/asr/proxy?token=tok"_s;
        QTest::newRow("http gives ws") << u"http://127.0.0.1:8080"_s << u"tok"_s << none
                                       << u"ws://127.0.0.1:8080/api/v1/asr/proxy?token=tok"_s;
        QTest::newRow("other scheme gives ws")
            << u"ftp://h"_s << u"tok"_s << none << u"ws://h/api/v1/asr/proxy?token=tok"_s;
        // The scheme counts regardless of case: HTTPS gives wss just as https does.
        QTest::newRow("HTTPS upper case is not https")
            << u"HTTPS://h"_s << u"t"_s << none << u"wss://h/api/v1/asr/proxy?token=t"_s;
        // Without "//" there is no host part: the name is plain path text, so only "ws:" goes in
        // front of it.
        QTest::newRow("no scheme gives ws")
            << u"api.zantoc.test"_s << u"t"_s << none << u"ws:api.zantoc.test/api/v1/asr/proxy?token=t"_s;
        QTest::newRow("recording id") << u"https://h"_s << u"t"_s << std::optional<QString>(u"REC-1"_s)
                                      << u"wss://h/api/v1/asr/proxy?token=t&recordingId=REC-1"_s;
        // An optional that holds an empty string still adds the parameter, with nothing after the
        // equals sign; only an absent optional leaves it out.
        QTest::newRow("empty recording id is kept") << u"https://h"_s << u"t"_s << std::optional<QString>(QString())
                                                    << u"wss://h/api/v1/asr/proxy?token=t&recordingId="_s;
        // Left bare, the & in the token would begin another parameter and the + could be read as a
        // space. So + becomes %2B, & %26, = %3D and / %2F.
        QTest::newRow("query delimiters in values are encoded")
            << u"https://h"_s << u"a+b&c=d/e"_s << std::optional<QString>(u"x&y"_s)
            << u"wss://h/api/v1/asr/proxy?token=a%2Bb%26c%3Dd%2Fe&recordingId=x%26y"_s;
        // Letters, digits, dots, hyphens and underscores need no escaping in a query, so such a
        // token must come through byte for byte.
        QTest::newRow("jwt token unchanged")
            << u"https://h"_s << u"eyJ.eyJ-_x.sig_-"_s << none << u"wss://h/api/v1/asr/proxy?token=eyJ.eyJ-_x.sig_-"_s;
        // The space makes the host invalid, and the result is then no address at all rather than a
        // broken one.
        QTest::newRow("unparsable origin") << u"http://exa mple.com"_s << u"t"_s << none << QString();
    }
    void socketUrl()
    {
        QFETCH(QString, origin);
        QFETCH(QString, token);
        QFETCH(std::optional<QString>, recordingId);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = ASRProtocol::socketUrl(origin, token, recordingId);
        if (expected.isEmpty()) {
            QVERIFY(!url);
            return;
        }
        QVERIFY(url);
        // The fully encoded form keeps the percent escapes visible; the default form may decode
        // some of them and hide a difference.
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
    }

    void startMessage_data()
    {
        QTest::addColumn<ASRSessionConfig>("config");
        QTest::addColumn<QByteArray>("expectedConfig"); // compact JSON of the "config" object

        // Only the language is set here, so the other values in the fixed text below come from the
        // configuration itself.
        ASRSessionConfig base;
        base.language = u"zh-CN"_s;
        const QByteArray fixed =
            "\"enableITN\":true,\"enablePunctuation\":true,\"enableSmoothing\":true,\"format\":\"pcm\","
            "\"language\":\"zh-CN\",\"sampleRate\":16000";
        QTest::newRow("required only") << base << "{" + fixed + "}";

        // Set but empty is not treated alike for all fields: an empty vocabulary, identity or
        // hotword list is left out, while an empty recordingId is sent as "" and a false
        // retranscribe as false. The row above shows that both are missing when unset.
        ASRSessionConfig empties = base;
        empties.vocabularyId = QString();
        empties.identityId = QString();
        empties.hotwords = QStringList();
        empties.recordingId = QString();
        empties.retranscribe = false;
        QTest::newRow("empty values")
            << empties
            << QByteArray("{\"enableITN\":true,\"enablePunctuation\":true,\"enableSmoothing\":true,\"format\":\"pcm\","
                          "\"language\":\"zh-CN\",\"recordingId\":\"\",\"retranscribe\":false,\"sampleRate\":16000}");

        ASRSessionConfig full = base;
        full.vocabularyId = u"voc-1"_s;
        full.identityId = u"general-tech"_s;
        full.hotwords = QStringList{u"Zantoc"_s, u"喵"_s};
        full.recordingId = u"R1"_s;
        full.retranscribe = true;
        QTest::newRow("everything")
            << full
            << QByteArray("{\"enableITN\":true,\"enablePunctuation\":true,\"enableSmoothing\":true,"
                          "\"format\":\"pcm\",\"hotwords\":[\"Zantoc\",\"喵\"],\"identityId\":\"general-tech\","
                          "\"language\":\"zh-CN\",\"recordingId\":\"R1\",\"retranscribe\":true,"
                          "\"sampleRate\":16000,\"vocabularyId\":\"voc-1\"}");
    }
    void startMessage()
    {
        QFETCH(ASRSessionConfig, config);
        QFETCH(QByteArray, expectedConfig);
        const QByteArray message = config.startMessage();
        // No row has a value with a space in it, so a space could only come from indented or
        // padded JSON. A new row with a space in a value would fail here.
        QVERIFY(!message.contains(' '));
        const QJsonObject object = QJsonDocument::fromJson(message).object();
        // The keys come back sorted, and the exact comparison also refuses an extra top-level key.
        // A message that does not parse gives an empty object and fails here too.
        QCOMPARE(object.keys(), (QStringList{u"config"_s, u"type"_s}));
        QCOMPARE(object.value(u"type"_s).toString(), u"start"_s);
        // QJsonDocument sorts keys, so the comparison ignores the sender's key order.
        QCOMPARE(QJsonDocument(object.value(u"config"_s).toObject()).toJson(QJsonDocument::Compact), expectedConfig);
    }

    void interpret_data()
    {
        QTest::addColumn<QByteArray>("frame");
        // Counts are written as 0ll and so on because a plain 0 is an int and would not match a
        // qint64 column.
        QTest::addColumn<qint64>("countBefore");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("partial"); // empty: no partial report
        QTest::addColumn<bool>("partialLast");
        QTest::addColumn<qint64>("countAfter");
        QTest::addColumn<QString>("outcome"); // "", "final:<text>" or "error:<message>"

        QTest::newRow("started") << QByteArray("{\"type\":\"started\"}") << 0ll << true << true << QString() << false
                                 << 0ll << QString();
        QTest::newRow("partial result") << QByteArray("{\"type\":\"result\",\"result\":{\"text\":\"你好\"}}") << 2ll
                                        << true << false << u"你好"_s << false << 3ll << QString();
        // The last package does two things at once: its text is reported as a partial marked last,
        // and the same text settles the session as the final.
        QTest::newRow("last result") << QByteArray(
            "{\"type\":\"result\",\"is_last_package\":true,\"result\":{\"text\":\"好\"}}")
                                     << 0ll << true << false << u"好"_s << true << 1ll << u"final:好"_s;
        // The count follows result events, not texts: 0 becomes 1 although nothing is reported.
        QTest::newRow("empty result text counts, no partial")
            << QByteArray("{\"type\":\"result\",\"result\":{}}") << 0ll << true << false << QString() << false << 1ll
            << QString();
        // A count sent by the server replaces the local one instead of adding to it: 4 would have
        // become 5, but the frame says 0.
        QTest::newRow("meta zero overrides")
            << QByteArray("{\"type\":\"result\",\"result\":{\"text\":\"a\"},\"meta\":{\"resultEventsCount\":0}}") << 4ll
            << true << false << u"a"_s << false << 0ll << QString();
        QTest::newRow("meta on other type") << QByteArray("{\"type\":\"progress\",\"meta\":{\"resultEventsCount\":9}}")
                                            << 1ll << true << false << QString() << false << 9ll << QString();
        // An error settles the session only when it is marked as the last package; until then
        // neither the outcome nor the count moves.
        QTest::newRow("error not last changes nothing") << QByteArray("{\"type\":\"error\",\"error\":\"busy\"}") << 1ll
                                                        << true << false << QString() << false << 1ll << QString();
        QTest::newRow("error last") << QByteArray("{\"type\":\"error\",\"error\":\"quota\",\"is_last_package\":true}")
                                    << 0ll << true << false << QString() << false << 0ll << u"error:quota"_s;
        QTest::newRow("error last bare") << QByteArray("{\"type\":\"error\",\"is_last_package\":true}") << 0ll << true
                                         << false << QString() << false << 0ll << u"error:Unknown error"_s;
        // The last-package mark settles the session whatever the type. With no result the final
        // text is empty but present, and the count stays at 3.
        QTest::newRow("unknown type last") << QByteArray("{\"type\":\"closing\",\"is_last_package\":true}") << 3ll
                                           << true << false << QString() << false << 3ll << u"final:"_s;
        // A null counts as an absent key, so "error":null does not spoil the frame, and unknown
        // keys are skipped at both levels.
        QTest::newRow("unknown keys and nulls")
            << QByteArray("{\"type\":\"result\",\"x\":[1],\"error\":null,\"result\":{\"text\":\"t\",\"y\":2}}") << 0ll
            << true << false << u"t"_s << false << 1ll << QString();
        QTest::newRow("full utterances") << QByteArray(
            "{\"type\":\"result\",\"provider\":\"p\",\"result\":{\"text\":\"t\","
            "\"utterances\":[{\"text\":\"t\",\"definite\":true,\"startTime\":0,\"endTime\":1200}]}}")
                                         << 0ll << true << false << u"t"_s << false << 1ll << QString();

        // Rows for frames that must not decode. The test stops after checking that, so the values
        // after the first false only fill the columns.
        const auto dropped = [](const char *name, QByteArray frame) {
            QTest::newRow(name) << frame << 5ll << false << false << QString() << false << 5ll << QString();
        };
        // One malformed utterance rejects the whole frame, even though the result's own text is
        // valid.
        dropped("utterance without text",
                "{\"type\":\"result\",\"result\":{\"text\":\"t\",\"utterances\":[{\"definite\":true}]}}");
        dropped("not json", "hello");
        dropped("json array", "[{\"type\":\"result\"}]");
        dropped("no type", "{\"result\":{\"text\":\"t\"}}");
        dropped("type not a string", "{\"type\":1}");
        dropped("last not a bool", "{\"type\":\"result\",\"is_last_package\":\"true\",\"result\":{\"text\":\"t\"}}");
        dropped("text not a string", "{\"type\":\"result\",\"result\":{\"text\":5}}");
        dropped("result not an object", "{\"type\":\"result\",\"result\":\"t\"}");
        dropped("error not a string", "{\"type\":\"error\",\"error\":{\"m\":1},\"is_last_package\":true}");
        dropped("count not an integer",
                "{\"type\":\"result\",\"result\":{\"text\":\"t\"},\"meta\":{\"resultEventsCount\":1.5}}");
        dropped("count as text", "{\"type\":\"result\",\"meta\":{\"resultEventsCount\":\"3\"}}");
        // The missing result text is allowed, as an earlier row shows, so the fraction in
        // startTime is what rejects this frame.
        dropped("start time fractional",
                "{\"type\":\"result\",\"result\":{\"utterances\":[{\"text\":\"a\",\"startTime\":0.5}]}}");
        // The bytes ff and fe never occur in UTF-8. The frame has to be refused, not decoded with
        // replacement characters in the text.
        dropped("invalid utf-8", QByteArray("{\"type\":\"result\",\"result\":{\"text\":\"") + "\xff\xfe" + "\"}}");
    }
    void interpret()
    {
        QFETCH(QByteArray, frame);
        QFETCH(qint64, countBefore);
        QFETCH(bool, decodes);
        QFETCH(bool, ready);
        QFETCH(QString, partial);
        QFETCH(bool, partialLast);
        QFETCH(qint64, countAfter);
        QFETCH(QString, outcome);

        const std::optional<ASREvent> event = ASREvent::decode(frame);
        // Compared before the early return, so a frame that unexpectedly fails to decode is a
        // failure and not a silent pass.
        QCOMPARE(bool(event), decodes);
        if (!event)
            return;
        const ASREventEffects effects = ASRProtocol::interpret(*event, countBefore);
        QCOMPARE(effects.ready, ready);
        QCOMPARE(effects.partialText.value_or(QString()), partial);
        // The line above cannot tell a missing partial from an empty one; this one demands that an
        // empty text is not reported at all.
        QCOMPARE(bool(effects.partialText), !partial.isEmpty());
        QCOMPARE(effects.partialIsLast, partialLast);
        QCOMPARE(effects.resultEventsCount, countAfter);
        QCOMPARE(effects.settled, !outcome.isEmpty());
        // Both prefixes are six characters long, hence mid(6). "final:" alone therefore expects a
        // final text that is present and empty, and a settled session carries either a text or an
        // error, not both.
        if (outcome.startsWith(u"final:"_s)) {
            QCOMPARE(effects.finalText, std::optional<QString>(outcome.mid(6)));
            QVERIFY(!effects.serverError);
        } else if (outcome.startsWith(u"error:"_s)) {
            QCOMPARE(effects.serverError, std::optional<QString>(outcome.mid(6)));
            QVERIFY(!effects.finalText);
        }
    }
};

// Creates no application object, so a test added here cannot rely on an event loop, timers or
// queued signals.
QTEST_APPLESS_MAIN(TestASRProtocol)
#include "tst_asrprotocol.moc"
