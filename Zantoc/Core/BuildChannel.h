#pragma once

#include <QString>

/**
 * @brief The build channel and every value it selects (origins, sign-in client, folders, settings suite, log names).
 *
 * The channel is decided by the app id alone: an id ending in ".beta" (case-sensitive) is the beta build. All values
 * are build constants; only a development build lets its loopback origins be moved at start-up
 * (useDevelopmentOrigins), so tests can run their servers on ports chosen at run time.
 */
namespace BuildChannel {

enum class Channel { Production, Beta };

/** The channel of an app id: Beta when it ends in ".beta" exactly, else Production (also for an empty id). */
[[nodiscard]] Channel channelFor(const QString &appId);
[[nodiscard]] QString text(Channel channel);

/** The app id of this build. */
[[nodiscard]] QString appId();
[[nodiscard]] Channel current();
[[nodiscard]] QString currentText();

[[nodiscard]] QString apiServerOrigin(Channel channel);
[[nodiscard]] QString identityServiceOrigin(Channel channel);
[[nodiscard]] QString signInClientId(Channel channel);
[[nodiscard]] QString signInRedirectScheme(Channel channel);
[[nodiscard]] QString signInRedirectURI(Channel channel);
[[nodiscard]] QString dataFolderName(Channel channel);
[[nodiscard]] QString appGroupSuiteName(Channel channel);
[[nodiscard]] QString authLogFileName(Channel channel);
[[nodiscard]] QString crashLogFileName(Channel channel);

// The same for the running build.
[[nodiscard]] QString apiServerOrigin();
[[nodiscard]] QString identityServiceOrigin();
[[nodiscard]] QString signInClientId();
[[nodiscard]] QString signInRedirectURI();
[[nodiscard]] QString appGroupSuiteName();
[[nodiscard]] QString authLogFileName();
[[nodiscard]] QString crashLogFileName();
/**
 * Development builds only: points the API server and the identity service at other loopback origins
 * ("http://127.0.0.1:<port>"). Refused (false, nothing changes) in a release build or for any other origin; two empty
 * texts go back to the built-in origins.
 */
bool useDevelopmentOrigins(const QString &apiOrigin, const QString &identityOrigin);

/** The product name shown in titles: "Zantoc", or "Zantoc (Beta)" in the beta build. */
[[nodiscard]] QString displayName(Channel channel);
[[nodiscard]] QString displayName();
/** The maker's web site (terms and privacy pages), a build setting. */
[[nodiscard]] QString websiteOrigin();
/** The update feed address, a build setting; empty when updates come only from the package manager. */
[[nodiscard]] QString updateFeedUrl();

/**
 * The data folder: the XDG data home with "Zantoc" or "ZantocBeta" appended. Only computed; whoever writes into it
 * creates it (mode 0700).
 */
[[nodiscard]] QString appDataFolder(Channel channel);
[[nodiscard]] QString appDataFolder();

} // namespace BuildChannel
