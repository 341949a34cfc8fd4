/*
 * Ties each section to its raw text, title and symbol, and packs it into or out of a
 * notification's map. fromRawValue() searches all() by way of rawValue(), so the raw texts are
 * written down only once. A new section therefore needs an entry in all() and a case in each of
 * the three switches.
 */
#include "Shell/SidebarSection.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {
const auto kObjectKey = u"object"_s;
}

namespace SidebarSections {

QList<SidebarSection> all()
{
    return {SidebarSection::Home, SidebarSection::History, SidebarSection::Analytics, SidebarSection::Hotwords,
            SidebarSection::Settings};
}

QString rawValue(SidebarSection section)
{
    switch (section) {
    case SidebarSection::Home:
        return u"home"_s;
    case SidebarSection::History:
        return u"history"_s;
    case SidebarSection::Analytics:
        return u"analytics"_s;
    case SidebarSection::Hotwords:
        return u"hotwords"_s;
    case SidebarSection::Settings:
        return u"settings"_s;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

std::optional<SidebarSection> fromRawValue(const QString &raw)
{
    for (SidebarSection section : all()) {
        if (rawValue(section) == raw)
            return section;
    }
    return std::nullopt;
}

QString title(SidebarSection section)
{
    switch (section) {
    case SidebarSection::Home:
        // Translated on each call, so the result follows the translators installed at that moment.
        return QCoreApplication::translate("SidebarSection", "Home");
    case SidebarSection::History:
        return QCoreApplication::translate("SidebarSection", "History");
    case SidebarSection::Analytics:
        return QCoreApplication::translate("SidebarSection", "Analytics");
    case SidebarSection::Hotwords:
        return QCoreApplication::translate("SidebarSection", "Hotwords");
    case SidebarSection::Settings:
        return QCoreApplication::translate("SidebarSection", "Settings");
    }
    return {};
}

QString symbol(SidebarSection section)
{
    switch (section) {
    case SidebarSection::Home:
        return u"house.fill"_s;
    case SidebarSection::History:
        return u"clock.fill"_s;
    case SidebarSection::Analytics:
        return u"chart.bar.fill"_s;
    case SidebarSection::Hotwords:
        return u"text.badge.plus"_s;
    case SidebarSection::Settings:
        return u"gearshape.fill"_s;
    }
    return {};
}

QVariantMap notificationInfo(SidebarSection section)
{
    // Stored as the enum type, not as an int, because fromNotificationInfo() compares the exact
    // metatype.
    return {{kObjectKey, QVariant::fromValue(section)}};
}

std::optional<SidebarSection> fromNotificationInfo(const QVariantMap &info)
{
    const QVariant object = info.value(kObjectKey);
    // A missing key gives an invalid QVariant and ends here too. Without this check, value() would
    // turn a failed conversion into the zero enumerator, Home.
    if (object.metaType() != QMetaType::fromType<SidebarSection>())
        return std::nullopt;
    return object.value<SidebarSection>();
}

} // namespace SidebarSections
