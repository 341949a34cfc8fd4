#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

/**
 * @brief One vocabulary entry: identifier, normalised text (at most 64 characters), creation and update time.
 *
 * Two items are equal when all four fields are; texts compare under canonical equivalence (NFC), case-sensitive.
 */
class HotwordItem
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
    Q_PROPERTY(QDateTime updatedAt MEMBER updatedAt)

public:
    QString id;
    QString text;
    QDateTime createdAt;
    QDateTime updatedAt;

    friend bool operator==(const HotwordItem &a, const HotwordItem &b);
    friend bool operator!=(const HotwordItem &a, const HotwordItem &b) { return !(a == b); }

    /** Cache form: "id", "text", "createdAt", "updatedAt", times in seconds since 2001-01-01 00:00:00 UTC. */
    [[nodiscard]] QJsonObject toCacheJson() const;
    /** Reads the cache form; all four keys with their types are required, other keys are ignored. */
    [[nodiscard]] static std::optional<HotwordItem> fromCacheJson(const QJsonObject &object);
    /** Reads a server entry: "id", "text", "createdAt", "updatedAt" (integers, milliseconds since 1970). */
    [[nodiscard]] static std::optional<HotwordItem> fromRemoteJson(const QJsonObject &object);

    /** Seconds since 2001-01-01 00:00:00 UTC. */
    [[nodiscard]] static double referenceSeconds(const QDateTime &time);
    [[nodiscard]] static QDateTime fromReferenceSeconds(double seconds);
};

Q_DECLARE_METATYPE(HotwordItem)
