/*
 * Derives the names, folders, origins and sign-in values that differ between the beta and
 * production builds. The app id from the build configuration decides the channel, and the
 * overloads without a parameter pass current() to those that take a channel. Two process-wide
 * overrides can replace the API and identity origins; they are read on every call, so they must be
 * set before the first request address is built.
 */
#include "Core/BuildChannel.h"

#include "BuildConfig.h"

#include <QHostAddress>
#include <QStandardPaths>
#include <QUrl>

#include <string_view>

using namespace Qt::StringLiterals;

namespace BuildChannel {

namespace {
QString s_apiOverride;
QString s_identityOverride;

bool isLoopbackOrigin(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"http"_s && url.userInfo().isEmpty() && url.path().isEmpty()
        && !url.hasQuery() && !url.hasFragment() && url.port() > 0 && QHostAddress(url.host()).isLoopback()
        && url.toString() == origin;
}
} // namespace

bool useDevelopmentOrigins(const QString &apiOrigin, const QString &identityOrigin)
{
    // Two empty values restore the built-in origins, in any build configuration.
    if (apiOrigin.isEmpty() && identityOrigin.isEmpty()) {
        s_apiOverride.clear();
        s_identityOverride.clear();
        return true;
    }
    // Both origins must pass before either is stored, so the pair never mixes an override with a
    // built-in origin. On refusal the earlier overrides stay. The string_view makes this a
    // comparison of characters, not of pointers.
    if (std::string_view(BuildConfig::configuration) != "development" || !isLoopbackOrigin(apiOrigin)
        || !isLoopbackOrigin(identityOrigin))
        return false;
    s_apiOverride = apiOrigin;
    s_identityOverride = identityOrigin;
    return true;
}

Channel channelFor(const QString &id)
{
    // Any id without this exact ending is production: "app.beta" is beta, "app.Beta" is not.
    return id.endsWith(u".beta"_s, Qt::CaseSensitive) ? Channel::Beta : Channel::Production;
}

QString text(Channel channel)
{
    // This text is also part of the app group and log file names, so changing it would move those
    // as well.
    return channel == Channel::Beta ? u"beta"_s : u"production"_s;
}

QString appId()
{
    return QString::fromUtf8(BuildConfig::appId);
}

Channel current()
{
    return channelFor(appId());
}

QString currentText()
{
    return text(current());
}

QString apiServerOrigin(Channel channel)
{
    // An override wins over the channel, so beta and production then share one API origin.
    if (!s_apiOverride.isEmpty())
        return s_apiOverride;
    return QString::fromUtf8(channel == Channel::Beta ? BuildConfig::apiOriginBeta : BuildConfig::apiOriginProduction);
}

// The channel is unnamed because both channels use the same identity origin; the parameter keeps
// the call in line with the other lookups.
QString identityServiceOrigin(Channel)
{
    if (!s_identityOverride.isEmpty())
        return s_identityOverride;
    return QString::fromUtf8(BuildConfig::identityOrigin);
}

QString signInClientId(Channel channel)
{
    return QString::fromUtf8(channel == Channel::Beta ? BuildConfig::signInClientIdBeta
                                                      : BuildConfig::signInClientIdProduction);
}

QString signInRedirectScheme(Channel channel)
{
    // The two channels need different schemes so that the system can hand a sign-in callback to
    // the right app when both are installed.
    return channel == Channel::Beta ? u"zantoc-mac-beta"_s : u"zantoc-mac"_s;
}

QString signInRedirectURI(Channel channel)
{
    return signInRedirectScheme(channel) + u"://auth/callback"_s;
}

QString dataFolderName(Channel channel)
{
    return channel == Channel::Beta ? u"ZantocBeta"_s : u"Zantoc"_s;
}

QString appGroupSuiteName(Channel channel)
{
    return u"group.xyz.brismor-qd.zantoc-"_s + text(channel);
}

QString authLogFileName(Channel channel)
{
    return u"zantoc-"_s + text(channel) + u"-auth.log"_s;
}

QString crashLogFileName(Channel channel)
{
    return u"zantoc-"_s + text(channel) + u"-crash-debug.log"_s;
}

QString appDataFolder(Channel channel)
{
    // The generic data location carries no app name of its own, so the channel's folder name is
    // what keeps beta and production data apart.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + dataFolderName(channel);
}

QString apiServerOrigin()
{
    return apiServerOrigin(current());
}
QString identityServiceOrigin()
{
    return identityServiceOrigin(current());
}
QString signInClientId()
{
    return signInClientId(current());
}
QString signInRedirectURI()
{
    return signInRedirectURI(current());
}
QString appGroupSuiteName()
{
    return appGroupSuiteName(current());
}
QString authLogFileName()
{
    return authLogFileName(current());
}
QString crashLogFileName()
{
    return crashLogFileName(current());
}
QString appDataFolder()
{
    return appDataFolder(current());
}

QString displayName(Channel channel)
{
    return channel == Channel::Beta ? QStringLiteral("Zantoc (Beta)") : QStringLiteral("Zantoc");
}
QString displayName()
{
    return displayName(current());
}

QString websiteOrigin()
{
    return QString::fromUtf8(BuildConfig::websiteOrigin);
}
QString updateFeedUrl()
{
    return QString::fromUtf8(BuildConfig::updateFeedUrl);
}

} // namespace BuildChannel
