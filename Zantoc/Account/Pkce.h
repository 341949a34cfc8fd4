#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

/**
 * @brief The values of one sign-in (RFC 7636, method S256): the code verifier, its challenge and the state.
 *
 * Random bytes come from the system's secure generator unless a test installs its own source.
 */
namespace Pkce {

using RandomSource = std::function<QByteArray(int count)>;

/** 32 random bytes, base64url without padding: 43 characters. */
[[nodiscard]] QString makeCodeVerifier();
/** SHA-256 of the verifier's UTF-8 bytes, base64url without padding: 43 characters. */
[[nodiscard]] QString makeCodeChallenge(const QString &verifier);
/** 16 random bytes as 32 lower-case hexadecimal digits. */
[[nodiscard]] QString makeState();

/** Test seam: a fixed random source; an empty function restores the system generator. */
void setRandomSourceForTesting(RandomSource source);

} // namespace Pkce
