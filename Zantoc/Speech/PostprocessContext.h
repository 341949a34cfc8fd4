#pragma once

#include <QString>

#include <optional>

/**
 * @brief What is known about the application that will receive a dictation, captured when recording stops and
 * sent with the post-processing request. Every field is optional; a present field may be the empty text.
 */
struct PostprocessContext {
    std::optional<QString> appName; ///< display name of the focused application
    std::optional<QString> bundleId; ///< its identifier (the X11 WM_CLASS on Linux)
    std::optional<QString> windowTitle; ///< title of its focused window
    std::optional<QString> url; ///< address of the page shown, for web browsers
    std::optional<QString> selectedText; ///< text selected in the focused element

    friend bool operator==(const PostprocessContext &, const PostprocessContext &) = default;
};
