#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <string>

/**
 * @brief Runs a QCoro task to completion in the background and keeps its value or exception, so a test can wait
 * with QTRY_VERIFY(outcome->done) and then look at either. (QCoro::waitFor never returns when the task throws.)
 */
template<typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;

    /** The exception as E, or nullopt when the task ended otherwise. */
    template<typename E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    /** For failure messages: what() of the exception, "no error" or "unknown error". */
    std::string describeError() const
    {
        if (!error)
            return "no error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return e.what();
        } catch (...) {
        }
        return "unknown error";
    }
};

namespace TaskOutcomes {
namespace detail {
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
}

template<typename T>
std::shared_ptr<TaskOutcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::drive(std::move(task), outcome);
    return outcome;
}

/** The value of a task that has none. */
struct NoValue {
};

namespace detail {
inline QCoro::Task<NoValue> valueless(QCoro::Task<> task)
{
    co_await task;
    co_return NoValue{};
}
}

/** A task without a value: only done and error tell. */
inline std::shared_ptr<TaskOutcome<NoValue>> start(QCoro::Task<> task)
{
    return start(detail::valueless(std::move(task)));
}
}
