/*
 * Makes the random and hashed strings of one sign-in. The verifier and the state both draw on
 * randomBytes(), and the challenge is computed from the verifier, so the verifier must be made
 * first and kept.
 */
#include "Account/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace Pkce {
namespace {
RandomSource s_source;

QByteArray randomBytes(int count)
{
    if (s_source)
        return s_source(count);
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator *generator = QRandomGenerator::system();
    for (char &b : bytes)
        b = char(generator->bounded(256));
    return bytes;
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
} // namespace

QString makeCodeVerifier()
{
    // 32 bytes are 256 bits; at 6 bits a character that takes 43, plus one "=" that is left out.
    return base64Url(randomBytes(32));
}

QString makeCodeChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString makeState()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

void setRandomSourceForTesting(RandomSource source)
{
    s_source = std::move(source);
}

} // namespace Pkce
