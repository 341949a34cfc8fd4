#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

/** @brief One identity as the server lists it. */
class IdentityIndexItem
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString descriptionText READ descriptionText)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(qint64 updatedAt MEMBER updatedAt)
    Q_PROPERTY(qint64 correctionCount MEMBER correctionCount)
    Q_PROPERTY(QString vocabularyIdText READ vocabularyIdText)

public:
    QString id;
    QString label;
    std::optional<QString> description;
    bool enabled = false;
    qint64 updatedAt = 0;
    qint64 correctionCount = 0;
    std::optional<QString> vocabularyId;

    [[nodiscard]] QString descriptionText() const { return description.value_or(QString()); }
    [[nodiscard]] QString vocabularyIdText() const { return vocabularyId.value_or(QString()); }

    /**
     * "id", "label" (strings), "enabled" (boolean) and "updatedAt" (integer) are required; "description",
     * "vocabularyId" (strings) and "correctionCount" (integer, default 0) may be missing or null.
     */
    [[nodiscard]] static std::optional<IdentityIndexItem> fromJson(const QJsonObject &object, QString *error = nullptr);

    friend bool operator==(const IdentityIndexItem &a, const IdentityIndexItem &b)
    {
        return a.id == b.id && a.label == b.label && a.description == b.description && a.enabled == b.enabled
            && a.updatedAt == b.updatedAt && a.correctionCount == b.correctionCount && a.vocabularyId == b.vocabularyId;
    }
};

Q_DECLARE_METATYPE(IdentityIndexItem)
