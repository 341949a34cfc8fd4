#pragma once

#include <QObject>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

/**
 * @brief One outcome that coroutines wait for: `co_await *shot` suspends until the outcome arrives (or goes on at once
 * when it has arrived already) and resumes every waiter exactly once. The first resolve wins; later ones are ignored.
 * A waiter whose coroutine is destroyed while it waits is forgotten, never resumed, so the producer may resolve after
 * the waiting coroutine, or the object that started it, is gone.
 *
 * The producer and every waiter hold it (std::make_shared, or a member of an object they share) for as long as they
 * need it:
 *
 *     auto answer = std::make_shared<OneShot<QUrl>>();
 *     m_pending = answer;                      // someone else calls m_pending->resolve(url) later
 *     const QUrl url = co_await *answer;
 *
 * The one compiler workaround coroutines here need: GCC 12 destroys twice the members of a closure or of a
 * brace-initialised aggregate built inside a co_await expression, e.g. `co_await run([text] { ... })` or
 * `co_await Awaiter{state}`, so a string, shared pointer or function it holds is released twice (members without a
 * destructor, such as pointers and numbers, come to no harm). Such a closure or aggregate is named first and then
 * passed or awaited. Objects made by a constructor or returned by a function, parameters, named variables and the
 * lambdas that capture them are not affected; nor is the awaiter operator co_await returns here.
 */
template<typename T = void>
class OneShot : public std::enable_shared_from_this<OneShot<T>>
{
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    OneShot() = default;
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    [[nodiscard]] bool isResolved() const { return m_value.has_value(); }
    /** The outcome, once isResolved(). */
    [[nodiscard]] const Value &value() const { return *m_value; }

    /** Stores the outcome and resumes the waiters now, in the order they came. False when already resolved. */
    bool resolve(Value value = {})
    {
        if (m_value)
            return false;
        m_value.emplace(std::move(value));
        resumeWaiters();
        return true;
    }

    /**
     * Stores the outcome now (a co_await from here on goes on at once) and resumes those already waiting in a later
     * turn of context's event loop, never inside the caller. Nobody is resumed if context is gone by then. Only for
     * an instance made with std::make_shared.
     */
    bool resolveLater(QObject *context, Value value = {})
    {
        if (m_value)
            return false;
        m_value.emplace(std::move(value));
        if (!m_waiters.empty()) {
            QMetaObject::invokeMethod(
                context, [self = this->shared_from_this()] { self->resumeWaiters(); }, Qt::QueuedConnection);
        }
        return true;
    }

    class Awaiter
    {
    public:
        explicit Awaiter(OneShot *shot)
            : m_shot(shot)
        {
        }
        Awaiter(Awaiter &&other) noexcept
            : m_shot(std::exchange(other.m_shot, nullptr))
            , m_handle(std::exchange(other.m_handle, {}))
        {
        }
        Awaiter(const Awaiter &) = delete;
        Awaiter &operator=(const Awaiter &) = delete;
        Awaiter &operator=(Awaiter &&) = delete;
        // A coroutine destroyed while it waits is taken off the list.
        ~Awaiter()
        {
            if (m_shot && m_handle)
                m_shot->forget(m_handle);
        }

        [[nodiscard]] bool await_ready() const noexcept { return m_shot->isResolved(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_handle = handle;
            m_shot->m_waiters.push_back(handle);
        }
        auto await_resume()
        {
            m_handle = {};
            if constexpr (std::is_void_v<T>)
                return;
            else
                return T(m_shot->value());
        }

    private:
        OneShot *m_shot;
        std::coroutine_handle<> m_handle;
    };

    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void forget(std::coroutine_handle<> handle) { std::erase(m_waiters, handle); }

    void resumeWaiters()
    {
        // A resumed waiter may end other waiters, or drop the last other owner of this object.
        const std::shared_ptr<OneShot> keep = this->weak_from_this().lock();
        while (!m_waiters.empty()) {
            const std::coroutine_handle<> next = m_waiters.front();
            m_waiters.erase(m_waiters.begin());
            next.resume();
        }
    }

    std::optional<Value> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};
