#include "FakeTokenProvider.h"

#include "Account/AuthError.h"

QCoro::Task<QString> FakeTokenProvider::validAccessToken()
{
    ++validTokenCalls;
    if (failValidToken)
        throw AuthError::notAuthenticated();
    // QCoro 0.8 moves from an lvalue handed to co_return: return a copy so the token survives the call.
    co_return QString(token);
}

QCoro::Task<QString> FakeTokenProvider::refreshAndGetToken(const QString &trigger)
{
    refreshTriggers.append(trigger);
    if (failRefresh)
        throw AuthError::refreshRejected(400);
    if (onRefresh)
        onRefresh();
    co_return QString(token);
}
