#pragma once

#include <QSet>
#include <QString>

/** @brief One shortcut parsed for matching: the lower-cased key names that must be held, exactly. */
struct ShortcutTarget {
    QString actionId;
    /** The shortcut text with surrounding white space (not line breaks) trimmed. */
    QString normalized;
    QSet<QString> keys;

    friend bool operator==(const ShortcutTarget &, const ShortcutTarget &) = default;
};
