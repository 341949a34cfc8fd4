/*
 * Checks how SignInOutcome::from() turns the exception that ended a sign-in into a kind and a
 * text. QTest runs outcomeByKind() once for each row of outcomeByKind_data(), which pairs an error
 * with the outcome expected of it. Rows share no state, so another error type needs only another
 * row.
 */
#include "Account/AuthError.h"
#include "Account/CancellationError.h"
#include "Account/TransportError.h"
#include "Pages/Settings/AuthViewModel.h"

#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(SignInOutcome::Kind)

class TestSignInOutcome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only the cancellation of a waiting sign-in is "cancelled"; a failure whose numeric code happens to be 1 (the
    // transient refresh failure's position, Qt's refused connection) still shows its text.
    void outcomeByKind_data()
    {
        // Rows must stream their cells in this order with exactly these types, as QTest checks
        // both the type and, in QFETCH, the name.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<SignInOutcome::Kind>("kind");
        QTest::addColumn<QString>("text");
        using Kind = SignInOutcome::Kind;
        // A null pointer means nothing was thrown; it must not be rethrown.
        QTest::newRow("no error") << std::exception_ptr() << Kind::Succeeded << QString();
        QTest::newRow("cancelled") << std::make_exception_ptr(CancellationError()) << Kind::Cancelled << QString();
        QTest::newRow("callback refused")
            << std::make_exception_ptr(AuthError::invalidCallback()) << Kind::Failed << u"Invalid OAuth callback"_s;
        QTest::newRow("exchange refused")
            << std::make_exception_ptr(AuthError::exchangeFailed()) << Kind::Failed << u"Token exchange failed"_s;
        QTest::newRow("error at position 1") << std::make_exception_ptr(AuthError::refreshTransient(u"x"_s))
                                             << Kind::Failed << u"Token refresh failed transiently (will retry)"_s;
        // The expected text comes from describe() itself, so this row pins that it is passed on,
        // not its wording.
        QTest::newRow("connection refused")
            << std::make_exception_ptr(TransportError::fromNetworkError(QNetworkReply::ConnectionRefusedError))
            << Kind::Failed << TransportError::describe(TransportError::codeFor(QNetworkReply::ConnectionRefusedError));
        // A cancelled network request is a TransportError, not a CancellationError, so it counts
        // as failed.
        QTest::newRow("request cancelled") << std::make_exception_ptr(TransportError(TransportError::Cancelled))
                                           << Kind::Failed << TransportError::describe(TransportError::Cancelled);
        QTest::newRow("anything else") << std::make_exception_ptr(std::runtime_error("odd answer")) << Kind::Failed
                                       << u"odd answer"_s;
    }
    void outcomeByKind()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(SignInOutcome::Kind, kind);
        QFETCH(QString, text);
        const SignInOutcome outcome = SignInOutcome::from(error);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.text, text);
        // Rows built with describe() would also match if both texts were empty; this catches that.
        if (kind == SignInOutcome::Kind::Failed)
            QVERIFY(!outcome.text.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSignInOutcome)
#include "tst_signinoutcome.moc"
