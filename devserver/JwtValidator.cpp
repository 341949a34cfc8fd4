/*
 * Turns a JWKS document into OpenSSL public keys once, at construction, and then checks tokens
 * against them. A token is split and decoded, its header must name RS256, and its signature must
 * match one of the keys before the payload's expiry, audience and issuer are judged, in that
 * order. The first check that fails sets the reason and ends the call. The key list is filled in
 * the constructor and only read afterwards, which is why the token callback can share it instead
 * of parsing it again.
 */
#include "JwtValidator.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Strict on purpose: without the abort flag Qt skips characters outside the alphabet, so different
// texts could decode to the same bytes. An empty text is valid and gives an empty array, not
// nullopt.
std::optional<QByteArray> fromBase64Url(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.contains(u'?'))
        return std::nullopt;
    return *decoded;
}

// Both numbers are big-endian bytes, so the exponent 01 00 01 becomes 65537. The builder only
// refers to n and e until OSSL_PARAM_BLD_to_param() has run, so they must outlive that call. Any
// failing step returns an empty key, and the unique_ptrs free what was made so far.
Pkey rsaKey(const QByteArray &modulus, const QByteArray &exponent)
{
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(modulus.constData()), int(modulus.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(exponent.constData()), int(exponent.size()), nullptr),
        BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!n || !e || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return {};
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY *key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0
        || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return {};
    return Pkey(key);
}

// EVP_DigestVerify() gives 1 for a match, 0 for a mismatch and can give a negative value on error,
// so the result is compared with 1; used as a plain boolean, an error would pass.
bool verifyRs256(EVP_PKEY *key, const QByteArray &signedPart, const QByteArray &signature)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) <= 0)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(signedPart.constData()),
                            size_t(signedPart.size()))
        == 1;
}

} // namespace

// Defined here to keep OpenSSL types out of the header. A list in JWKS order keeps keys whose kid
// is empty or repeated.
struct JwtValidator::Keys {
    std::vector<std::pair<QString, Pkey>> byKid;
};

JwtValidator::JwtValidator(const QJsonObject &jwks, QString audience, QString issuer)
    : JwtValidator(jwks, QStringList{std::move(audience)}, std::move(issuer))
{
}

JwtValidator::JwtValidator(const QJsonObject &jwks, QStringList audiences, QString issuer)
    : m_keys(std::make_shared<Keys>())
    , m_audiences(std::move(audiences))
    , m_issuer(std::move(issuer))
{
    // A document without a "keys" array leaves the list empty; validate() then ends in "bad
    // signature" at the latest.
    const QJsonArray keys = jwks.value(u"keys"_s).toArray();
    for (const QJsonValue &value : keys) {
        const QJsonObject jwk = value.toObject();
        if (jwk.value(u"kty"_s).toString() != u"RSA"_s)
            continue;
        // "use" is optional: a key without it is taken, one marked for another use, such as "enc",
        // is skipped.
        if (jwk.contains(u"use"_s) && jwk.value(u"use"_s).toString() != u"sig"_s)
            continue;
        const auto n = fromBase64Url(jwk.value(u"n"_s).toString());
        const auto e = fromBase64Url(jwk.value(u"e"_s).toString());
        if (!n || !e)
            continue;
        // A missing kid is stored as an empty string, which validate() lets match any token.
        if (Pkey key = rsaKey(*n, *e))
            m_keys->byKid.emplace_back(jwk.value(u"kid"_s).toString(), std::move(key));
    }
}

JwtValidator::~JwtValidator() = default;
// Moving leaves m_keys null in the source, which may then only be assigned to or destroyed.
JwtValidator::JwtValidator(JwtValidator &&) noexcept = default;
JwtValidator &JwtValidator::operator=(JwtValidator &&) noexcept = default;

int JwtValidator::keyCount() const
{
    return int(m_keys->byKid.size());
}

bool JwtValidator::validate(const QString &token, qint64 nowSeconds, QString *reason) const
{
    QString ignored;
    QString &why = reason ? *reason : ignored;
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) {
        why = u"not a JWT"_s;
        return false;
    }
    const auto headerBytes = fromBase64Url(parts.at(0));
    const auto payloadBytes = fromBase64Url(parts.at(1));
    const auto signature = fromBase64Url(parts.at(2));
    if (!headerBytes || !payloadBytes || !signature) {
        why = u"bad encoding"_s;
        return false;
    }
    // Bytes that are not a JSON object give an empty object: a broken header fails as "unsupported
    // alg", a broken payload as "expired".
    const QJsonObject header = QJsonDocument::fromJson(*headerBytes).object();
    const QJsonObject payload = QJsonDocument::fromJson(*payloadBytes).object();
    // Only RS256: "none" and HMAC algorithms must never be accepted with a public key.
    if (header.value(u"alg"_s).toString() != u"RS256"_s) {
        why = u"unsupported alg"_s;
        return false;
    }
    const QString kid = header.value(u"kid"_s).toString();
    // The signature covers the encoded text as received, so the two parts are joined again rather
    // than re-encoded from the parsed JSON.
    const QByteArray signedPart = parts.at(0).toLatin1() + '.' + parts.at(1).toLatin1();
    bool verified = false;
    for (const auto &[keyId, key] : m_keys->byKid) {
        // The kid only narrows the search and is compared first to spare needless verifications.
        // When the token or the key has none, the signature alone decides.
        if ((kid.isEmpty() || keyId.isEmpty() || keyId == kid) && verifyRs256(key.get(), signedPart, *signature)) {
            verified = true;
            break;
        }
    }
    if (!verified) {
        why = u"bad signature"_s;
        return false;
    }
    const QJsonValue exp = payload.value(u"exp"_s);
    // A token is already expired in the second named by "exp": 1000 passes at 999 and fails at
    // 1000. A missing or non-numeric "exp" gets the same answer.
    if (!exp.isDouble() || qint64(exp.toDouble()) <= nowSeconds) {
        why = u"expired"_s;
        return false;
    }
    const QJsonValue aud = payload.value(u"aud"_s);
    bool audienceOk = false;
    for (const QString &audience : m_audiences) {
        // A missing "aud" becomes an empty array and so matches nothing.
        audienceOk |= aud.isString() ? aud.toString() == audience : aud.toArray().contains(QJsonValue(audience));
    }
    if (!audienceOk) {
        why = u"wrong audience"_s;
        return false;
    }
    if (!m_issuer.isEmpty() && payload.value(u"iss"_s).toString() != m_issuer) {
        why = u"wrong issuer"_s;
        return false;
    }
    return true;
}

// The callback holds its own validator, so it may outlive this one. std::function needs a copyable
// callable and JwtValidator can only be moved, hence the shared_ptr.
std::function<bool(const QString &)> JwtValidator::asTokenValidator(qint64 offsetSeconds) const
{
    // Copies share the parsed keys.
    JwtValidator copy(QJsonObject{}, m_audiences, m_issuer);
    copy.m_keys = m_keys;
    auto shared = std::make_shared<JwtValidator>(std::move(copy));
    return [shared, offsetSeconds](const QString &token) {
        // The clock is read at each call; an offset of 3600 refuses tokens that expire within the
        // next hour.
        return shared->validate(token, QDateTime::currentSecsSinceEpoch() + offsetSeconds);
    };
}
