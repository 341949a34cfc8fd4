#pragma once

#include "Platform/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

/**
 * @brief Reads "color-scheme" of the namespace "org.freedesktop.appearance" from xdg-desktop-portal's Settings
 * interface and follows its SettingChanged signal. 1 means dark, 2 light; 0, a missing portal or any other answer
 * leaves the preference empty; an answer that is not one of those numbers is ignored.
 *
 * Reduced motion comes from the same interface: "reduced-motion" of "org.freedesktop.appearance" (1 asks for it)
 * or, from desktops that only keep GNOME's switch, "enable-animations" of "org.gnome.desktop.interface" turned off.
 */
class ColorSchemeSourcePortal : public ColorSchemeSource
{
    Q_OBJECT
public:
    explicit ColorSchemeSourcePortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    [[nodiscard]] std::optional<Scheme> colorScheme() const override { return m_scheme; }
    [[nodiscard]] bool reducedMotion() const override { return m_reducedMotion || !m_animationsEnabled; }

    /**
     * The preference a portal value stands for: 1 dark, 2 light, 0 none. *recognised is false for anything else
     * (another number, another type), which callers ignore so that a garbled answer changes nothing.
     */
    [[nodiscard]] static std::optional<Scheme> schemeFromValue(const QVariant &value, bool *recognised = nullptr);
    /**
     * What a portal value of "reduced-motion" (a number: 1 reduced, 0 or another number no preference) or of
     * "enable-animations" (a boolean) says; empty for a value of another type, which callers ignore.
     */
    [[nodiscard]] static std::optional<bool> reducedMotionFromValue(const QVariant &value);
    [[nodiscard]] static std::optional<bool> animationsEnabledFromValue(const QVariant &value);

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void readInitial();
    void apply(std::optional<Scheme> scheme);
    void applyMotion(bool reducedMotion, bool animationsEnabled);

    QDBusConnection m_bus;
    std::optional<Scheme> m_scheme;
    bool m_reducedMotion = false;
    bool m_animationsEnabled = true;
};
