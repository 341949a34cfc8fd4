#pragma once

#include "Core/CancelToken.h"
#include "Speech/PostprocessContext.h"
#include "Stores/CorrectionRule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class ApiSession;
struct ApiResponse;
class Clock;

/**
 * @brief Client of the API server's post-processing endpoint (POST "/api/v1/llm/postprocess"): cleans up a
 * normalised dictation, or translates it, with the receiving application's context.
 *
 * Stateless. postprocess() returns the trimmed reply text (possibly empty) or throws: AuthError when no token can
 * be had, TransportError when no HTTP answer arrived (-999 when the token was cancelled), LLMPostprocessError for an
 * HTTP error status or an unreadable reply. An HTTP 401 leads to one refresh ("reactive_401") and one resend.
 * Prints "[LLMPostprocess] ..." lines to standard output; never the token or the body sent.
 */
class LLMPostprocess
{
public:
    struct Request {
        QString text;
        std::optional<PostprocessContext> context;
        std::optional<QList<CorrectionRule>> corrections; ///< absent for none
        std::optional<QStringList> hotwords; ///< absent for none
        QString voiceMode; ///< "dictation" or "translation"
        std::optional<QString> translationInstruction;
        std::optional<QString> speechLanguage;
        std::optional<QString> identityContext; ///< "label — description", or the label alone
        std::optional<QString> identityId;
    };

    static constexpr int requestTimeoutMs = 60000;
    static constexpr int printedBodyLength = 500;

    /** apiOrigin: "scheme://host[:port]". api must outlive the client. */
    LLMPostprocess(QString apiOrigin, ApiSession *api);

    static LLMPostprocess *shared();
    static void install(LLMPostprocess *client);

    /** Sends one request; cancelling the token aborts the request in flight and sends nothing more. */
    QCoro::Task<QString> postprocess(Request request, CancelToken cancel = {});

    /**
     * postprocess() raced against limitMs on the clock; the limit passing first throws LLMPostprocessError::disabled.
     * Cancelling stop ends the request in flight as the limit would.
     */
    QCoro::Task<QString> postprocessWithin(Clock *clock, qint64 limitMs, Request request, CancelToken stop = {});

    /** The compact JSON body of a request. */
    [[nodiscard]] static QByteArray serializeBody(const Request &request);

    /** "label — description" when a description exists (even an empty one), the label alone otherwise. */
    [[nodiscard]] static std::optional<QString> identityContext(const std::optional<QString> &label,
                                                                const std::optional<QString> &description);

    /** Where the printed lines go (standard output unless replaced, e.g. by a test). */
    void setOutput(std::function<void(const QString &)> output) { m_output = std::move(output); }

private:
    QString readReply(const ApiResponse &response, const QString &voiceMode) const;
    void print(const QString &line) const;

    QString m_origin;
    ApiSession *m_api;
    std::function<void(const QString &)> m_output;
};
