#pragma once

#include <QHashFunctions>
#include <QString>

/** @brief One translation target offered to the user: the code stored as the target and its shown name. */
struct TranslateLanguageOption {
    QString id;
    QString label;

    friend bool operator==(const TranslateLanguageOption &, const TranslateLanguageOption &) = default;
};

inline size_t qHash(const TranslateLanguageOption &option, size_t seed = 0)
{
    return qHashMulti(seed, option.id, option.label);
}
