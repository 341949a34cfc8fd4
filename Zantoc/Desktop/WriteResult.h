#pragma once

#include <QString>

#include <optional>

/** @brief Outcome of one paste into the focused application. */
struct WriteResult {
    bool success = false;
    /** User-perceived characters (grapheme clusters) pasted; 0 for an empty text and on failure. */
    int charsWritten = 0;
    std::optional<QString> error;
};
