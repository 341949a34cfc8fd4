#pragma once

#include "Platform/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

/**
 * @brief Reads "color-scheme" of the namespace "org.freedesktop.appearance" from xdg-desktop-portal's Settings
 * interface and follows its SettingChanged signal. 1 means dark, 2 light; 0, a missing portal or any other answer
 * leaves the preference empty; an answer that is not one of those numbers is ignored.
 */
class ColorSchemeSourcePortal : public ColorSchemeSource
{
    Q_OBJECT
public:
    explicit ColorSchemeSourcePortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    [[nodiscard]] std::optional<Scheme> colorScheme() const override { return m_scheme; }

    /**
     * The preference a portal value stands for: 1 dark, 2 light, 0 none. *recognised is false for anything else
     * (another number, another type), which callers ignore so that a garbled answer changes nothing.
     */
    [[nodiscard]] static std::optional<Scheme> schemeFromValue(const QVariant &value, bool *recognised = nullptr);

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void readInitial();
    void apply(std::optional<Scheme> scheme);

    QDBusConnection m_bus;
    std::optional<Scheme> m_scheme;
};
