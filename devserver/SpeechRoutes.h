#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class DevServer;
class PocketsphinxRecognizer;

/** One speech socket as the server saw it. */
struct RecordedSpeechSession {
    QString query; ///< raw query of the opening request
    QList<QByteArray> textMessages; ///< every text frame, in order
    QJsonObject start; ///< the start message (empty when none came)
    QList<QByteArray> frames; ///< every binary frame, in order (cleared once 100 newer sessions exist)
    bool finished = false; ///< the finish message came
    qsizetype framesBeforeFinish = -1;
    bool ended = false; ///< the connection is gone
    std::optional<int> closeCode; ///< the client's close code; empty when it dropped without a close frame
    [[nodiscard]] qint64 audioBytes() const;
};

/**
 * @brief The speech socket "/api/v1/asr/proxy" of a development server: recorder and scenarios.
 *
 * The opening request needs an accepted "token" query item (else 401). Scenario switches (DevServer::setScenario,
 * or --scenario on the command line):
 * - "speech.mode":
 *   - "recognize" (default): pocketsphinx over the received audio; partial results while audio arrives, the text
 *     as the last event after the finish message; an error event when recognition is unavailable.
 *   - "normal": "started"; after frame 1 a result "hello"; after frame 2 "hello world" with meta
 *     resultEventsCount 5; on finish the last result with "speech.finalText" (default "hello world").
 *   - "error": like normal, but frame 1 brings an error event that is not last.
 *   - "error-last" / "error-last-bare": the last event is an error with / without an "error" text.
 *   - "junk": like normal, with undecodable and wrongly typed messages and a binary frame after frame 1, and two
 *     more events after the last one.
 *   - "silent": only "started"; never a last event.
 *   - "slow": like normal, the last event "speech.finalDelayMs" (default 1500) after the finish message.
 *   - "drop": like normal until "speech.dropAfterBytes" (default 1) audio bytes have come, then the server drops the
 *     connection: "speech.dropKind" "abort" (TCP reset, default) or "close" (close frame 1000).
 *   - "refuse": the opening request is answered with "speech.handshakeStatus" (default 503).
 * - "speech.grammar": a JSGF grammar file for "recognize"; without it the full en-us language model is used.
 */
class SpeechRouteState : public QObject
{
    Q_OBJECT
public:
    explicit SpeechRouteState(QObject *parent = nullptr);
    ~SpeechRouteState() override;

    QList<RecordedSpeechSession> sessions;

    /** A loaded recogniser for the grammar (empty: language model), or nullptr with *error set. */
    std::unique_ptr<PocketsphinxRecognizer> takeRecognizer(const QString &grammarPath, QString *error);
    void returnRecognizer(const QString &grammarPath, std::unique_ptr<PocketsphinxRecognizer> recognizer);

Q_SIGNALS:
    /** Something was recorded for the session at `index`. */
    void sessionChanged(int index);

private:
    std::vector<std::pair<QString, std::unique_ptr<PocketsphinxRecognizer>>> m_idle;
};

namespace SpeechRoutes {
[[nodiscard]] SpeechRouteState *state(DevServer &server);
}
