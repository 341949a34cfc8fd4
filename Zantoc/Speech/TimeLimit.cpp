#include "Speech/TimeLimit.h"

#include "Platform/Clock.h"
#include "Speech/LLMPostprocessError.h"

#include <coroutine>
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
    bool decided = false;
    std::coroutine_handle<> waiter;
    QPointer<Clock> clock;
    Clock::TimerId timer = 0;

    void decide()
    {
        if (decided)
            return;
        decided = true;
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

// Runs detached: its frame lives until the operation ends, holding the shared state alive.
QCoro::Task<> runOperation(std::shared_ptr<RaceState> state, TimeLimit::Operation operation)
{
    try {
        // Named token and task: no class-type temporaries in the co_await expression (GCC 12 destroys them twice).
        const CancelToken cancel = state->cancel;
        QCoro::Task<QString> task = operation(cancel);
        QString result = co_await task;
        state->value = result;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->operationDone = true;
    if (state->decided)
        co_return;
    if (state->clock)
        state->clock->cancel(state->timer);
    state->decide();
}

struct Decision {
    RaceState *state;
    bool await_ready() const noexcept { return state->decided; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

}

namespace TimeLimit {

QCoro::Task<QString> withTimeout(Clock *clock, qint64 limitMs, Operation operation)
{
    auto state = std::make_shared<RaceState>();
    state->clock = clock;
    std::weak_ptr<RaceState> weak = state;
    state->timer = clock->schedule(limitMs, clock, [weak] {
        const auto state = weak.lock();
        if (!state || state->decided)
            return;
        state->limitPassed = true;
        state->decided = true;
        // Abort the losing request; its completion (maybe synchronous, inside cancel()) is ignored from now on.
        state->cancel.cancel();
        if (state->waiter)
            std::exchange(state->waiter, {}).resume();
    });
    runOperation(state, std::move(operation));
    co_await Decision{state.get()};

    if (state->limitPassed)
        throw LLMPostprocessError::disabled();
    if (state->error)
        std::rethrow_exception(state->error);
    co_return state->value.value_or(QString());
}

}
