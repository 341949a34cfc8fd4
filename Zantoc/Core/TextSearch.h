#pragma once

#include <QString>
#include <QStringMatcher>

/**
 * @brief "Contains", as a user expects of a search field: case-insensitive in full and blind to how a character is
 * encoded.
 *
 * Both texts are compared in their folded form (fold()): canonically equivalent texts fold alike, so "é" typed as
 * one character finds "e" followed by a combining acute and the other way round; case folds in full, so "ß" finds
 * "SS" and "ss", and "ﬁ" finds "FI". Accents still count: "cafe" does not find "café". A match never ends inside a
 * character, so "e" does not find the "e" of "e" + combining acute.
 */
class TextSearch
{
public:
    explicit TextSearch(const QString &needle = {});

    [[nodiscard]] bool isEmpty() const { return m_folded.isEmpty(); }
    /** Whether text contains the needle; an empty needle is in every text. */
    [[nodiscard]] bool matches(const QString &text) const;
    /** matches() for a text already passed through fold(): a list searched again and again folds each text once. */
    [[nodiscard]] bool matchesFolded(const QString &foldedText) const;

    /** The form both sides are compared in. */
    [[nodiscard]] static QString fold(const QString &text);

private:
    QString m_folded;
    QStringMatcher m_matcher;
};
