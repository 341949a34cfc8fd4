#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/** @brief One correction rule of an identity: the right form and, optionally, what recognition hears instead. */
struct CorrectionRule {
    QString correct;
    std::optional<QStringList> misheard;
    std::optional<QString> note;

    friend bool operator==(const CorrectionRule &, const CorrectionRule &) = default;
};
