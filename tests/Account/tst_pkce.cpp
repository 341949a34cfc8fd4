/*
 * Checks the PKCE verifier, its challenge and the state value, first with fixed random bytes whose
 * results are known, then with the system's random source. The source is replaced process-wide
 * through setRandomSourceForTesting(), so cleanup() puts it back after each test.
 */
#include "Account/Pkce.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPkce : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Without this the fixed bytes would carry over into the last test, where every round would
    // give the same values.
    void cleanup() { Pkce::setRandomSourceForTesting({}); }

    // The example of RFC 7636, appendix B.
    void knownVector()
    {
        const QByteArray octets = QByteArray::fromHex("7418dfb49799e0254ffa607dd8adbbba16d4254d69d6bff05b5805585384"
                                                      "8d79");
        // The verifier must ask for exactly 32 bytes; the assertion is active only in builds that
        // keep Q_ASSERT.
        Pkce::setRandomSourceForTesting([octets](int count) {
            Q_ASSERT(count == 32);
            return octets;
        });
        const QString verifier = Pkce::makeCodeVerifier();
        QCOMPARE(verifier, u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s);
        QCOMPARE(Pkce::makeCodeChallenge(verifier), u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    }

    void stateIsLowerCaseHex()
    {
        // Sixteen bytes give 32 hex digits. 0xAB has its high bit set and uses letters, so both
        // sign handling and case show up.
        Pkce::setRandomSourceForTesting([](int count) { return QByteArray(count, char(0xAB)); });
        QCOMPARE(Pkce::makeState(), u"ab"_s.repeated(16));
    }

    void systemValuesHaveTheirFormAndDiffer()
    {
        // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
        const QRegularExpression base64url(u"^[A-Za-z0-9_-]{43}$"_s);
        const QRegularExpression hex(u"^[0-9a-f]{32}$"_s);
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString verifier = Pkce::makeCodeVerifier();
            const QString challenge = Pkce::makeCodeChallenge(verifier);
            const QString state = Pkce::makeState();
            QVERIFY2(base64url.match(verifier).hasMatch(), qPrintable(verifier));
            QVERIFY2(base64url.match(challenge).hasMatch(), qPrintable(challenge));
            QVERIFY2(hex.match(state).hasMatch(), qPrintable(state));
            // The hash covers the verifier's text, not the bytes it was encoded from.
            const QByteArray expected = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            QCOMPARE(challenge.toLatin1(), expected);
            seen << verifier << state;
        }
        // 50 rounds add two values each; a set drops duplicates, so any repeat would leave fewer
        // than 100.
        QCOMPARE(seen.size(), 100);
    }
};

QTEST_GUILESS_MAIN(TestPkce)
#include "tst_pkce.moc"
