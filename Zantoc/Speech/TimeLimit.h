#pragma once

#include "Core/CancelToken.h"

#include <QString>

#include <QCoroTask>

#include <functional>

class Clock;

/**
 * @brief Races an operation against a time limit on the app's clock.
 *
 * The operation gets a CancelToken. Whichever ends first decides: the operation's text or error, or, when the
 * limit passes first, LLMPostprocessError::disabled(). The loser is stopped: the limit's timer is cancelled, or
 * the token is cancelled so the operation aborts its request in flight. The caller resumes exactly once, at the
 * limit at the latest, even when the operation is stuck somewhere that cannot be cancelled (its late outcome is
 * dropped).
 */
namespace TimeLimit {
using Operation = std::function<QCoro::Task<QString>(CancelToken)>;

QCoro::Task<QString> withTimeout(Clock *clock, qint64 limitMs, Operation operation);
}
