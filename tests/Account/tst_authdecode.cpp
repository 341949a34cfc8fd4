// Decoding of token responses and ID-token claims: bad input gives nothing, never a crash.

#include "Account/AuthManager.h"
#include "Account/LogtoTokenResponse.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The signature is just the text "sig", which is enough because decoding claims does not verify
// it. Padding is left off as in real JWTs, so the decoder has to cope with payloads whose length
// is not a multiple of four.
QString jwtWithPayload(const QByteArray &payload)
{
    return u"eyJhbGciOiJub25lIn0."_s
        + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + u".sig"_s;
}
} // namespace

// Both decoders are static and work on plain input, so the tables need no server, settings or
// clock. Each row pairs an input with what must come out, and refusal has its own form: an empty
// object for claims, an empty optional for token responses.
class TestAuthDecode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void claims_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email");

        QTest::newRow("claims") << jwtWithPayload(R"({"email":"a@b.test","sub":"u1"})") << u"a@b.test"_s;
        // "?>" encodes to base64url "Pz4": the "-" and "_" alphabet must be mapped back.
        QTest::newRow("url alphabet") << jwtWithPayload(R"({"email":"?>?>","x":"~~~"})") << u"?>?>"_s;
        // Empty pieces are dropped before counting: "..a.<payload>.sig" has three.
        QTest::newRow("empty pieces dropped") << u"..a."_s + jwtWithPayload(R"({"email":"e"})").mid(20) << u"e"_s;
        QTest::newRow("two pieces") << u"a.b"_s << QString();
        // The payload in the middle is valid, so only the extra piece can cause the refusal: there
        // must be exactly three.
        QTest::newRow("four pieces") << jwtWithPayload(R"({"email":"e"})") + u".x"_s << QString();
        // Three pieces pass the count, so this row reaches the base64 step and fails there.
        QTest::newRow("not base64") << u"a.!!!!.c"_s << QString();
        // Valid JSON is not enough; the payload must be an object.
        QTest::newRow("array payload") << jwtWithPayload("[1,2]") << QString();
        QTest::newRow("not json") << jwtWithPayload("hello") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("non-latin") << u"a.é.c"_s << QString();
    }

    void claims()
    {
        QFETCH(QString, token);
        QFETCH(QString, email);
        const QJsonObject claims = AuthManager::decodeJWTClaims(token);
        QCOMPARE(claims.value(u"email"_s).toString(), email);
        // A missing email also reads as an empty string, so the whole object is checked to tell
        // "no email claim" from "nothing decoded".
        if (email.isEmpty())
            QVERIFY(claims.isEmpty());
    }

    // A response needs a text id_token and a whole-number expires_in. The other fields may be
    // missing or null, but a refresh_token of the wrong type refuses the whole response.
    void tokenResponse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hasRefreshToken");

        QTest::newRow("full") << QByteArray(
            R"({"id_token":"i","access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"Bearer","scope":"openid"})")
                              << true << true;
        QTest::newRow("minimal") << QByteArray(R"({"id_token":"i","expires_in":60})") << true << false;
        // An empty string still counts as present, unlike null in the next row, so callers that
        // need a usable refresh token must check for emptiness themselves.
        QTest::newRow("empty refresh token")
            << QByteArray(R"({"id_token":"i","expires_in":60,"refresh_token":""})") << true << true;
        QTest::newRow("null optionals") << QByteArray(
            R"({"id_token":"i","expires_in":60,"refresh_token":null,"scope":null})")
                                        << true << false;
        QTest::newRow("unknown keys") << QByteArray(R"({"id_token":"i","expires_in":60,"extra":{"a":1}})") << true
                                      << false;
        // JSON has one number type, so 60.0 is the same as 60 and passes, while 60.5 below has a
        // fraction and is refused.
        QTest::newRow("integral double") << QByteArray(R"({"id_token":"i","expires_in":60.0})") << true << false;
        // An access_token does not stand in for the missing id_token.
        QTest::newRow("no id_token") << QByteArray(R"({"access_token":"a","expires_in":60})") << false << false;
        QTest::newRow("no expires_in") << QByteArray(R"({"id_token":"i"})") << false << false;
        QTest::newRow("null id_token") << QByteArray(R"({"id_token":null,"expires_in":60})") << false << false;
        QTest::newRow("fractional expires_in") << QByteArray(R"({"id_token":"i","expires_in":60.5})") << false << false;
        QTest::newRow("text expires_in") << QByteArray(R"({"id_token":"i","expires_in":"60"})") << false << false;
        QTest::newRow("number refresh_token")
            << QByteArray(R"({"id_token":"i","expires_in":60,"refresh_token":5})") << false << false;
        QTest::newRow("array") << QByteArray("[]") << false << false;
        QTest::newRow("garbage") << QByteArray("<html>") << false << false;
    }

    void tokenResponse()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(bool, hasRefreshToken);
        const std::optional<LogtoTokenResponse> response = LogtoTokenResponse::decode(body);
        QCOMPARE(response.has_value(), valid);
        // Refused rows have no fields to compare, so their hasRefreshToken value is not used.
        if (response) {
            QCOMPARE(response->idToken, u"i"_s);
            QCOMPARE(response->refreshToken.has_value(), hasRefreshToken);
        }
    }
};

QTEST_GUILESS_MAIN(TestAuthDecode)
#include "tst_authdecode.moc"
