#pragma once

#include <QObject>

#include <memory>
#include <optional>

/**
 * @brief The desktop's light/dark preference (the portal's "org.freedesktop.appearance" "color-scheme").
 *
 * colorScheme() is empty while the desktop states no preference or cannot be asked; changed() fires when the
 * desktop reports a new value.
 */
class ColorSchemeSource : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Light, Dark };

    using QObject::QObject;
    [[nodiscard]] virtual std::optional<Scheme> colorScheme() const = 0;

Q_SIGNALS:
    void changed();
};

/** The desktop portal backend on the session bus. */
std::unique_ptr<ColorSchemeSource> makeColorSchemeSource();
