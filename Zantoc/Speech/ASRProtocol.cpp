/*
 * Holds the rules of the speech socket that need no socket: its address, its finish message and
 * the meaning of each event. interpret() keeps no state; the caller passes in the running count
 * and takes the new one from the effects.
 */
#include "ASRProtocol.h"

using namespace Qt::StringLiterals;

namespace ASRProtocol {

std::optional<QUrl> socketUrl(const QString &origin, const QString &token, const std::optional<QString> &recordingId)
{
    QUrl url(origin + socketPath, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    url.setScheme(url.scheme() == "https"_L1 ? u"wss"_s : u"ws"_s);
    // Every value is fully percent-encoded so that "&", "+" or "=" in a token cannot change the query.
    QByteArray query = "token=" + QUrl::toPercentEncoding(token);
    if (recordingId)
        query += "&recordingId=" + QUrl::toPercentEncoding(*recordingId);
    // The query is already percent-encoded ASCII, so a "+" in the token stands here as "%2B".
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QByteArray finishMessage()
{
    return QByteArrayLiteral(R"({"type":"finish"})");
}

ASREventEffects interpret(const ASREvent &event, qint64 resultEventsCount)
{
    ASREventEffects effects;
    const QString text = event.result && event.result->text ? *event.result->text : QString();
    const bool last = event.isLastPackage.value_or(false);

    // With a count of 2, a "result" event gives 3; if its meta says 5, the outcome is 5.
    effects.resultEventsCount = resultEventsCount;
    if (event.type == "result"_L1)
        ++effects.resultEventsCount;
    // The server's own count wins, also when it is lower than ours.
    if (event.meta && event.meta->resultEventsCount)
        effects.resultEventsCount = *event.meta->resultEventsCount;

    effects.ready = event.type == "started"_L1;
    if (event.type == "result"_L1 && !text.isEmpty()) {
        effects.partialText = text;
        effects.partialIsLast = last;
    }
    // The last marker alone settles the session, whatever the event's type. A last event without
    // text gives an empty finalText, not an absent one.
    if (last) {
        effects.settled = true;
        if (event.type == "error"_L1)
            effects.serverError = event.error.value_or(u"Unknown error"_s);
        else
            effects.finalText = text;
    }
    return effects;
}

} // namespace ASRProtocol
