#pragma once

#include "Account/TokenProvider.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/**
 * @brief A token provider for the unit around API clients: hands out a fixed token, or fails, and records each
 * refresh trigger. onRefresh runs before a refresh succeeds (e.g. to write a new token file).
 */
class FakeTokenProvider : public TokenProvider
{
public:
    QString token = QStringLiteral("test-token");
    /** The token as stored (what requests with the stored bearer send); nullopt: none stored. */
    std::optional<QString> storedToken = QStringLiteral("test-token");
    bool failValidToken = false;
    bool failRefresh = false;
    QStringList refreshTriggers;
    int validTokenCalls = 0;
    std::function<void()> onRefresh;

    QCoro::Task<QString> validAccessToken() override;
    QCoro::Task<QString> refreshAndGetToken(const QString &trigger) override;
    std::optional<QString> storedAccessToken() const override { return storedToken; }
};
