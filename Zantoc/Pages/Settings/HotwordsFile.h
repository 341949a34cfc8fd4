#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/**
 * @brief The vocabulary's import and export files.
 *
 * Import: UTF-8 text (a byte-order mark is dropped), cut into lines at every line-break character; each line trimmed
 * of spaces and tabs, blank lines skipped, and the first CSV field of every other line taken. Export: one hotword per
 * line, joined by line feeds, each written as a CSV field that a spreadsheet reads back as text (see exportField()).
 */
namespace HotwordsFile {

/** Files larger than this are refused as unreadable instead of being read whole. */
inline constexpr qint64 maxImportBytes = 4 * 1024 * 1024;

/** What an import file yields. */
struct ImportParse {
    /** False when the bytes are not valid UTF-8. */
    bool readable = false;
    /** False when the file holds no line with anything but spaces and tabs. */
    bool hasLines = false;
    /** The non-empty first fields, in file order; repeats kept. */
    QStringList values;
};

[[nodiscard]] ImportParse parseImport(const QByteArray &bytes);

/** The lines of text, trimmed of spaces and tabs, without the empty ones. Every line-break character separates. */
[[nodiscard]] QStringList importLines(const QString &text);

/**
 * The first field of one line: a quoted field ("" inside stands for one quote; an unterminated quote takes the rest
 * of the line), else the text before the first comma (trimmed), else the whole line with white-space runs folded.
 * A field that an export protected against formula evaluation (a leading apostrophe before = + - @ or ') gets its
 * text back.
 */
[[nodiscard]] QString firstField(const QString &line);

/**
 * One hotword as an export line. Line breaks become spaces (a hotword is one line); a text starting with = + - @ or
 * an apostrophe gets a leading apostrophe, so a spreadsheet shows it as text instead of evaluating it; a text holding
 * a comma or a quote, or with spaces or tabs at either end, is quoted with inner quotes doubled.
 */
[[nodiscard]] QString exportField(const QString &text);

/** The export file: the fields joined by single line feeds, no line feed after the last; UTF-8, no byte-order mark. */
[[nodiscard]] QByteArray exportContent(const QStringList &texts);

/** "hotwords_<yyyy-MM-dd of today, local time>.csv" */
[[nodiscard]] QString suggestedFileName();

/** A file name for a log line: control characters written as \u escapes, so a name cannot forge log lines. */
[[nodiscard]] QString escapedForLog(const QString &text);

}
