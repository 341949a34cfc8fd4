#include "Pages/Settings/AccountSettingsModel.h"

#include "Account/AuthManager.h"
#include "Core/BuildChannel.h"
#include "Core/SettingsSuites.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

// The first count user-perceived characters of text.
QString firstGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

bool isWordSeparator(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// A desktop entry Exec argument: quoted, with ", `, $ and \ escaped by a backslash (and \ doubled once more for
// the string escape of the key's value).
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$')
            quoted += u"\\\\"_s + c;
        else if (c == u'\\')
            quoted += u"\\\\\\\\"_s;
        else if (c == u'%')
            quoted += u"%%"_s;
        else
            quoted += c;
    }
    return u'"' + quoted + u'"';
}

}

AccountSettingsModel::AccountSettingsModel(QObject *parent)
    : QObject(parent)
{
}

QString AccountSettingsModel::displayName(const QString &email)
{
    const QStringList pieces = email.split(u'@', Qt::SkipEmptyParts);
    const QString first = pieces.isEmpty() ? QString() : pieces.first();
    QString name;
    name.reserve(first.size());
    bool wordStart = true;
    for (const QChar c : first) {
        if (isWordSeparator(c)) {
            name += c;
            wordStart = true;
        } else {
            name += wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        }
    }
    return name;
}

QString AccountSettingsModel::initialsFor(const QString &name)
{
    const QString source = name.isEmpty() ? tr("User") : name;
    const QStringList words = source.split(u' ', Qt::SkipEmptyParts);
    QString result;
    if (words.size() >= 2)
        result = firstGraphemes(words.at(0), 1) + firstGraphemes(words.at(1), 1);
    else
        result = firstGraphemes(source, 2);
    return result.toUpper();
}

QString AccountSettingsModel::initials() const
{
    return initialsFor(m_userName);
}

QString AccountSettingsModel::appVersion()
{
    QString version = QString::fromLatin1(BuildConfig::appVersion);
    if (version.isEmpty())
        version = u"?"_s;
    if (isBeta())
        version += u"-beta"_s;
    return version;
}

bool AccountSettingsModel::isBeta()
{
    return BuildChannel::current() == BuildChannel::Channel::Beta;
}

void AccountSettingsModel::appear()
{
    const QString email = AuthManager::shared() ? AuthManager::shared()->userEmailText() : QString();
    const QString name = displayName(email);
    if (email == m_userEmail && name == m_userName)
        return;
    m_userEmail = email;
    m_userName = name;
    Q_EMIT accountChanged();
}

void AccountSettingsModel::signOut()
{
    if (AuthManager *auth = AuthManager::shared())
        auth->logout();
}

bool AccountSettingsModel::launchAtLogin() const
{
    const QVariant value = SettingsSuites::standard()->value(launchAtLoginKey);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

void AccountSettingsModel::setLaunchAtLogin(bool value)
{
    const bool changed = value != launchAtLogin();
    SettingsSuites::standard()->setValue(launchAtLoginKey, value);
    SettingsSuites::standard()->sync();
    applyLaunchAtLogin(value);
    if (changed)
        Q_EMIT launchAtLoginChanged();
}

QString AccountSettingsModel::autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/"_s
        + BuildChannel::appId() + u".desktop"_s;
}

bool AccountSettingsModel::applyLaunchAtLogin(bool enabled)
{
    const QString path = autostartEntryPath();
    if (!enabled)
        return !QFile::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString name = BuildChannel::current() == BuildChannel::Channel::Beta ? u"Zantoc (Beta)"_s : u"Zantoc"_s;
    const QString entry = u"[Desktop Entry]\nType=Application\nName="_s + name + u"\nExec="_s
        + quotedExecArgument(QCoreApplication::applicationFilePath())
        + u"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"_s;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.toUtf8());
    return file.commit();
}
