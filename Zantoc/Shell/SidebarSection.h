#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

/** The main window's pages, in sidebar order; also the object of "navigateToSection". */
enum class SidebarSection { Home, History, Analytics, Hotwords, Settings };
Q_DECLARE_METATYPE(SidebarSection)

namespace SidebarSections {
/** The five sections in declaration order. */
[[nodiscard]] QList<SidebarSection> all();
/** "home", "history", "analytics", "hotwords", "settings". */
[[nodiscard]] QString rawValue(SidebarSection section);
/** The section of exactly that raw value (case-sensitive); none for any other text. */
[[nodiscard]] std::optional<SidebarSection> fromRawValue(const QString &raw);
/** The localised title ("Home", "History", ...). */
[[nodiscard]] QString title(SidebarSection section);
/** The symbol name of the sidebar row ("house.fill", ...). */
[[nodiscard]] QString symbol(SidebarSection section);

/** The info of a "navigateToSection" notification that carries `section`. */
[[nodiscard]] QVariantMap notificationInfo(SidebarSection section);
/** The section a "navigateToSection" info carries; none when it carries no SidebarSection. */
[[nodiscard]] std::optional<SidebarSection> fromNotificationInfo(const QVariantMap &info);
} // namespace SidebarSections
