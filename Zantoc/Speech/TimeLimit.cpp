/*
 * Runs an operation and a timer side by side and hands the caller whichever ends first. Both sides
 * share one RaceState: runOperation() stores the text or exception there, the timer sets
 * limitPassed, and either resolves decided, on which withTimeout() waits before it reads the
 * result. The detached operation may finish after the caller has gone on.
 */
#include "Speech/TimeLimit.h"

#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Speech/LLMPostprocessError.h"

#include <exception>
#include <memory>
#include <optional>

namespace {

struct RaceState {
    CancelToken cancel;
    std::optional<QString> value;
    std::exception_ptr error;
    bool operationDone = false;
    bool limitPassed = false;
    OneShot<> decided;
    QPointer<Clock> clock;
    Clock::TimerId timer = 0;
};

// Runs detached: its frame lives until the operation ends, holding the shared state alive.
QCoro::Task<> runOperation(std::shared_ptr<RaceState> state, TimeLimit::Operation operation)
{
    try {
        state->value = co_await operation(state->cancel);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->operationDone = true;
    if (state->limitPassed || state->decided.isResolved())
        co_return;
    if (state->clock)
        state->clock->cancel(state->timer);
    state->decided.resolve();
}

}

namespace TimeLimit {

QCoro::Task<QString> withTimeout(Clock *clock, qint64 limitMs, Operation operation)
{
    auto state = std::make_shared<RaceState>();
    state->clock = clock;
    std::weak_ptr<RaceState> weak = state;
    state->timer = clock->schedule(limitMs, clock, [weak] {
        const auto state = weak.lock();
        if (!state || state->operationDone)
            return;
        state->limitPassed = true;
        // Abort the losing request; its completion (maybe synchronous, inside cancel()) is ignored from now on.
        state->cancel.cancel();
        state->decided.resolve();
    });
    // Started after the timer is scheduled, so an operation that ends without suspending already
    // finds the timer id to cancel.
    runOperation(state, std::move(operation));
    co_await state->decided;

    // Checked first, because cancelling may also have left an error in the state.
    if (state->limitPassed)
        throw LLMPostprocessError::disabled();
    if (state->error)
        std::rethrow_exception(state->error);
    co_return state->value.value_or(QString());
}

}
