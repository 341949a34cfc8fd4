#include "FakeTokenProvider.h"

#include "Account/AuthError.h"

QCoro::Task<QString> FakeTokenProvider::validAccessToken()
{
    ++validTokenCalls;
    if (failValidToken)
        throw AuthError::notAuthenticated();
    co_return token;
}

QCoro::Task<QString> FakeTokenProvider::refreshAndGetToken(const QString &trigger)
{
    refreshTriggers.append(trigger);
    if (failRefresh)
        throw AuthError::refreshRejected(400);
    if (onRefresh)
        onRefresh();
    co_return token;
}
