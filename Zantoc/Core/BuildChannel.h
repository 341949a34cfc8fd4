#pragma once

#include <QString>

/**
 * @brief The build channel and every value it selects (origins, sign-in client, folders, settings suite, log names).
 *
 * The channel is decided by the app id alone: an id ending in ".beta" (case-sensitive) is the beta build. All values
 * are build constants; nothing at run time overrides them.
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
 * The data folder: the XDG data home with "Zantoc" or "ZantocBeta" appended. Only computed; whoever writes into it
 * creates it (mode 0700).
 */
[[nodiscard]] QString appDataFolder(Channel channel);
[[nodiscard]] QString appDataFolder();

} // namespace BuildChannel
