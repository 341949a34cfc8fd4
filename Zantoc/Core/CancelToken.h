#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

/**
 * @brief A shared cancellation flag for one asynchronous operation.
 *
 * Copies share the flag. The operation registers what stops its work in flight (typically aborting a network
 * reply) with onCancel(); whoever races it calls cancel(). A default-constructed token is never cancelled unless
 * cancel() is called on it or a copy. Main thread only.
 */
class CancelToken
{
public:
    using Registration = quint64;

    CancelToken();

    void cancel() const;
    [[nodiscard]] bool isCancelled() const;

    /** Runs callback at cancel(), or at once when already cancelled. Returns an id for removeCallback(). */
    Registration onCancel(std::function<void()> callback) const;
    void removeCallback(Registration id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
