#pragma once

#include <QString>

#include <optional>

/**
 * @brief The XDG autostart entry that starts a program when the user logs in: the desktop entry
 * "<XDG config home>/autostart/<app id>.desktop", which desktop sessions following the XDG autostart rules run.
 */
namespace AutostartEntry {

/** Where the entry of appId lives. */
[[nodiscard]] QString path(const QString &appId);
/** The entry that starts binary (an absolute path), shown under name. */
[[nodiscard]] QString text(const QString &name, const QString &binary);
/** The entry on disk; nullopt when there is none or it cannot be read. */
[[nodiscard]] std::optional<QString> read(const QString &appId);
/** Writes the entry (the folder is created when missing); an empty text, or why it could not be written. */
[[nodiscard]] QString write(const QString &appId, const QString &text);
/** Removes the entry; an empty text when it is gone (or was never there), or why it could not be removed. */
[[nodiscard]] QString remove(const QString &appId);

}
