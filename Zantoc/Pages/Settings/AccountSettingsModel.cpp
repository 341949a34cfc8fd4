/*
 * Derives a name and initials from the signed-in user's e-mail address and passes sign-out and
 * launch at login on to their managers. The address and name are cached and change only in
 * appear(), so they are empty before its first call and stay as they were after signOut() until it
 * runs again. The launch-at-login state is not cached: it is read from LaunchAtLogin each time,
 * and only the text of the last problem is held here.
 */
#include "Pages/Settings/AccountSettingsModel.h"

#include "Account/AuthManager.h"
#include "Core/BuildChannel.h"
#include "Core/LaunchAtLogin.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

// The first count user-perceived characters of text.
QString firstGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        // A negative result means the end was reached, so a text shorter than count is returned
        // whole. Cutting by QChar instead could split an emoji or a combined accent.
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
            // Only the separators above start a new word: "jANE doe" becomes "Jane Doe", but
            // "jane.doe" becomes "Jane.doe".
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
    // Words after the second are ignored: "Jane Mary Doe" gives "JM", and the single word "Jane"
    // gives "JA".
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
    // Without an AuthManager the address is empty, which clears the card.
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
    return LaunchAtLogin::isOn();
}

void AccountSettingsModel::setLaunchAtLogin(bool value)
{
    const bool before = launchAtLogin();
    const QString problem = LaunchAtLogin::setOn(value);
    if (problem != m_launchAtLoginProblem) {
        m_launchAtLoginProblem = problem;
        Q_EMIT launchAtLoginProblemChanged();
    }
    // The state is read back rather than assumed to equal value, so a failed change sends no
    // launchAtLoginChanged.
    if (launchAtLogin() != before)
        Q_EMIT launchAtLoginChanged();
}
