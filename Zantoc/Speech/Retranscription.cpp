#include "Speech/Retranscription.h"

#include "Account/TokenProvider.h"
#include "Account/TransportError.h"
#include "Core/ConfigStore.h"
#include "Core/TextRules.h"
#include "Platform/Clock.h"
#include "Platform/SharedInstance.h"
#include "Speech/ASRClient.h"
#include "Speech/ASRClientError.h"
#include "Speech/ASRSessionConfig.h"
#include "Speech/ChineseITN.h"
#include "Speech/FileReadError.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/RetranscribeError.h"
#include "Speech/TranslateSettings.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"
#include "Stores/TranscribeRecord.h"

#include "Platform/OneShot.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<Retranscription> s_shared{"Retranscription::shared()"};

QStringList vocabularyTexts(const HotwordsStore *store)
{
    return store ? store->hotwordTexts() : QStringList();
}
}

Retranscription::Retranscription(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
}

Retranscription::~Retranscription()
{
    s_shared.uninstall(this);
}

Retranscription *Retranscription::shared()
{
    return s_shared.find();
}

void Retranscription::install(Retranscription *retranscription)
{
    s_shared.install(retranscription);
}

Retranscription::Running::Running(Retranscription *owner)
    : m_owner(owner)
{
    ++m_owner->m_running;
}

Retranscription::Running::~Running()
{
    if (!m_owner || --m_owner->m_running > 0)
        return;
    // What awaited the call runs on first, in this turn.
    Retranscription *owner = m_owner;
    QMetaObject::invokeMethod(
        owner,
        [owner] {
            if (owner->m_running == 0)
                Q_EMIT owner->allEnded();
        },
        Qt::QueuedConnection);
}

void Retranscription::endSessions()
{
    m_ending = true;
    m_endingToken.cancel();
    for (ASRClient *client : findChildren<ASRClient *>(Qt::FindDirectChildrenOnly))
        client->disconnect();
}

QCoro::Task<bool> Retranscription::waitUntilEnded(qint64 limitMs)
{
    if (m_running == 0)
        co_return true;
    const auto ended = std::make_shared<OneShot<>>();
    const QMetaObject::Connection connection =
        connect(this, &Retranscription::allEnded, this, [ended] { ended->resolve(); });
    const Clock::TimerId limit = m_deps.clock->schedule(limitMs, this, [ended] { ended->resolve(); });
    co_await *ended;
    disconnect(connection);
    m_deps.clock->cancel(limit);
    co_return m_running == 0;
}

QList<QByteArray> Retranscription::chunks(const QByteArray &pcm)
{
    QList<QByteArray> out;
    for (qsizetype offset = 0; offset < pcm.size(); offset += chunkBytes)
        out.append(pcm.mid(offset, chunkBytes));
    return out;
}

double Retranscription::finalWaitSeconds(qsizetype pcmBytes)
{
    const qsizetype count = (pcmBytes + chunkBytes - 1) / chunkBytes;
    return 15.0 + 0.01 * double(count);
}

QCoro::Task<QString> Retranscription::transcribeOnce(QByteArray pcm, std::optional<QString> recordingId)
{
    const Running running(this);
    QCoro::Task<QString> tokenTask = m_deps.tokens->validAccessToken();
    const QString token = co_await tokenTask;
    // The app is quitting: no session starts any more.
    if (m_ending)
        throw RetranscribeError::asrFailed(ASRClientError::connectionFailed().message());

    ASRSessionConfig config;
    config.language = m_deps.config ? m_deps.config->asrLanguage() : QString();
    config.sampleRate = 16000;
    config.format = u"pcm"_s;
    if (m_deps.identities) {
        config.vocabularyId = m_deps.identities->activeVocabularyId();
        config.identityId = m_deps.identities->activeIdentityId();
    }
    const QStringList vocabulary = vocabularyTexts(m_deps.hotwords);
    if (!vocabulary.isEmpty())
        config.hotwords = vocabulary;
    config.recordingId = recordingId;
    config.retranscribe = true;

    // Owned by this object so that it cannot outlive the service; deleted once its session has been torn down.
    QPointer<ASRClient> client = new ASRClient(m_deps.clock, nullptr, this);
    const auto dispose = [this](ASRClient *done) {
        done->disconnect();
        m_deps.clock->schedule(ASRClient::invalidateDelayMs, done, [done] { done->deleteLater(); });
    };

    client->connect(token, m_deps.apiOrigin, recordingId);
    client->sendStart(config);

    // Once the session has ended (its socket failed, or no address resulted) nothing more is sent, and the wait
    // follows at once: a failure is reported when it happens, not when the upload would have ended.
    const QList<QByteArray> frames = chunks(pcm);
    for (qsizetype i = 0; i < frames.size() && client && client->hasTask(); ++i) {
        client->sendAudio(frames.at(i));
        if (i + 1 < frames.size()) {
            QCoro::Task<> pause = m_deps.clock->sleep(chunkPauseMs);
            co_await pause;
        }
    }
    if (!client)
        throw RetranscribeError::asrFailed(ASRClientError::connectionFailed().message());
    if (client->hasTask())
        client->sendFinish();

    std::optional<QString> text;
    QString failure;
    try {
        // The wait resumes from the event loop, never from inside the client's socket handling, so the client can
        // be disconnected right after it.
        QCoro::Task<QString> wait = client->waitForFinal(finalWaitSeconds(pcm.size()));
        const QString received = co_await wait;
        text = received;
    } catch (const ASRClientError &error) {
        failure = error.message();
    } catch (const TransportError &error) {
        failure = error.message();
    }
    if (client)
        dispose(client.data());
    if (!text)
        throw RetranscribeError::asrFailed(failure);
    const QString result = *text;
    co_return result;
}

QCoro::Task<std::pair<QString, QString>> Retranscription::retranscribeRecord(TranscribeRecord *recordParameter)
{
    const QPointer<TranscribeRecord> record(recordParameter);
    const Running running(this);

    QCoro::Task<QString> tokenTask = m_deps.tokens->validAccessToken();
    co_await tokenTask;

    const QString path = record ? record->audioFilePath() : QString();
    if (path.isEmpty() || !QFileInfo::exists(path))
        throw RetranscribeError::fileNotFound();
    QByteArray bytes;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileReadError(file.errorString());
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw FileReadError(file.errorString());
    }
    // Only the header's length is relied on, not its fields; an odd sample byte count goes out as it stands.
    if (bytes.size() <= wavHeaderBytes)
        throw RetranscribeError::fileTooSmall();
    const QByteArray pcm = bytes.mid(wavHeaderBytes);
    bytes.clear();

    QCoro::Task<QString> recognition = transcribeOnce(pcm, std::nullopt);
    const QString recognised = co_await recognition;

    // Both texts in one write; a write the store did not take is a failure, not a success with the old texts.
    const auto write = [&record](const QString &content, const QString &raw) {
        if (record && !record->setTranscription(content, raw))
            throw RetranscribeError::saveFailed();
    };

    if (recognised.trimmed().isEmpty()) {
        const std::pair<QString, QString> result{u"[No speech detected]"_s, QString()};
        write(result.first, result.second);
        co_return result;
    }

    const QString normalised = ChineseITN::normalize(recognised);
    if (characterCount(normalised.trimmed()) < 2) {
        const std::pair<QString, QString> result{normalised, recognised};
        write(result.first, result.second);
        co_return result;
    }

    LLMPostprocess::Request request;
    request.text = normalised;
    const bool translate = record && record->actionId() == std::optional<QString>(u"translate"_s);
    request.voiceMode = translate ? u"translation"_s : u"dictation"_s;
    if (translate && m_deps.translate)
        request.translationInstruction = m_deps.translate->translationPrompt();
    QStringList hotwords = vocabularyTexts(m_deps.hotwords);
    if (IdentityManager *identities = m_deps.identities) {
        const QList<CorrectionRule> corrections = identities->activeCorrections();
        if (!corrections.isEmpty())
            request.corrections = corrections;
        hotwords += identities->activeHotwordTexts();
        request.identityContext =
            LLMPostprocess::identityContext(identities->activeIdentityLabel(), identities->activeIdentityDescription());
        request.identityId = identities->activeIdentityId();
    }
    hotwords.removeDuplicates();
    if (!hotwords.isEmpty())
        request.hotwords = hotwords;
    if (m_deps.config)
        request.speechLanguage = m_deps.config->asrLanguage();

    QString content = normalised;
    if (m_deps.postprocess) {
        try {
            // The quit ends the request in flight as the limit would.
            QCoro::Task<QString> race = m_deps.postprocess->postprocessWithin(m_deps.clock, postprocessLimitMs,
                                                                              std::move(request), m_endingToken);
            const QString answer = co_await race;
            // A blank answer would wipe a good transcript: keep the normalised text instead.
            if (!answer.trimmed().isEmpty())
                content = answer;
        } catch (...) {
            // Any failure of post-processing (the limit, the server, the sign-in, the network) keeps the
            // normalised text; the caller still sees success.
        }
    }
    const std::pair<QString, QString> result{content, recognised};
    write(result.first, result.second);
    co_return result;
}
