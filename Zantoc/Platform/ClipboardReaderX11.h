#pragma once

#include "Platform/IClipboardAccess.h"

#include <optional>

/**
 * @brief Reads the CLIPBOARD selection from its owner at the X level, over a connection of its own, and keeps each
 * format's bytes as they came: type, unit size and all. Blocking, so it runs off the GUI thread (the owner may be
 * the app itself, answering from its GUI thread).
 *
 * The owner first lists its formats (TARGETS). Then the text is read first, then one picture (image/png where
 * offered), then file lists, then the rest. Skipped: targets that describe the selection or ask the owner to act
 * (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INCR, ...), targets answered with an XID (PIXMAP, WINDOW, ...)
 * that means nothing once the owner is gone, and the other conversions of the picture (image/bmp, image/jpeg,
 * application/x-qt-image, ...). Large data comes in pieces (INCR).
 *
 * Time limits: an owner that does not list its formats within answerWaitMs is not answering, and nothing is read.
 * Each format is waited for answerWaitMs before the next one is asked for; a late answer still counts, and the whole
 * read ends after totalMs, or as soon as every format asked for is in or the owner's window is gone.
 */
namespace ClipboardReaderX11 {

struct Limits {
    int answerWaitMs;
    int totalMs;
};

/** The clipboard by the rules above; not owned when nobody owns it or there is no X server. */
ClipboardSnapshot read(Limits limits);

/** The owner's text (UTF8_STRING); nothing when there is no owner, it refuses, or it takes longer than waitMs. */
std::optional<QByteArray> readText(int waitMs);

} // namespace ClipboardReaderX11
