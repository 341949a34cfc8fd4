/*
 * Turns one text message from the speech server into an ASREvent, or into no value when a known
 * key has the wrong shape. decode() checks the bytes, parses them and passes the root object
 * through the small readers below. A refusal deep inside, such as in one utterance, travels up
 * through the nested readers to decode(), so the caller gets a whole event or none.
 */
#include "ASREvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Each reader returns false when the key holds a value of the wrong type; an absent key or null leaves `out` empty.

bool readString(const QJsonObject &object, QLatin1StringView key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readBool(const QJsonObject &object, QLatin1StringView key, std::optional<bool> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

bool readInteger(const QJsonObject &object, QLatin1StringView key, std::optional<qint64> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    // A JSON number is an integer only when it is whole and fits 64 bits; toInteger() answers the fallback otherwise.
    const qint64 first = value.toInteger(0);
    // Two different fallbacks expose a failed conversion: 1.5 answers 0 and then 1, so it is
    // refused. A real 0 answers 0 both times and passes, which one call with fallback 0 could not
    // tell from a failure.
    if (first != value.toInteger(1))
        return false;
    out = first;
    return true;
}

std::optional<ASRUtterance> decodeUtterance(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    std::optional<QString> text;
    ASRUtterance utterance;
    // readString() also succeeds when the key is absent, so the extra test on text is what makes
    // it mandatory. The other three keys may stay empty.
    if (!readString(object, "text"_L1, text) || !text || !readBool(object, "definite"_L1, utterance.definite)
        || !readInteger(object, "startTime"_L1, utterance.startTime)
        || !readInteger(object, "endTime"_L1, utterance.endTime))
        return std::nullopt;
    utterance.text = *text;
    return utterance;
}

bool readResult(const QJsonObject &object, std::optional<ASREventResult> &out)
{
    const QJsonValue value = object.value("result"_L1);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject resultObject = value.toObject();
    ASREventResult result;
    if (!readString(resultObject, "text"_L1, result.text))
        return false;
    const QJsonValue utterances = resultObject.value("utterances"_L1);
    if (!utterances.isUndefined() && !utterances.isNull()) {
        if (!utterances.isArray())
            return false;
        QList<ASRUtterance> list;
        // One bad utterance refuses the whole message; it is not skipped. An empty array gives a
        // present but empty list, unlike an absent key, which leaves utterances unset.
        for (const QJsonValue &item : utterances.toArray()) {
            std::optional<ASRUtterance> utterance = decodeUtterance(item);
            if (!utterance)
                return false;
            list.append(*utterance);
        }
        result.utterances = list;
    }
    // Assigned only after every check, so a refusal leaves out untouched. An empty "result" object
    // still gives a present result, without text.
    out = result;
    return true;
}

bool readMeta(const QJsonObject &object, std::optional<ASREventMeta> &out)
{
    const QJsonValue value = object.value("meta"_L1);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    ASREventMeta meta;
    if (!readInteger(value.toObject(), "resultEventsCount"_L1, meta.resultEventsCount))
        return false;
    out = meta;
    return true;
}

} // namespace

std::optional<ASREvent> ASREvent::decode(const QByteArray &utf8Json)
{
    // QJsonDocument would quietly replace broken UTF-8; such a message is not an event.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // hasError() can only answer after this conversion has run. The converted text is not needed
    // further, because the parser reads the original bytes.
    const QString checked = utf8(utf8Json);
    if (utf8.hasError())
        return std::nullopt;
    Q_UNUSED(checked);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8Json, &parseError);
    // Valid JSON whose root is an array is refused too, since the keys are looked up in an object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    ASREvent event;
    std::optional<QString> type;
    if (!readString(object, "type"_L1, type) || !type)
        return std::nullopt;
    event.type = *type;
    // The first reader that fails ends the chain, and the partly filled event is dropped with it.
    if (!readBool(object, "is_last_package"_L1, event.isLastPackage) || !readResult(object, event.result)
        || !readString(object, "error"_L1, event.error) || !readString(object, "provider"_L1, event.provider)
        || !readMeta(object, event.meta))
        return std::nullopt;
    return event;
}
