#pragma once

#include <QObject>

#include <memory>
#include <optional>

/**
 * @brief The desktop's appearance preferences: light or dark (the portal's "org.freedesktop.appearance"
 * "color-scheme") and whether it asks for reduced motion.
 *
 * colorScheme() is empty while the desktop states no preference or cannot be asked; reducedMotion() is false then.
 * changed() fires when the desktop reports a new value of either.
 */
class ColorSchemeSource : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Light, Dark };

    using QObject::QObject;
    [[nodiscard]] virtual std::optional<Scheme> colorScheme() const = 0;
    [[nodiscard]] virtual bool reducedMotion() const { return false; }

Q_SIGNALS:
    void changed();
};

/** The desktop portal backend on the session bus. */
std::unique_ptr<ColorSchemeSource> makeColorSchemeSource();
