/*
 * Keeps a stored flag and an autostart entry in step. setOn() changes the entry first and stores
 * the flag only if that worked, while reconcile() takes the flag as given and brings the entry
 * into line with it.
 */
#include "Core/LaunchAtLogin.h"

#include "Core/BuildChannel.h"
#include "Core/SettingsSuites.h"
#include "Platform/AutostartEntry.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace LaunchAtLogin {

bool isOn()
{
    const QVariant value = SettingsSuites::standard()->value(settingsKey);
    // The type check comes first because toBool() would also accept a number or the text "true".
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString entryText()
{
    return AutostartEntry::text(BuildChannel::displayName(), QCoreApplication::applicationFilePath());
}

QString setOn(bool on)
{
    const QString appId = BuildChannel::appId();
    const QString problem = on ? AutostartEntry::write(appId, entryText()) : AutostartEntry::remove(appId);
    if (!problem.isEmpty()) {
        const QString file = AutostartEntry::path(appId);
        return on ? QCoreApplication::translate("LaunchAtLogin", "Zantoc could not write its autostart entry %1: %2")
                        .arg(file, problem)
                  : QCoreApplication::translate("LaunchAtLogin", "Zantoc could not remove its autostart entry %1: %2")
                        .arg(file, problem);
    }
    SettingsSuites::standard()->setValue(settingsKey, on);
    SettingsSuites::standard()->sync();
    return {};
}

QString reconcile()
{
    const QString appId = BuildChannel::appId();
    if (!isOn())
        return AutostartEntry::remove(appId);
    const QString wanted = entryText();
    // Compares the whole text, so a changed product name or binary path causes a rewrite, while a
    // matching entry is left untouched.
    if (AutostartEntry::read(appId) == wanted)
        return {};
    return AutostartEntry::write(appId, wanted);
}

}
