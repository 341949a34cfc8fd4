#pragma once

#include "Stores/CorrectionRule.h"
#include "Stores/IdentityIndexItem.h"

#include <QList>

/** @brief One identity with its correction rules and weighted hotwords. */
class IdentityDetail
{
    Q_GADGET

public:
    /** One hotword of an identity; only the text is used, weight and language are kept. */
    struct HotwordEntry {
        QString text;
        std::optional<qint64> weight;
        std::optional<QString> lang;
        friend bool operator==(const HotwordEntry &a, const HotwordEntry &b)
        {
            return a.text == b.text && a.weight == b.weight && a.lang == b.lang;
        }
    };

    IdentityIndexItem item; ///< the seven listed fields
    QList<CorrectionRule> corrections;
    /** Absent is not the same as empty. */
    std::optional<QList<HotwordEntry>> hotwords;

    /** The listed fields as for IdentityIndexItem, then "corrections" (default empty) and "hotwords" (optional). */
    [[nodiscard]] static std::optional<IdentityDetail> fromJson(const QJsonObject &object, QString *error = nullptr);

    friend bool operator==(const IdentityDetail &a, const IdentityDetail &b)
    {
        return a.item == b.item && a.corrections == b.corrections && a.hotwords == b.hotwords;
    }
};

Q_DECLARE_METATYPE(IdentityDetail)
