#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Core/CancelToken.h"

#include <QCoroTask>

#include <optional>
#include <utility>

class Clock;
class ConfigStore;
class HotwordsStore;
class IdentityManager;
class LLMPostprocess;
class TokenProvider;
class TranscribeRecord;
class TranslateSettings;

/**
 * @brief Recognition of saved audio over a fresh speech session, and re-transcription of history records.
 *
 * transcribeOnce() sends 16 kHz mono 16-bit PCM in 12800-byte frames (2 ms apart on the clock), the finish
 * message, and waits 15 s plus 10 ms per frame for the final text; a failed wait throws RetranscribeError::asrFailed.
 * A session that fails during the upload (refused, answered without the upgrade, a name that does not resolve) ends
 * the upload and throws with that failure at once.
 * retranscribeRecord() reads the record's WAV file (44-byte header), recognises it, normalises the text and
 * post-processes it within 8 s, then writes the record's two texts. Post-processing failures and blank answers fall
 * back to the normalised text. Main thread only; nothing is logged.
 */
class Retranscription : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype chunkBytes = 12800;
    static constexpr qsizetype wavHeaderBytes = 44;
    static constexpr qint64 chunkPauseMs = 2;
    static constexpr qint64 postprocessLimitMs = 8000;

    struct Dependencies {
        QString apiOrigin;
        TokenProvider *tokens = nullptr;
        ConfigStore *config = nullptr;
        Clock *clock = nullptr;
        LLMPostprocess *postprocess = nullptr;
        TranslateSettings *translate = nullptr;
        IdentityManager *identities = nullptr; ///< null: no identity is active
        HotwordsStore *hotwords = nullptr; ///< null: an empty vocabulary
    };

    explicit Retranscription(Dependencies deps, QObject *parent = nullptr);
    ~Retranscription() override;

    static Retranscription *shared();
    static void install(Retranscription *retranscription);

    /**
     * The recognised text, unchanged (not trimmed). Throws AuthError before connecting when there is no token, and
     * RetranscribeError::asrFailed when the wait for the final text fails.
     */
    QCoro::Task<QString> transcribeOnce(QByteArray pcm, std::optional<QString> recordingId = std::nullopt);

    /**
     * The (transcribeContent, rawTranscribeContent) written to the record. Throws AuthError, RetranscribeError or
     * FileReadError, leaving the record as it was. A record deleted meanwhile is not written.
     */
    QCoro::Task<std::pair<QString, QString>> retranscribeRecord(TranscribeRecord *record);

    /**
     * Ends every recognition under way (the app is quitting): each transcribeOnce() uploading or waiting for its
     * text fails, from the event loop, as when its connection fails; one not connected yet fails before it
     * connects; a post-processing step in flight is cancelled, so its record keeps the normalised text.
     */
    void endSessions();
    /**
     * Resumes once no transcribeOnce() or retranscribeRecord() runs any more, in a turn of the event loop after the
     * last one ended (so that what awaited it has run on), or after limitMs on the clock. True when all had ended.
     */
    QCoro::Task<bool> waitUntilEnded(qint64 limitMs);
    /** How many transcribeOnce() and retranscribeRecord() calls are under way (nested ones counted). */
    [[nodiscard]] int running() const { return m_running; }

    /** The PCM cut into frames of chunkBytes, the last one shorter. */
    [[nodiscard]] static QList<QByteArray> chunks(const QByteArray &pcm);
    /** 15 s plus 0.01 s per frame. */
    [[nodiscard]] static double finalWaitSeconds(qsizetype pcmBytes);

Q_SIGNALS:
    /** In a turn of the event loop after the last recognition under way ended. */
    void allEnded();

private:
    /** Counts one call under way for as long as it lives (in the call's coroutine frame). */
    class Running
    {
    public:
        explicit Running(Retranscription *owner);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        QPointer<Retranscription> m_owner;
    };

    Dependencies m_deps;
    int m_running = 0;
    bool m_ending = false;
    /** Cancelled by endSessions(): reaches the post-processing requests in flight. */
    CancelToken m_endingToken;
};
