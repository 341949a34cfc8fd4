// The end of a dictation: the text stage, writing, the history record, the fallback and the empty-result records.

#include "Dictation/RecordingCoordinator.h"

#include "Account/AnalyticsTracker.h"
#include "Account/TokenProvider.h"
#include "Core/ConfigStore.h"
#include "Core/CrashLogger.h"
#include "Core/SettingsSuites.h"
#include "Core/TextRules.h"
#include "Desktop/InputWriter.h"
#include "Desktop/SoundEffects.h"
#include "Platform/Clock.h"
#include "Speech/ChineseITN.h"
#include "Speech/TimeLimit.h"
#include "Speech/TranslateSettings.h"
#include "Speech/WebhookPayload.h"
#include "Speech/WebhookService.h"
#include "Stores/HotwordsStore.h"
#include "Stores/IdentityManager.h"
#include "Stores/TranscribeRecord.h"
#include "Stores/TranscribeRecordStore.h"

#include <QSet>
#include <QUuid>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Rethrowing is the way to look inside an exception_ptr. Anything derived from std::exception
// yields its what() text, anything else falls through to the fixed text. The pointer must not be
// null, because rethrowing a null one is undefined.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"unknown error"_s;
}

qint64 msBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to);
}

// Each character in these ranges counts as a word by itself in countWords(). The test has to come
// before isAlphanumeric(), which would also accept such letters and merge a whole phrase into one
// run.
bool isInRanges(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF)
        || (c >= 0xAC00 && c <= 0xD7AF);
}

// Combining marks belong here so that a decomposed accent does not split a word: "e" followed by
// U+0301 stays inside one run.
bool isAlphanumeric(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool isWhitespaceOrPunctuation(char32_t c)
{
    // Tab, line feed, carriage return and U+0085 are control characters to Unicode, not
    // separators, so the category switch below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    // Symbol categories are left out on purpose of the list, so "+" or "$" survives the stripping
    // and still counts towards the length in llmGate().
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

// MARK: - Text rules

QString RecordingCoordinator::strippingWhitespaceAndPunctuation(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // Going through UCS-4 tests a character outside the basic plane as one code point instead of
    // two surrogates, whose category would say nothing about it.
    for (const char32_t c : text.toUcs4()) {
        if (!isWhitespaceOrPunctuation(c))
            result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

// Counts an alphanumeric run as one word when it ends, and each character of isInRanges() as one.
// "打开 file 2" gives 打 = 1, 开 = 2, "file" = 3 at the space, and "2" = 4 at the end. An apostrophe
// ends a run as well, so "don't" counts 2.
int RecordingCoordinator::countWords(const QString &text)
{
    int count = 0;
    bool inRun = false;
    for (const char32_t c : text.toUcs4()) {
        if (isInRanges(c)) {
            // An open run ends here without a separator, so both it and this character count: "a打"
            // gives 2.
            count += inRun ? 2 : 1;
            inRun = false;
        } else if (isAlphanumeric(c)) {
            inRun = true;
        } else if (inRun) {
            ++count;
            inRun = false;
        }
    }
    // A run that reaches the end of the text has not been counted by the loop yet.
    return inRun ? count + 1 : count;
}

// Decides whether the text is worth a model call. Very short texts never are, even for a
// translation or with a selection: "OK." strips to two characters and is refused. Past that, a
// translation, a non-empty selection or at least 8 words is enough, so a plain dictation of seven
// words with nothing selected stays as normalised.
bool RecordingCoordinator::llmGate(const QString &itnText, bool isTranslateMode,
                                   const std::optional<PostprocessContext> &context)
{
    if (strippingWhitespaceAndPunctuation(itnText).toUcs4().size() < 4)
        return false;
    const bool hasSelection = context && context->selectedText && !context->selectedText->isEmpty();
    return isTranslateMode || countWords(itnText) >= 8 || hasSelection;
}

// Keeps the first spelling met and the order of the input. The comparison is case-sensitive, and
// the original text is returned, not its normal form.
QStringList RecordingCoordinator::distinctHotwords(const QStringList &texts)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &text : texts) {
        // Canonically equivalent texts share one normal form.
        if (!seen.contains(text.normalized(QString::NormalizationForm_D))) {
            seen.insert(text.normalized(QString::NormalizationForm_D));
            result.append(text);
        }
    }
    return result;
}

// MARK: - Commit

QCoro::Task<> RecordingCoordinator::commitResult(QString recognised, QDateTime start, QDateTime end,
                                                 std::shared_ptr<SpeechClient> speechClient)
{
    // Runs in a fixed order: normalise, ask the model if the gate allows, hand the recording over
    // for saving, write the text, then report and reset. It suspends at the model step and at the
    // write, and after each the dictation may have been cancelled or replaced, which is why
    // members are read into locals and checked again.
    const QString rawText = recognised;
    const QDateTime startDate = start;
    const QDateTime endDate = end;
    const std::shared_ptr<SpeechClient> client = speechClient;
    // Taken before the first suspension, so that the later isCurrent() checks compare against this
    // dictation and not a newer one.
    const quint64 generation = m_generation;
    setState(RecordingState::Committing);
    const QString actionId = m_currentActionId.value_or(u"dictation"_s);
    const bool isTranslateMode = actionId == u"translate"_s;
    log(u"commitResult() — state=committing, actionId=%1, currentActionId=%2, rawTextLength=%3"_s.arg(
        actionId, m_currentActionId.value_or(u"nil"_s), QString::number(characterCount(rawText))));
    CrashLogger::log(u"RecordingCoordinator"_s,
                     u"commitResult START — actionId=%1 isTranslateMode=%2"_s.arg(
                         actionId, isTranslateMode ? u"true"_s : u"false"_s));
    const double duration = double(startDate.msecsTo(endDate)) / 1000.0;
    const RecordingMode mode = m_deps.config ? m_deps.config->recordingMode() : RecordingMode::PressToggle;

    const QString itnText = ChineseITN::normalize(rawText);
    // What a quit during the model step keeps.
    if (m_heldRecording)
        UnsavedRecordings::update(*m_heldRecording, [&itnText, &rawText](UnsavedRecordings::Recording &r) {
            // A content value is what marks a recording as recognised: keepStoppedRecording() and
            // keepRecordingsAtExit() test has_value(), so from here on a quit no longer treats it
            // as unanswered.
            r.content = itnText;
            r.rawContent = rawText;
        });
    // Moved out of the member, so the context serves this dictation and cannot leak into the next
    // one.
    const std::optional<PostprocessContext> context = std::exchange(m_capturedContext, std::nullopt);
    const QDateTime llmStart = m_clock->now();
    // Counted on the normalised text, not on the model's answer, so the figure reported later
    // matches what the gate saw.
    const int meaningUnits = countWords(itnText);

    QString finalText = itnText;
    bool llmUsed = false;
    ModelOutcome outcome;
    const bool runModel = llmGate(itnText, isTranslateMode, context) && m_deps.postprocess;
    const QString variant = isTranslateMode ? u"translation"_s : u"postprocess"_s;
    if (runModel) {
        log(u"commitResult() — starting LLM %1"_s.arg(variant));
        QCoro::Task<ModelOutcome> model = runModelStep(modelRequest(itnText, context, isTranslateMode));
        outcome = co_await model;
        // Set even when the model fails or times out. The llmSkipped figure below therefore means
        // that no call was made, not that the answer went unused.
        llmUsed = true;
        if (outcome.answer) {
            log(u"commitResult() — LLM %1 done, length=%2"_s.arg(variant,
                                                                 QString::number(characterCount(*outcome.answer))));
            // A blank answer would paste nothing and blank the record: the normalised text stands instead.
            if (!outcome.answer->trimmed().isEmpty())
                finalText = *outcome.answer;
        } else {
            log(u"commitResult() — LLM %1 failed/timeout: %2, using ITN text"_s.arg(variant, outcome.error));
        }
    }
    const QDateTime llmEnd = m_clock->now();

    // Last exit before anything is saved or pasted from here. It leaves the members alone, since
    // they may already belong to whatever ended this dictation.
    if (!isCurrent(generation) || m_cancelRequested) {
        if (m_quitting && !m_cancelRequested)
            log(u"commitResult() — the quit kept the recording, bailing out (no injection, no webhook)"_s);
        else
            log(u"commitResult() — cancelled after LLM, bailing out (no record, no injection, no webhook)"_s);
        co_return;
    }

    // Everything below belongs to this dictation, whatever happens meanwhile.
    const std::optional<QString> recordingId = m_currentRecordingId;
    const QString sessionId = recordingId.value_or(u"unknown"_s);
    // Analytics can live with "unknown" as a session, but a history record needs an id of its own,
    // so a fresh one is made when none is current.
    const QString recordId = recordingId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const TriggerSource trigger = m_triggerSource;
    const int retryCount = m_retryCount;
    const std::optional<QDateTime> pipelineStopAt = m_pipelineStopAt;
    const std::optional<QDateTime> pipelineFinalAt = m_pipelineFinalAt;
    const QString pipelineVia = m_pipelineVia;

    setLastText(finalText);
    {
        // keepRecordingsAtExit() takes the same lock. Holding it from the take to the hand-over
        // keeps the exit handler from running while the recording is off the list and would be
        // missed. The block ends before the write below, so the lock is not held across a
        // suspension.
        const UnsavedRecordings::WriteLock writing;
        // Empty when the exit handler has already taken the recording; saving it again would make
        // a second record.
        if (std::optional<UnsavedRecordings::Recording> recording = takeHeldRecording(startDate, endDate)) {
            recording->recordId = recordId;
            recording->actionId = actionId;
            recording->content = finalText;
            recording->rawContent = rawText;
            recording->logPrefix = u"commitResult() — WAV saved: "_s;
            // The paste does not wait for the file: the record follows once the file is complete.
            persistRecording(std::move(*recording), false);
        }
    }
    // Must follow takeHeldRecording(), which may build the recording from this audio when none was
    // held.
    m_sessionPcmData.reset();

    // Stays empty when there was nothing to write, which is different from a failed write. Both
    // count as "not used" for the analytics below.
    std::optional<WriteResult> written;
    if (finalText.isEmpty()) {
        log(u"commitResult() — empty finalText, skipping injection"_s);
    } else {
        log(u"commitResult() — injecting text, length=%1"_s.arg(characterCount(finalText)));
        // Enter is pressed only for a dictation started from the headphone, and only if the
        // setting asks for it.
        const bool autoEnter =
            trigger == TriggerSource::Headphone && m_deps.config && m_deps.config->autoEnterAfterPaste();
        if (m_deps.writer) {
            // Lets other code wait for the end of this paste. The local pointer keeps the object
            // alive even if the member is replaced meanwhile.
            const auto pasting = std::make_shared<OneShot<>>();
            m_pasteInFlight = pasting;
            QCoro::Task<WriteResult> write =
                autoEnter ? m_deps.writer->writeThenEnter(finalText) : m_deps.writer->write(finalText);
            written = co_await write;
            // A later dictation may have put its own paste here during the wait; that one must
            // stay.
            if (m_pasteInFlight == pasting)
                m_pasteInFlight.reset();
            // Resolved whether or not the write succeeded and after the member is cleared, so a
            // waiter is released in both cases and does not find this finished paste still in
            // flight.
            pasting->resolve();
        } else
            written = WriteResult{false, 0, u"No text writer"_s};
        log(u"commitResult() — InputWriter result=WriteResult(success: %1, charsWritten: %2, error: %3) autoEnter=%4"_s
                .arg(written->success ? u"true"_s : u"false"_s, QString::number(written->charsWritten),
                     written->error.value_or(u"nil"_s), autoEnter ? u"true"_s : u"false"_s));
        // A failure is shown only while this dictation is current; otherwise it would appear over
        // a newer one.
        if (!written->success && isCurrent(generation)) {
            setErrorMessage(written->error.value_or(QString()));
            flashBubbleError();
        }
    }
    const QDateTime writeEnd = m_clock->now();
    // Sent even when the write failed, when the text is empty, or when a cancel arrived during the
    // write. The checks that hold it back are those before the save.
    startWebhook(WebhookPayload{finalText, rawText, m_clock->now(), duration, RecordingModes::rawValue(mode)});

    // There is no null test here, unlike in saveEmptyRecord(), so callers must pass a real client.
    client->disconnect();
    // Evaluated once for the rest of the method, which does not suspend again.
    const bool current = isCurrent(generation);
    if (current) {
        // The re-transcription path commits with a client of its own, so the member is cleared
        // only if it is the same object.
        if (m_asrClient == client)
            m_asrClient.reset();
        setState(RecordingState::Idle);
    }

    AnalyticsTracker::trackDictationCommitted(sessionId, qint64(duration * 1000), msBetween(startDate, m_clock->now()),
                                              characterCount(finalText), retryCount);
    // Also after a cancel during the write: this dictation's stamps were taken before it.
    if (pipelineStopAt) {
        AnalyticsTracker::DictationPipeline pipeline;
        pipeline.sessionId = sessionId;
        pipeline.recordingMs = qint64(duration * 1000);
        // Without a final stamp the stop time stands in for it, which gives 0 instead of a missing
        // value.
        pipeline.asrFinalizeMs = msBetween(*pipelineStopAt, pipelineFinalAt.value_or(*pipelineStopAt));
        pipeline.llmMs = msBetween(llmStart, llmEnd);
        // Starts at the end of the model step, so it also covers handing the recording over. With
        // stop at 0 ms, final text at 300, model from 300 to 1100 and write end at 1250, the
        // figures are 300, 800, 150 and 1250 in total.
        pipeline.writeMs = msBetween(llmEnd, writeEnd);
        pipeline.stopToWriteMs = msBetween(*pipelineStopAt, writeEnd);
        pipeline.retryCount = retryCount;
        pipeline.via = pipelineVia;
        pipeline.charCount = characterCount(finalText);
        pipeline.meaningUnits = meaningUnits;
        pipeline.llmSkipped = !llmUsed;
        AnalyticsTracker::trackDictationPipeline(pipeline);
        // A dictation started after the cancel may own the stamps by now.
        if (current || m_pipelineStopAt == pipelineStopAt) {
            m_pipelineStopAt.reset();
            m_pipelineFinalAt.reset();
        }
    }
    if (written && written->success)
        AnalyticsTracker::trackResultUsed(sessionId, u"autowrite"_s);
    if (!isTranslateMode)
        AnalyticsTracker::trackPostprocessUsed(sessionId, llmUsed);
    if (written && written->success)
        markFirstDictationSuccess();

    // The remaining resets touch shared members that a newer dictation may own, so a cancelled one
    // stops here and does not signal its end.
    if (!current) {
        log(u"commitResult() — done; the dictation was cancelled during the write"_s);
        co_return;
    }
    log(u"commitResult() — clearing currentActionId (was: %1)"_s.arg(m_currentActionId.value_or(u"nil"_s)));
    CrashLogger::log(
        u"RecordingCoordinator"_s,
        u"commitResult END — clearing currentActionId (was: %1)"_s.arg(m_currentActionId.value_or(u"nil"_s)));
    setCurrentActionId(std::nullopt);
    setTriggerSource(TriggerSource::Fn);
    m_currentRecordingId.reset();
    endDictation();
    log(u"commitResult() — done, state=idle"_s);
    // Emitted last, so that listeners find the state idle and the ids cleared. The early returns
    // above do not emit it.
    Q_EMIT dictationFinished();
}

LLMPostprocess::Request RecordingCoordinator::modelRequest(const QString &itnText,
                                                           const std::optional<PostprocessContext> &context,
                                                           bool isTranslateMode) const
{
    LLMPostprocess::Request request;
    request.text = itnText;
    request.context = context;
    // The general hotwords come before those of the identity. distinctHotwords() keeps the first
    // of two equivalent spellings, so this order decides which one is sent.
    QStringList words = m_deps.hotwords ? m_deps.hotwords->hotwordTexts() : QStringList();
    if (m_deps.identities) {
        const QList<CorrectionRule> corrections = m_deps.identities->activeCorrections();
        // Corrections, like the hotwords below, are left unset when there are none instead of
        // being sent as an empty list.
        if (!corrections.isEmpty())
            request.corrections = corrections;
        words += m_deps.identities->activeHotwordTexts();
        request.identityContext = LLMPostprocess::identityContext(m_deps.identities->activeIdentityLabel(),
                                                                  m_deps.identities->activeIdentityDescription());
        request.identityId = m_deps.identities->activeIdentityId();
    }
    words = distinctHotwords(words);
    if (!words.isEmpty())
        request.hotwords = words;
    request.voiceMode = isTranslateMode ? u"translation"_s : u"dictation"_s;
    if (isTranslateMode && m_deps.translate)
        request.translationInstruction = m_deps.translate->translationPrompt();
    request.speechLanguage = m_currentAsrLanguage;
    return request;
}

QCoro::Task<RecordingCoordinator::ModelOutcome> RecordingCoordinator::runModelStep(LLMPostprocess::Request modelRequest)
{
    // Turns a failure into a value: the outcome holds either an answer or an error text, so
    // commitResult() can fall back to the normalised text without a try block of its own.
    const LLMPostprocess::Request request = modelRequest;
    const quint64 generation = m_generation;
    // Kept in a member so that keepStoppedRecording() can cancel the request. The local copy is
    // what this step goes on using, as the member may be emptied or replaced during the wait.
    m_currentLLMTask = CancelToken();
    const CancelToken task = *m_currentLLMTask;
    ModelOutcome outcome;
    QCoro::Task<QString> race = runLLMWithTimeout(request, task);
    try {
        outcome.answer = co_await race;
    } catch (...) {
        outcome.error = errorText(std::current_exception());
    }
    // If the dictation is no longer current, the member may hold the token of a newer one and must
    // not be cleared.
    if (isCurrent(generation))
        m_currentLLMTask.reset();
    co_return outcome;
}

QCoro::Task<QString> RecordingCoordinator::runLLMWithTimeout(LLMPostprocess::Request modelRequest, CancelToken cancel)
{
    const LLMPostprocess::Request request = modelRequest;
    const CancelToken task = cancel;
    const PostprocessFunction postprocess = m_deps.postprocess;
    // The request can be stopped in two ways: through the inner token that the time limit hands
    // in, or through the dictation's token, which is chained to it. The lambda captures copies and
    // not the coordinator, so it does not depend on members that change during the wait.
    const TimeLimit::Operation operation = [postprocess, request, task](CancelToken inner) {
        // A cancel of the dictation reaches the request in flight.
        task.onCancel([inner] { inner.cancel(); });
        return postprocess(request, inner);
    };
    QCoro::Task<QString> race = TimeLimit::withTimeout(m_clock, llmLimitMs, operation);
    const QString answer = co_await race;
    co_return answer;
}

void RecordingCoordinator::markFirstDictationSuccess()
{
    SettingsSuite *standard = m_deps.standardSettings;
    if (!standard)
        return;
    // Only a stored boolean true counts as done. A value of another type, such as the string
    // "true", is treated as not yet marked and is overwritten.
    const QVariant marker = standard->value(u"analytics.firstDictationDone"_s);
    if (marker.typeId() == QMetaType::Bool && marker.toBool())
        return;
    standard->setValue(u"analytics.firstDictationDone"_s, true);
    // An unknown launch time reports 0 seconds. A clock set back since the launch would give a
    // negative span, which the max below raises to 0.
    const qint64 seconds = m_deps.appLaunchTime.isValid() ? m_deps.appLaunchTime.secsTo(m_clock->now()) : 0;
    AnalyticsTracker::trackFirstDictationSuccess(std::max<qint64>(0, seconds));
}

void RecordingCoordinator::startWebhook(const WebhookPayload &payload)
{
    if (!m_deps.webhook)
        return;
    // Nobody waits for the webhook; it keeps its own copy of the payload.
    m_deps.webhook->send(payload);
}

UnsavedRecordings::Recording RecordingCoordinator::newRecording(const QDateTime &start, const QDateTime &end) const
{
    UnsavedRecordings::Recording recording;
    recording.owner = this;
    // Without a current id each call makes a new one, so a caller that needs the same id elsewhere
    // has to set it, as commitResult() does.
    recording.recordId = m_currentRecordingId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    recording.start = start;
    recording.end = end;
    recording.pcm = m_sessionPcmData.value_or(QByteArray());
    recording.actionId = m_currentActionId.value_or(u"dictation"_s);
    const RecordingMode mode = m_deps.config ? m_deps.config->recordingMode() : RecordingMode::PressToggle;
    recording.recordingModeRaw = RecordingModes::rawValue(mode);
    recording.firstPacketTime = m_firstPacketTime.value_or(end);
    recording.createdAt = m_clock->now();
    recording.dataFolder = m_deps.dataFolder;
    // An empty path stands for "no record store"; keepRecordingsAtExit() then writes the audio
    // alone.
    recording.storePath = m_deps.records ? m_deps.records->filePath() : QString();
    recording.logPath = m_logPath;
    recording.logPrefix = u"keepStoppedRecording() — WAV saved: "_s;
    return recording;
}

// An earlier held recording is removed first. Otherwise its key would be lost while it stayed on
// the list, and the exit handler would save it as if it were still wanted.
void RecordingCoordinator::holdRecording(const QDateTime &start, const QDateTime &end)
{
    dropHeldRecording();
    m_heldRecording = UnsavedRecordings::add(newRecording(start, end));
}

// Discards the recording: what take() returns is ignored, so nothing is left on the list for the
// exit to write. Does nothing when no recording is held.
void RecordingCoordinator::dropHeldRecording()
{
    if (const std::optional<quint64> key = std::exchange(m_heldRecording, std::nullopt))
        UnsavedRecordings::take(*key);
}

// Has three outcomes: the held recording, nothing when the exit handler took it first, or a new
// recording built from the members when none was held. Callers must treat "nothing" as already
// saved.
std::optional<UnsavedRecordings::Recording> RecordingCoordinator::takeHeldRecording(const QDateTime &start,
                                                                                    const QDateTime &end)
{
    if (const std::optional<quint64> key = std::exchange(m_heldRecording, std::nullopt)) {
        std::optional<UnsavedRecordings::Recording> held = UnsavedRecordings::take(*key);
        if (!held)
            log(u"takeHeldRecording() — kept at the exit already, recordingId=%1: not written again"_s.arg(
                m_currentRecordingId.value_or(u"nil"_s)));
        return held;
    }
    return newRecording(start, end);
}

// Saves either at once on the calling thread or in two steps: the audio file on a background
// thread, then the record through saveWrittenRecordings(). The caller should hold the write lock,
// as the recording is off the list until it is added again here.
void RecordingCoordinator::persistRecording(UnsavedRecordings::Recording recording, bool now)
{
    recording.owner = this;
    recording.firstPacketTime = m_firstPacketTime.value_or(recording.end);
    recording.createdAt = m_clock->now();
    // Without audio there is no file to wait for, so the record is stored directly even when the
    // caller did not ask for it.
    if (now || recording.pcm.isEmpty()) {
        if (!m_deps.records) {
            // With no store the audio is still written, so the recording itself is not lost along
            // with its record.
            UnsavedRecordings::writeAudio(recording);
            log(u"saveRecord() — FAILED: no record store, recordingId=%1"_s.arg(recording.recordId));
            return;
        }
        UnsavedRecordings::write(recording, *m_deps.records);
        return;
    }
    // Listed until its record is stored, so that an end without the orderly quit still writes both.
    const quint64 key = UnsavedRecordings::add(std::move(recording));
    m_writers.start([this, key] {
        std::optional<UnsavedRecordings::Recording> copy;
        // Works on a copy so that the slow file write happens outside the update callback while
        // the entry stays listed for the exit handler.
        UnsavedRecordings::update(key, [&copy](UnsavedRecordings::Recording &r) { copy = r; });
        if (!copy)
            return;
        UnsavedRecordings::writeAudio(*copy);
        const bool listed = UnsavedRecordings::update(key, [&copy](UnsavedRecordings::Recording &r) {
            // Tells the later steps that the file exists and releases the audio from the list,
            // since only the record is still to be written.
            r.writtenAudio = copy->writtenAudio;
            r.pcm = QByteArray();
        });
        // Taken meanwhile by the exit handler, which writes both itself.
        if (!listed)
            return;
        // Queued to the coordinator's thread, because the record store belongs to the main thread
        // and must not be used from this writer.
        QMetaObject::invokeMethod(
            this, [this] { saveWrittenRecordings(); }, Qt::QueuedConnection);
    });
}

void RecordingCoordinator::saveWrittenRecordings()
{
    // Guards the same gap as in commitResult(): once taken off the list, these recordings are
    // invisible to the exit handler until their records are stored.
    const UnsavedRecordings::WriteLock writing;
    // Takes every finished recording of this coordinator, not just the one that queued the call.
    // When two files finish close together, the first call may store both and the second finds
    // none.
    for (UnsavedRecordings::Recording &recording : UnsavedRecordings::takeWritten(this)) {
        if (m_deps.records)
            UnsavedRecordings::write(recording, *m_deps.records);
        else
            log(u"saveRecord() — FAILED: no record store, recordingId=%1"_s.arg(recording.recordId));
    }
}

// MARK: - Fallback and empty results

QCoro::Task<> RecordingCoordinator::attemptPostRecordingRetranscribe(QDateTime start, QDateTime end)
{
    // The second attempt when live recognition gave no usable result: it sends the whole recorded
    // audio again. Text goes on to commitResult(), blank text becomes a no-speech record, and a
    // failure becomes a service-error record.
    const QDateTime startDate = start;
    const QDateTime endDate = end;
    const quint64 generation = m_generation;
    m_pipelineVia = u"retranscribe"_s;
    if (!m_sessionPcmData || m_sessionPcmData->isEmpty()) {
        log(u"attemptPostRecordingRetranscribe() — no PCM data, saving service error"_s);
        saveEmptyRecord(startDate, endDate, m_deps.makeSpeechClient(), true);
        co_return;
    }
    // A copy of its own, since the member may be reset while the calls below are waiting.
    const QByteArray pcm = *m_sessionPcmData;
    log(u"attemptPostRecordingRetranscribe() — retranscribing %1 bytes via RetranscribeService"_s.arg(pcm.size()));
    // A failed refresh is only logged and recognition is tried anyway. The check that follows is
    // needed because the dictation may have ended during the wait.
    if (m_deps.tokens) {
        QCoro::Task<QString> tokenTask = m_deps.tokens->validAccessToken();
        try {
            co_await tokenTask;
        } catch (...) {
            log(u"attemptPostRecordingRetranscribe() — token refresh failed: %1"_s.arg(
                errorText(std::current_exception())));
        }
        if (!isCurrent(generation) || m_cancelRequested)
            co_return;
    }

    std::optional<QString> text;
    std::exception_ptr failure;
    const std::optional<QString> recordingId = m_currentRecordingId;
    QCoro::Task<QString> recognition =
        m_deps.transcribeOnce ? m_deps.transcribeOnce(pcm, recordingId) : []() -> QCoro::Task<QString> {
        // A missing service is made to look like a failed one. The co_return, though never
        // reached, makes this lambda a coroutine, so the exception is stored in the task and
        // surfaces at the co_await inside the try. Without it the throw would escape right here.
        throw std::runtime_error("no re-transcription service");
        co_return QString();
    }();
    try {
        text = co_await recognition;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(generation) || m_cancelRequested)
        co_return;

    if (text) {
        log(u"attemptPostRecordingRetranscribe() — success, length=%1"_s.arg(characterCount(*text)));
        m_pipelineFinalAt = m_clock->now();
        // Blank text means the service answered but heard nothing, so it is recorded as no speech,
        // with no error sound or message.
        if (text->trimmed().isEmpty()) {
            log(u"attemptPostRecordingRetranscribe() — empty text"_s);
            saveEmptyRecord(startDate, endDate, m_deps.makeSpeechClient(), false);
        } else {
            QCoro::Task<> commit = commitResult(*text, startDate, endDate, m_deps.makeSpeechClient());
            co_await commit;
        }
        co_return;
    }
    log(u"attemptPostRecordingRetranscribe() — FAILED: %1"_s.arg(errorText(failure)));
    saveEmptyRecord(startDate, endDate, m_deps.makeSpeechClient(), true);
}

bool RecordingCoordinator::keepStoppedRecording()
{
    // Applies only between the stop and the end of a dictation: an idle coordinator has nothing to
    // keep, and a running recording has not been stopped yet.
    if (!m_heldRecording || m_state == RecordingState::Idle || m_state == RecordingState::Recording)
        return false;
    // Held in an optional so that it can be released by hand once the record is stored, before the
    // reset and the wake-ups further down.
    std::optional<UnsavedRecordings::WriteLock> writing(std::in_place);
    std::optional<UnsavedRecordings::Recording> kept =
        UnsavedRecordings::take(*std::exchange(m_heldRecording, std::nullopt));
    if (!kept)
        return false;
    log(u"keepStoppedRecording() — state=%1, keeping the recording without waiting for the server"_s.arg(stateName()));
    m_sessionPcmData.reset();
    // Client and token are taken out of their members now but used last, after the reset, so that
    // the code they wake sees the dictation as finished.
    const std::shared_ptr<SpeechClient> client = std::exchange(m_asrClient, nullptr);
    const std::optional<CancelToken> model = std::exchange(m_currentLLMTask, std::nullopt);
    // Both values are read here because the recording is moved away into persistRecording() below,
    // while the log after it still needs them.
    const bool recognised = kept->content.has_value();
    const QString recordId = kept->recordId;
    if (recognised)
        setLastText(*kept->content);
    kept->logPrefix = u"keepStoppedRecording() — WAV saved: "_s;
    // Written before this returns, the file before its record: the app may be gone before a background write ran.
    persistRecording(std::move(*kept), true);
    writing.reset();
    log(u"keepStoppedRecording() — saved %1 record, recordingId=%2"_s.arg(
        recognised ? u"recognised"_s : u"service error"_s, recordId));
    m_capturedContext.reset();
    returnToIdle();
    // Only now is what the dictation waits for woken (the final text's wait, the model step): it finds it over.
    if (model)
        model->cancel();
    if (client)
        client->disconnect();
    return true;
}

// Saves whatever is still listed: recordings awaiting an answer and those whose background write
// has not finished. Taking them off the list also tells a background writer, through its failed
// update, to leave the record alone.
void RecordingCoordinator::keepRecordingsAtExit()
{
    // Only the list is read: the coordinator may be in use on the main thread, or half gone, meanwhile. A write of
    // the main thread's own under way is let finish.
    const UnsavedRecordings::WriteLock writing;
    QList<UnsavedRecordings::Recording> left = UnsavedRecordings::takeAll();
    for (UnsavedRecordings::Recording &recording : left) {
        const bool recognised = recording.content.has_value();
        UnsavedRecordings::log(recording.logPath,
                               u"keepRecordingsAtExit() — keeping the %1 recording, recordingId=%2"_s.arg(
                                   recognised ? u"recognised"_s : u"unanswered"_s, recording.recordId));
        if (recording.storePath.isEmpty()) {
            UnsavedRecordings::writeAudio(recording);
            continue;
        }
        // A connection of this thread's own: the app's store belongs to the main thread.
        TranscribeRecordStore store(recording.storePath);
        if (UnsavedRecordings::write(recording, store))
            UnsavedRecordings::log(recording.logPath,
                                   u"keepRecordingsAtExit() — saved record, recordingId=%1"_s.arg(recording.recordId));
    }
}

// The common ending for a dictation without text. It stores a placeholder record, so the history
// shows that something was recorded, and then resets the same members as the end of
// commitResult().
void RecordingCoordinator::saveEmptyRecord(const QDateTime &startDate, const QDateTime &endDate,
                                           const std::shared_ptr<SpeechClient> &client, bool isServiceError)
{
    {
        const UnsavedRecordings::WriteLock writing;
        if (std::optional<UnsavedRecordings::Recording> recording = takeHeldRecording(startDate, endDate)) {
            const QString recordId = recording->recordId;
            recording->content =
                isServiceError ? UnsavedRecordings::serviceErrorContent() : u"[No speech detected]"_s;
            // A service error carries a marker in the raw text, while silence leaves it empty;
            // this tells the two apart beyond the displayed content.
            recording->rawContent = isServiceError ? UnsavedRecordings::serviceErrorMarker() : QString(u""_s);
            recording->logPrefix = u"saveEmptyRecord() — WAV saved: "_s;
            persistRecording(std::move(*recording), false);
            log(u"saveEmptyRecord() — saved %1 record, recordingId=%2"_s.arg(
                isServiceError ? u"service error"_s : u"no speech"_s, recordId));
        }
    }
    m_sessionPcmData.reset();
    if (client)
        client->disconnect();
    dropSpeechClient();
    setState(RecordingState::Idle);
    setCurrentActionId(std::nullopt);
    setTriggerSource(TriggerSource::Fn);
    m_currentRecordingId.reset();
    endDictation();
    // Only a service error is announced with sound, message and bubble. Silence ends quietly.
    if (isServiceError) {
        setErrorMessage(u"ASR service error — you can retry from History"_s);
        playSound(int(SoundEffects::Sound::Basso));
        flashBubbleError();
    }
    // Comes after all the resets, so that a listener can start the next dictation from a clean
    // state.
    Q_EMIT dictationFinished();
}
